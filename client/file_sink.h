// The log file: a buffer of whole lines of its own, handed to the system a
// buffer at a time, so that no line is ever split between two writes. The
// file is opened for appending: a second process appending to it, or a
// rotation that copies and truncates it, meets whole lines only.
//
// A line waits in the buffer at most until the next message logged a second
// or more after it (by the platform's clock_ms), or until a message at the
// flush level, closelog or exit. At most once a second a message checks
// that the file open is still the one at the path; when it was renamed or
// removed, the path is opened anew.
//
// Everything here runs under the process-wide lock (minisyslog_platform.lock), and its
// state is the record's (syslog_state.logfile, syslog_state.flush_level).
#ifndef MINISYSLOG_CLIENT_FILE_SINK_H
#define MINISYSLOG_CLIENT_FILE_SINK_H

#include <cstdint>

#include "platform/platform.h"

// Two of the longest lines, and as much as one write of a stdio stream.
constexpr int FILE_SINK_BUFFER_SIZE = 4096;

struct syslog_file_sink {
    platform_file file = PLATFORM_INVALID_FILE;
    const char *path = nullptr;      // the record's logfile_path while a file is wanted
    std::int64_t checked_at = 0;     // clock_ms of the last look at the path
    std::int64_t buffered_since = 0; // clock_ms when the oldest line came
    int length = 0;                  // bytes waiting in buffer
    char buffer[FILE_SINK_BUFFER_SIZE];
};

// What the sink did with a line.
enum class file_sink_result { no_file, taken, failed };

// Opens path (first writing out and closing a file open before) and puts
// the opening's empty line in the buffer. 0: open; -1: the text
// "Failed to append to `PATH': REASON" is in last_error. The path stays the
// sink's: a failed opening is tried again a second later.
int syslog_file_sink_open(const char *path);

// Hands one line, of at most FILE_SINK_BUFFER_SIZE bytes, to the sink;
// level is the message's (0 the most severe).
file_sink_result syslog_file_sink_write(const char *line, int length, int level);

// Writes out what is buffered. false: the write failed, and what was
// buffered is lost.
bool syslog_file_sink_flush(void);

// Writes out what is buffered and closes the file; the sink wants none.
void syslog_file_sink_close(void);

// In the child of a fork: the lines buffered are the parent's to write.
void syslog_file_sink_forget_lines(void);

#endif
