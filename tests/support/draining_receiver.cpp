/*
 * Opens loopback or Unix sockets for tests and drains each on its own thread, counting what
 * arrives. The factories return an object owned by the caller, or nullptr with the reason in
 * *error. The constructor starts the thread, which runs until the destructor sets the stop flag.
 * Callers and the thread meet in the atomic counter and flags, and in the captured text, which the
 * mutex guards. A capture is switched on, awaited through the counter and then collected.
 */
#include "support/draining_receiver.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string failure(const char *what, int fd) {
    // The text is built before close, which may overwrite errno.
    const std::string text = std::string(what) + ": " + std::strerror(errno);
    if (fd >= 0)
        close(fd);
    return text;
}

// A socket of a type bound on the loopback address of a family (AF_INET or
// AF_INET6) at port (host order; 0: any free port), a stream one listening;
// its port in network order in *bound. -1, with the reason in *error, when
// it cannot be made.
int on_loopback(int family, int type, std::uint16_t port, std::uint16_t *bound, const char *what,
                std::string *error) {
    const int fd = socket(family, type | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    auto &v4 = reinterpret_cast<sockaddr_in &>(storage);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
    if (family == AF_INET6) {
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(port);
    } else {
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(port);
    }
    socklen_t length = family == AF_INET6 ? sizeof v6 : sizeof v4;
    // type may carry flags such as SOCK_NONBLOCK, so the stream bit is tested by mask. On Linux
    // SOCK_STREAM is 1 and SOCK_DGRAM is 2, so a datagram type does not match.
    const bool stream = (type & SOCK_STREAM) == SOCK_STREAM;
    // The chain stops at the first failing call, leaving its errno for the message. getsockname is
    // needed because with port 0 the system picks the port at bind.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0 ||
        (stream && listen(fd, 4) != 0)) {
        *error = failure(what, fd);
        return -1;
    }
    *bound = family == AF_INET6 ? v6.sin6_port : v4.sin_port;
    return fd;
}

}  // namespace

DrainingReceiver *DrainingReceiver::udp_loopback(std::uint16_t port, std::string *error) {
    std::uint16_t bound = 0;
    const int fd = on_loopback(AF_INET, SOCK_DGRAM, port, &bound, "UDP receiver on 127.0.0.1", error);
    return fd < 0 ? nullptr : new DrainingReceiver(fd, bound);
}

DrainingReceiver *DrainingReceiver::udp6_loopback(std::uint16_t port, std::string *error) {
    std::uint16_t bound = 0;
    const int fd = on_loopback(AF_INET6, SOCK_DGRAM, port, &bound, "UDP receiver on ::1", error);
    return fd < 0 ? nullptr : new DrainingReceiver(fd, bound);
}

DrainingReceiver *DrainingReceiver::tcp_loopback(std::string *error) {
    std::uint16_t bound = 0;
    // Non-blocking so that accept4 in drain returns at once when no client is waiting; otherwise
    // the thread could hang there and the destructor's join with it.
    const int fd = on_loopback(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0, &bound,
                               "TCP receiver on 127.0.0.1", error);
    return fd < 0 ? nullptr : new DrainingReceiver(fd, bound, true);
}

DrainingReceiver *DrainingReceiver::unix_datagram(const std::string &path, std::string *error) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    // The path needs its terminating NUL inside sun_path: with Linux's 108 bytes, 107 characters
    // is the longest accepted.
    if (path.size() >= sizeof at.sun_path) {
        *error = "socket path too long: " + path;
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    std::memcpy(at.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        *error = failure(("Unix datagram receiver at " + path).c_str(), fd);
        return nullptr;
    }
    return new DrainingReceiver(fd, 0);
}

DrainingReceiver::DrainingReceiver(int fd, std::uint16_t port, bool listening)
    : fd_(fd), port_(port), listening_(listening) {
    // Room for bursts while the drain thread is descheduled.
    const int room = 8 << 20;
    // The forced option may exceed the system's limit but needs privilege; without it the plain
    // option is used, which the kernel caps. 8 << 20 is 8 MiB.
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // Started last, since drain reads the descriptor and the listening flag from its first step.
    thread_ = std::thread([this] { drain(); });
}

DrainingReceiver::~DrainingReceiver() {
    // The order matters: the thread must have ended before the descriptor closes, or it could go
    // on reading a number the system has given to another file.
    stop_ = true;
    thread_.join();
    close(fd_);
}

// count is a total since construction, not a number of new arrivals; a caller waiting for more
// adds to an earlier received().
bool DrainingReceiver::wait_for(std::uint64_t count) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (received_.load() < count) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void DrainingReceiver::start_capture() {
    // Clearing and switching on happen under one lock, so the thread cannot store between them and
    // have its text erased.
    std::lock_guard<std::mutex> lock(mutex_);
    captured_.clear();
    capture_ = true;
}

std::string DrainingReceiver::end_capture() {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_ = false;
    return captured_;
}

// Each round makes at most one accept or one read, then looks at the stop flag again.
void DrainingReceiver::drain() {
    std::vector<char> buf(65536);
    // A listener's connection, once accepted; else the socket itself.
    int from = listening_ ? -1 : fd_;
    while (!stop_) {
        // Unless busy, the thread sleeps in poll until input comes, for 50 ms at most, so that a
        // stop is noticed without traffic. When busy it goes straight to the read and spins.
        if (!busy_) {
            pollfd ready{from >= 0 ? from : fd_, POLLIN, 0};
            poll(&ready, 1, 50);
        }
        if (from < 0) {
            // On failure from stays -1 and the next round tries again.
            from = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            continue;
        }
        // Returns at once when nothing is there, which the busy loop and a poll that timed out
        // both rely on. 65536 bytes hold the largest UDP datagram whole.
        const ssize_t n = recv(from, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0)
            continue;
        // On a datagram socket a zero length is an empty datagram, which goes on to be counted;
        // only on a stream does it mean the end.
        if (n == 0 && listening_) {
            // The client closed its connection: the next one is accepted.
            close(from);
            from = -1;
            continue;
        }
        // The first look takes no lock, keeping the mutex off the usual path. The flag is read
        // again under the lock because end_capture may have run in between, and the empty test
        // keeps the first arrival.
        if (capture_.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (capture_ && captured_.empty())
                captured_.assign(buf.data(), static_cast<std::size_t>(n));
        }
        // Counted after the text is stored, so when wait_for sees the new count the capture is
        // already filled. On a stream this counts reads, not messages.
        received_.fetch_add(1);
    }
    // A connection still open at the stop is closed here; the destructor closes just the listening
    // socket.
    if (listening_ && from >= 0)
        close(from);
}
