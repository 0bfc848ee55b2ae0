// A RELP server for the tests, speaking from a script: a real TCP listener
// on 127.0.0.1 with a thread of its own that answers the open offer and
// acknowledges each syslog frame, or refuses the open, stays silent, never
// acknowledges, or breaks off in the middle of an answer. Linux only.
#ifndef MINISYSLOG_TEST_RELP_SERVER_H
#define MINISYSLOG_TEST_RELP_SERVER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class RelpScript {
    answers,           // open and every syslog frame answered "200 OK"
    refuses_open,      // the open answered "500 not today"
    silent,            // nothing answered, not even the open
    never_acknowledges,// the open answered, no syslog frame
    breaks_off,        // the open answered; a syslog frame gets half an answer, then the close
};

class RelpServer {
public:
    explicit RelpServer(RelpScript script);
    ~RelpServer();
    RelpServer(const RelpServer &) = delete;
    RelpServer &operator=(const RelpServer &) = delete;

    bool ok() const { return listener_ >= 0; }
    std::uint16_t port() const { return port_; }  // host order
    // For the sessions from now on.
    void set_script(RelpScript script) { script_.store(script); }
    // The data of every syslog frame received, in order, and the commands
    // of every frame ("open", "syslog", "close").
    std::vector<std::string> messages() const;
    std::vector<std::string> commands() const;

private:
    void serve();
    void session(int fd);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<RelpScript> script_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> messages_, commands_;
    std::thread thread_;
};

#endif
