// A stdio stream that hands every write it receives to the test as one
// piece, and notes when it is closed. Unbuffered, so one fwrite of the
// caller's is one recorded piece.
#ifndef MINISYSLOG_TEST_RECORDED_STREAM_H
#define MINISYSLOG_TEST_RECORDED_STREAM_H

#include <cstdio>
#include <string>
#include <vector>

struct RecordedStream {
    std::vector<std::string> writes;
    bool closed = false;
    // Optional: also called with each piece and, with null, at close.
    void (*forward)(const char *data, std::size_t length) = nullptr;
};

// Opens a stream for the record, or returns null where the platform has no
// way to build one; a test then skips with that reason.
std::FILE *open_recorded_stream(RecordedStream &record);

#endif
