/*
 * Finds the TLS peers that a script outside this process has started, and reads what they received
 * from files in a shared folder. load() has to come first, as it sets the folder and the ports
 * that the other methods use.
 */
#include "support/tls_peers.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The reason is written through why on failure, so it must not be null.
bool TlsPeers::load(std::string *why) {
    const char *folder = std::getenv("MINISYSLOG_TLS_PEERS");
    if (!folder) {
        *why = "no TLS peers: the suite runs through tests/tls/tls_peers.py";
        return false;
    }
    // Under Wine the peers' Unix folder is reached through the drive that
    // MINISYSLOG_TLS_PATH_PREFIX names.
    const char *prefix = std::getenv("MINISYSLOG_TLS_PATH_PREFIX");
    folder_ = std::string(prefix ? prefix : "") + folder;
    std::ifstream list(folder_ + "/peers.txt");
    std::string name;
    unsigned port = 0;
    // Each entry is a name and a port, and reading stops at the first that does not fit. A name
    // listed twice keeps its last port.
    while (list >> name >> port)
        ports_[name] = static_cast<std::uint16_t>(port);
    if (ports_.empty())
        *why = "no peers listed in " + folder_ + "/peers.txt";
    return !ports_.empty();
}

std::uint16_t TlsPeers::port(const std::string &peer) const {
    const auto found = ports_.find(peer);
    return found == ports_.end() ? 0 : found->second;
}

std::string TlsPeers::received(const std::string &peer) const {
    return file_text(folder_ + "/" + peer + ".received");
}

std::string TlsPeers::raw(const std::string &peer) const { return file_text(folder_ + "/" + peer + ".raw"); }

// Reads the whole file again up to 500 times, 10 ms apart, so about 5 s.
bool TlsPeers::await(const std::string &peer, const std::string &text) const {
    for (int i = 0; i < 500; ++i) {
        if (received(peer).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
