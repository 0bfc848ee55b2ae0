// The parts of the OS support for tests that every platform shares, built
// on the per-platform receive(), and the reading of Linux's UDP tables.
#include "support/os_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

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
    // Until finish() has joined the thread, datagrams_ belongs to the thread alone and needs no
    // lock; stop_ is the flag both sides touch meanwhile.
    thread_ = std::thread([this] {
        std::string datagram;
        for (;;) {
            // The stop flag is looked at only after a receive came back empty, so datagrams still
            // queued when finish() sets it are taken first. The price is one last quiet wait of up
            // to 200 ms.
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

long udp_drops_in_tables(std::uint16_t port, std::initializer_list<const char *> tables) {
    char wanted[8];
    // The tables print the local address as hexadecimal address:port, so port 514 is looked for as
    // ":0202" at the end of the field.
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(platform_ntohs(port)));
    long drops = 0;
    for (const char *table : tables) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, field;
            fields >> slot >> local;
            if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0)
                continue;
            // The extraction that fails at the end of the line leaves field unchanged, so it keeps
            // the last column, the drop count.
            while (fields >> field) {
            }
            drops += std::atol(field.c_str());
        }
    }
    return drops;
}
