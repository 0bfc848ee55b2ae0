// A datagram socket drained on a thread of its own, for the benchmarks: UDP
// on 127.0.0.1, or a Unix datagram socket at a path. Linux only.
//
// The thread polls and never sleeps. A sleeping receiver would have to be
// woken by each send, which costs a sender more the longer it takes between
// two sends: the slower of two senders would pay for wake-ups that the
// faster one is spared, and their ratio would measure that.
#ifndef MINISYSLOG_TEST_DRAINING_RECEIVER_H
#define MINISYSLOG_TEST_DRAINING_RECEIVER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class DrainingReceiver {
public:
    // A UDP socket on 127.0.0.1:port (host order; 0: any free port).
    static DrainingReceiver *udp_loopback(std::uint16_t port, std::string *error);
    // A Unix datagram socket bound at path (which must not exist yet).
    static DrainingReceiver *unix_datagram(const std::string &path, std::string *error);

    ~DrainingReceiver();
    DrainingReceiver(const DrainingReceiver &) = delete;
    DrainingReceiver &operator=(const DrainingReceiver &) = delete;

    // The bound UDP port in network order; 0 for a Unix socket.
    std::uint16_t port() const { return port_; }
    std::uint64_t received() const { return received_.load(); }

    // Waits until `count` datagrams have arrived in all; false after 2 s.
    bool wait_for(std::uint64_t count) const;

    // The next datagram that arrives after `send` has run, or "" when none
    // comes within 2 s.
    template <class Send>
    std::string capture(Send send) {
        start_capture();
        const std::uint64_t before = received_.load();
        send();
        wait_for(before + 1);
        return end_capture();
    }

private:
    DrainingReceiver(int fd, std::uint16_t port);
    void drain();
    void start_capture();
    std::string end_capture();

    int fd_;
    std::uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> capture_{false};
    std::atomic<std::uint64_t> received_{0};
    std::mutex mutex_;
    std::string captured_;
    std::thread thread_;
};

#endif
