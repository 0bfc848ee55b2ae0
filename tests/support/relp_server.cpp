/*
 * Plays the server side of RELP on a loopback port and misbehaves as its script says. One thread
 * accepts connections and starts another for each, which cuts the incoming bytes into frames,
 * records them and then answers. The records are shared with the test under mutex_. The destructor
 * raises stop_, which the loops check between short waits, and returns once the threads have
 * ended.
 */
#include "support/relp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Waits up to 50 ms for something to read; false when nothing came.
bool readable(int fd) {
    // A hang-up or socket error also makes poll() return above 0, so recv() gets to see it. The
    // short limit is what lets the callers' loops look at stop_ again.
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 50) > 0;
}

void send_all(int fd, const std::string &bytes) {
    // MSG_NOSIGNAL turns a write to a connection the client has closed into an error instead of a
    // SIGPIPE that would end the test process.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// The length counts the data without the final newline: answer("2", "200 OK") gives "2 rsp 6 200
// OK" and a newline.
std::string answer(const std::string &txnr, const std::string &data) {
    return txnr + " rsp " + std::to_string(data.size()) + " " + data + "\n";
}

// Takes one whole frame off the front of pending: its number, command and
// data. False while it is not whole yet.
bool take_frame(std::string &pending, std::string *txnr, std::string *command, std::string *data) {
    // For "3 syslog 5 hello" plus newline, first is 1, second is 8 and at stops at 10; the data
    // starts at 11, and the frame is whole at 11 + 5 + 1 = 17 bytes. Until then pending is left
    // untouched.
    const std::size_t first = pending.find(' ');
    const std::size_t second = first == std::string::npos ? first : pending.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    std::size_t at = second + 1;
    while (at < pending.size() && pending[at] >= '0' && pending[at] <= '9')
        ++at;
    // Digits that run to the end may go on in the next read: "12" could be the start of "128".
    if (at == pending.size())
        return false;
    const std::size_t length = std::strtoul(pending.c_str() + second + 1, nullptr, 10);
    // A frame of length 0 has no space and no data after the number, so its newline follows
    // directly, as in "4 close 0".
    const std::size_t data_at = length > 0 ? at + 1 : at;
    if (pending.size() < data_at + length + 1)
        return false;
    *txnr = pending.substr(0, first);
    *command = pending.substr(first + 1, second - first - 1);
    *data = pending.substr(data_at, length);
    pending.erase(0, data_at + length + 1);
    return true;
}

}  // namespace

// Port 0 in the zeroed address lets the system choose, and getsockname() tells which port it was.
// If any step fails, no thread is started.
RelpServer::RelpServer(RelpScript script) : script_(script) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    listener_ = fd;
    port_ = ntohs(at.sin_port);
    // Started last, because serve() uses listener_ at once.
    thread_ = std::thread([this] { serve(); });
}

// The listener is closed only after the join, as serve() polls it until it ends. serve() in turn
// joins the session threads, so none of them outlives the object they use.
RelpServer::~RelpServer() {
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
}

// Like the two getters below, returns a copy made under the lock, so a test can look while
// sessions are still adding to the record.
std::vector<std::string> RelpServer::messages() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
}

std::vector<std::string> RelpServer::commands() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return commands_;
}

std::vector<std::vector<relp_frame>> RelpServer::sessions() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return sessions_;
}

void RelpServer::serve() {
    while (!stop_.load()) {
        if (!readable(listener_))
            continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::size_t index;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            // Sessions get an index and not a reference, since a later connection can make the
            // vector move its elements.
            index = sessions_.size();
            sessions_.emplace_back();
        }
        session_threads_.emplace_back([this, fd, index] {
            session(fd, index);
            close(fd);
        });
    }
    for (std::thread &thread : session_threads_)
        thread.join();
}

void RelpServer::session(int fd, std::size_t index) {
    // Read once per connection, so a script changed later applies only to connections accepted
    // after that.
    const RelpScript script = script_.load();
    std::string pending;
    while (!stop_.load()) {
        if (!readable(fd))
            continue;
        char buf[8192];
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        // 0 means the client closed its end, a negative value an error; both end the session.
        if (got <= 0)
            return;
        pending.append(buf, static_cast<std::size_t>(got));
        std::string txnr, command, data;
        // One read can bring several frames or part of one; what is left over stays in pending for
        // the next read.
        while (take_frame(pending, &txnr, &command, &data)) {
            {
                // Recorded before any answer goes out, so a client that has its answer can count
                // on the frame being in the record.
                const std::lock_guard<std::mutex> hold(mutex_);
                commands_.push_back(command);
                sessions_[index].push_back({std::strtoul(txnr.c_str(), nullptr, 10), command});
                if (command == "syslog")
                    messages_.push_back(data);
            }
            if (script == RelpScript::silent)
                continue;
            // open and close are handled ahead of the scripts for other commands, so under
            // breaks_off or garbles, for example, a client still gets its session opened normally.
            if (command == "open") {
                if (script == RelpScript::breaks_off_open) {
                    // Announces 40 bytes of data but sends 12, then the connection closes in the
                    // middle of the frame.
                    send_all(fd, txnr + " rsp 40 200 OK\nrelp_");
                    return;
                }
                send_all(fd, answer(txnr, script == RelpScript::refuses_open
                                              ? "500 not today"
                                              : "200 OK\nrelp_version=0\ncommands=syslog"));
            } else if (command == "close") {
                send_all(fd, answer(txnr, "200 OK"));
                return;
            } else if (script == RelpScript::breaks_off) {
                // The same break within a message's answer: 6 bytes announced, 2 sent.
                send_all(fd, txnr + " rsp 6 20");
                return;
            } else if (script == RelpScript::garbles) {
                // The reply is no RELP frame, and the session stays open, so it is left to the
                // client to give up.
                send_all(fd, "HTTP/1.1 400 Bad Request\r\n\r\n");
            } else if (script == RelpScript::ends_session) {
                // Sent in place of an answer: the message is in the record, but the client never
                // gets a response for it.
                send_all(fd, "0 serverclose 0\n");
                return;
            } else if (script == RelpScript::refuses_message) {
                send_all(fd, answer(txnr, "500 no room"));
            } else if (script == RelpScript::answers) {
                send_all(fd, answer(txnr, "200 OK"));
            }
        }
    }
}
