// A RELP server for the tests, speaking from a script: a real TCP listener
// on 127.0.0.1 with a thread of its own that answers the open offer and
// acknowledges each syslog frame, or refuses the open, stays silent, never
// acknowledges, breaks off in the middle of an answer, answers with bytes
// that are no frame, ends the session or refuses the message. Each session
// has a thread of its own, so that several processes may hold one at once.
// Linux only.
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
    breaks_off_open,   // the open gets half an answer, then the close
    garbles,           // the open answered; a syslog frame gets bytes that are no frame
    ends_session,      // the open answered; a syslog frame gets serverclose
    refuses_message,   // the open answered; every syslog frame answered "500 no room"
};

// One frame as the server read it.
struct relp_frame {
    unsigned long txnr;
    std::string command;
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
    // The frames of each session, sessions in the order they were accepted.
    std::vector<std::vector<relp_frame>> sessions() const;

private:
    void serve();
    void session(int fd, std::size_t index);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<RelpScript> script_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> messages_, commands_;
    std::vector<std::vector<relp_frame>> sessions_;
    std::thread thread_;
    std::vector<std::thread> session_threads_;  // the accepting thread's alone
};

#endif
