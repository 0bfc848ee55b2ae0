#include "support/recorded_stream.h"

#if defined(__linux__)
#include <stdio.h>
#include <sys/types.h>

namespace {

ssize_t recorded_write(void *cookie, const char *data, size_t length) {
    RecordedStream &record = *static_cast<RecordedStream *>(cookie);
    record.writes.emplace_back(data, length);
    if (record.forward)
        record.forward(data, length);
    return static_cast<ssize_t>(length);
}

int recorded_close(void *cookie) {
    RecordedStream &record = *static_cast<RecordedStream *>(cookie);
    record.closed = true;
    if (record.forward)
        record.forward(nullptr, 0);
    return 0;
}

}  // namespace

std::FILE *open_recorded_stream(RecordedStream &record) {
    cookie_io_functions_t functions{};
    functions.write = recorded_write;
    functions.close = recorded_close;
    std::FILE *stream = fopencookie(&record, "w", functions);
    if (stream)
        std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

#else

std::FILE *open_recorded_stream(RecordedStream &) { return nullptr; }

#endif
