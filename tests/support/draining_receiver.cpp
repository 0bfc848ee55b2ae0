#include "support/draining_receiver.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string failure(const char *what, int fd) {
    const std::string text = std::string(what) + ": " + std::strerror(errno);
    if (fd >= 0)
        close(fd);
    return text;
}

}  // namespace

DrainingReceiver *DrainingReceiver::udp_loopback(std::uint16_t port, std::string *error) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    socklen_t length = sizeof at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
        *error = failure("UDP receiver on 127.0.0.1", fd);
        return nullptr;
    }
    return new DrainingReceiver(fd, at.sin_port);
}

DrainingReceiver *DrainingReceiver::unix_datagram(const std::string &path, std::string *error) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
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

DrainingReceiver::DrainingReceiver(int fd, std::uint16_t port) : fd_(fd), port_(port) {
    // Room for bursts while the drain thread is descheduled.
    const int room = 8 << 20;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    thread_ = std::thread([this] { drain(); });
}

DrainingReceiver::~DrainingReceiver() {
    stop_ = true;
    thread_.join();
    close(fd_);
}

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
    std::lock_guard<std::mutex> lock(mutex_);
    captured_.clear();
    capture_ = true;
}

std::string DrainingReceiver::end_capture() {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_ = false;
    return captured_;
}

void DrainingReceiver::drain() {
    std::vector<char> buf(65536);
    while (!stop_) {
        const ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0)
            continue;
        if (capture_.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (capture_ && captured_.empty())
                captured_.assign(buf.data(), static_cast<std::size_t>(n));
        }
        received_.fetch_add(1);
    }
}
