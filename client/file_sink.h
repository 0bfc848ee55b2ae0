// The log file: a buffer of whole lines of its own, handed to the system a
// buffer at a time, so that no line is ever split between two writes. The
// file is opened for appending: a second process appending to it, or a
// rotation that copies and truncates it, meets whole lines only.
//
// A line waits in the buffer at most about a second: a later line, a flush
// (the flusher thread of the delivery, a message at the flush level,
// closelog, exit) writes it. At most once a second a write checks that the
// file open is still the one at the path; when it was renamed or removed,
// the path is opened anew.
//
// The sink owns its record, kept under the process lock (platform.h) for
// short holds; it knows nothing of the client's settings, and takes what
// it needs as arguments. Nothing is lost silently:
// a line that did not reach the file is counted, and the call that finds
// the failure says how many were lost and why.
#ifndef MINISYSLOG_CLIENT_FILE_SINK_H
#define MINISYSLOG_CLIENT_FILE_SINK_H

#include <cstdint>

// Two of the longest lines, and as much as one write of a stdio stream.
constexpr int FILE_SINK_BUFFER_SIZE = 4096;

// What the sink did with a line.
enum class file_sink_result {
    no_file,   // no file is wanted, or none could be opened
    buffered,  // in the buffer, on its way to the file
    written,   // handed to the system, with every line before it
    failed,    // this line or earlier ones were lost: last_error says how many
};

// Opens path (first writing out and closing a file open before) and puts
// the opening's empty line in the buffer. 0: open; -1: the text
// "Failed to append to `PATH': REASON" is in last_error. The path is
// copied; a failed opening is tried again a second later.
int syslog_file_sink_open(const char *path);

// Hands one line, of at most FILE_SINK_BUFFER_SIZE bytes, to the sink. The
// line is written at once when `flush` is set or when the buffer's oldest
// line has waited its second. A counted line counts in the sink's counts.
file_sink_result syslog_file_sink_write(const char *line, int length, bool flush, bool counted);

// The background senders' lines: each collects its own without the lock
// and hands them to the sink a round at a time, so that the senders take
// the process lock once for many lines rather than queue at it for each.
// A line at the flush level, the client's own reports, and every line
// while no file is open go to the sink at once, after what their thread
// collected.
constexpr int FILE_SINK_COLLECTORS = 8;

// The calling thread's lines are collected from now on, in the batch of
// its number (0 to FILE_SINK_COLLECTORS - 1), which no other thread uses.
void syslog_file_sink_collect_lines(int collector);

// Hands the lines the calling thread collected to the sink's buffer.
void syslog_file_sink_hand_lines(void);

// Writes out what is buffered. false: the write failed; the lines lost are
// counted and last_error says how many.
bool syslog_file_sink_flush(void);

// Writes out what is buffered and closes the file; the sink wants none.
void syslog_file_sink_close(void);

// True while lines wait in the buffer (for the flusher).
bool syslog_file_sink_holds_lines(void);

// Writes out what is buffered once its oldest line has waited wait_ms.
// false as for syslog_file_sink_flush.
bool syslog_file_sink_flush_older_than(std::int64_t wait_ms);

// Counts since the process started, of counted lines: those the file
// took, and those it lost.
void syslog_file_sink_counts(unsigned long long *written, unsigned long long *failed);

// Counts lines that never reached the sink as lost, where a file is wanted.
void syslog_file_sink_count_lost(unsigned long long lines);

// In the child of a fork: the lines buffered are the parent's to write.
void syslog_file_sink_forget_lines(void);

// For tests: whether a file is open.
bool syslog_file_sink_is_open(void);

#endif
