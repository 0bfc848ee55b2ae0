// The far end of the message path's datagrams, shared by the benchmarks.
#ifndef MINISYSLOG_BENCH_RECEIVER_H
#define MINISYSLOG_BENCH_RECEIVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

// Drains a datagram socket on a thread of its own so that nothing is dropped
// for want of room, and keeps a copy of a datagram on request.
class Receiver {
public:
    explicit Receiver(int fd) : fd_(fd) {
        // Room for bursts while the drain thread is descheduled.
        const int room = 8 << 20;
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        thread_ = std::thread([this] { drain(); });
    }
    ~Receiver() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;

    std::uint64_t received() const { return received_.load(); }

    // Waits until `count` datagrams have arrived in all; false on time-out.
    bool wait_for(std::uint64_t count) const {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (received_.load() < count) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // The next datagram that arrives after this call, or "" on time-out.
    // `send` makes it.
    template <class Send>
    std::string capture(Send send) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            captured_.clear();
            capture_ = true;
        }
        const std::uint64_t before = received_.load();
        send();
        wait_for(before + 1);
        std::lock_guard<std::mutex> lock(mutex_);
        capture_ = false;
        return captured_;
    }

private:
    // The thread polls and never sleeps. A sleeping receiver would have to
    // be woken by the send, which costs the sender more the longer it takes
    // between two sends: the slower of two senders would pay for wake-ups
    // that the faster one is spared, and their ratio would measure that.
    void drain() {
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

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> capture_{false};
    std::atomic<std::uint64_t> received_{0};
    std::mutex mutex_;
    std::string captured_;
    std::thread thread_;
};

#endif
