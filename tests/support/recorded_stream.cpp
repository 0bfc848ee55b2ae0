/*
 * Records what is written to a stdio stream, one string per write, by a means that depends on the
 * platform. On Linux the C library calls back into the record, so it is current at all times; on
 * Windows the bytes wait in a named pipe until writes() or closed() drains it through collect().
 * Elsewhere open() returns null and nothing is recorded.
 */
#include "support/recorded_stream.h"

#if defined(__linux__)
// A cookie stream: the C library calls back on every write and at close.
#include <stdio.h>
#include <sys/types.h>

struct RecordedStreamAccess {
    // Returning the full length tells stdio that everything was taken; a smaller count would show
    // up as a write error in the caller.
    static ssize_t write(void *cookie, const char *data, size_t length) {
        static_cast<RecordedStream *>(cookie)->writes_.emplace_back(data, length);
        return static_cast<ssize_t>(length);
    }
    static int close(void *cookie) {
        static_cast<RecordedStream *>(cookie)->closed_ = true;
        return 0;
    }
};

RecordedStream::~RecordedStream() = default;

// The stream keeps a bare pointer to this object, so the object must outlive the stream, including
// its fclose().
std::FILE *RecordedStream::open() {
    cookie_io_functions_t functions{};
    functions.write = RecordedStreamAccess::write;
    functions.close = RecordedStreamAccess::close;
    std::FILE *stream = fopencookie(this, "w", functions);
    if (stream)
        std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

void RecordedStream::collect() {}

#elif defined(_WIN32)
// A message-mode named pipe: each write to it stays one message, and the
// pipe breaks when the writing end is closed. The stream is binary and
// unbuffered, so one fwrite is one WriteFile (the case under Wine's CRT).
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>

struct RecordedStreamAccess {};

RecordedStream::~RecordedStream() {
    if (reader_)
        CloseHandle(static_cast<HANDLE>(reader_));
}

std::FILE *RecordedStream::open() {
    static unsigned counter = 0;
    char name[128];
    // The process id and the counter keep names apart between test processes and between streams
    // of one process.
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\minisyslog_recorded_%lu_%u",
                  static_cast<unsigned long>(GetCurrentProcessId()), ++counter);
    HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                                     65536, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE client = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        CloseHandle(server);
        return nullptr;
    }
    // On success the descriptor owns the client handle, so fclose() on the stream closes the
    // pipe's writing end, which collect() later sees as a broken pipe.
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(client), _O_WRONLY | _O_BINARY);
    std::FILE *stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (!stream) {
        CloseHandle(server);
        CloseHandle(client);
        return nullptr;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    // Set only once everything has worked; while it is null, collect() and the destructor have
    // nothing to do.
    reader_ = server;
    return stream;
}

// Peeks before each read, so it never waits for a writer. After writes of 3 and 5 bytes the first
// peek gives available 8 and message 3, so the first piece is 3 bytes and the next round takes the
// other 5. The close is noticed only after the waiting messages are drained.
void RecordedStream::collect() {
    HANDLE server = static_cast<HANDLE>(reader_);
    while (server && !closed_) {
        DWORD available = 0, message = 0;
        if (!PeekNamedPipe(server, nullptr, 0, nullptr, &available, &message)) {
            closed_ = GetLastError() == ERROR_BROKEN_PIPE;
            return;
        }
        if (available == 0)
            return;
        std::string piece(message ? message : available, '\0');
        DWORD got = 0;
        if (!ReadFile(server, &piece[0], static_cast<DWORD>(piece.size()), &got, nullptr))
            return;
        piece.resize(got);
        writes_.push_back(piece);
    }
}

#else

struct RecordedStreamAccess {};
RecordedStream::~RecordedStream() = default;
std::FILE *RecordedStream::open() { return nullptr; }
void RecordedStream::collect() {}

#endif

// The reference is to the live record, which can grow with later writes; copy it to keep a
// snapshot.
const std::vector<std::string> &RecordedStream::writes() {
    collect();
    return writes_;
}

bool RecordedStream::closed() {
    collect();
    return closed_;
}
