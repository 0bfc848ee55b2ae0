// A stdio stream that hands every write it receives to the test as one
// piece, and notes when it is closed. Unbuffered, so one fwrite of the
// caller's is one recorded piece.
#ifndef MINISYSLOG_TEST_RECORDED_STREAM_H
#define MINISYSLOG_TEST_RECORDED_STREAM_H

#include <cstdio>
#include <string>
#include <vector>

class RecordedStream {
public:
    RecordedStream() = default;
    ~RecordedStream();
    RecordedStream(const RecordedStream &) = delete;
    RecordedStream &operator=(const RecordedStream &) = delete;

    // Opens the stream, or returns null where the platform has no way to
    // build one; a test then skips with that reason. One stream per record.
    std::FILE *open();

    // The pieces written so far, one per write call that reached the stream.
    const std::vector<std::string> &writes();
    // Whether the stream has been closed (by whoever holds it).
    bool closed();

private:
    void collect();

    std::vector<std::string> writes_;
    bool closed_ = false;
    void *reader_ = nullptr;  // the platform's end of the stream, if any

    friend struct RecordedStreamAccess;
};

#endif
