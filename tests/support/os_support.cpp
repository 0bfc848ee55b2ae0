// The parts of the OS support for tests that every platform shares, built
// on the per-platform receive().
#include "support/os_support.h"

std::vector<std::string> LoopbackReceiver::receive_some(std::size_t count, int timeout_ms) {
    std::vector<std::string> some;
    std::string one;
    while (some.size() < count && receive(one, timeout_ms))
        some.push_back(one);
    while (receive(one, 0))
        some.push_back(one);
    return some;
}

std::vector<std::string> LoopbackReceiver::receive_all(int timeout_ms) {
    std::vector<std::string> all;
    std::string one;
    while (receive(one, timeout_ms))
        all.push_back(one);
    return all;
}

ReceiverDrain::ReceiverDrain(LoopbackReceiver &receiver) : receiver_(receiver) {
    thread_ = std::thread([this] {
        std::string datagram;
        for (;;) {
            if (receiver_.receive(datagram, 200))
                datagrams_.push_back(datagram);
            else if (stop_.load())
                return;
        }
    });
}

ReceiverDrain::~ReceiverDrain() { finish(); }

const std::vector<std::string> &ReceiverDrain::finish() {
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    return datagrams_;
}
