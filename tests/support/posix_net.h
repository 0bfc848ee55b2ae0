// Real sockets and network namespaces for the Linux platform tests.
//
// Every OS call of those tests lives here. A UdpReceiver is the far end of a
// datagram; a TestNetns is a network namespace of the test's own, built with
// `ip netns`, that the test enters with NetnsEntry and that disappears with
// the process whatever happens to it.
#ifndef MINISYSLOG_TEST_POSIX_NET_H
#define MINISYSLOG_TEST_POSIX_NET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A UDP socket bound to address:port (network order; port 0 lets the system
// choose), in the network namespace the thread is in when it is made.
class UdpReceiver {
public:
    explicit UdpReceiver(std::uint32_t address, std::uint16_t port = 0);
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver &) = delete;
    UdpReceiver &operator=(const UdpReceiver &) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }  // network order
    // The next datagram, whole; false when none arrives within timeout_ms.
    bool receive(std::string *datagram, int timeout_ms);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port of 127.0.0.1 (stream or datagram, host order) that nobody holds at
// the moment.
std::uint16_t free_loopback_port(bool stream);

// The far end of a stream: TCP on 127.0.0.1 at a port of the system's
// choice, or a local stream socket at a path. It listens and reads nothing
// until asked, so that it can stand for a receiver that stops reading.
class StreamReceiver {
public:
    // receive_buffer: the listener's SO_RCVBUF in bytes (0: the default);
    // backlog: how many connections may wait to be accepted; port (network
    // order): one to listen on again, 0 for the system's choice.
    explicit StreamReceiver(int receive_buffer = 0, int backlog = 4, std::uint16_t port = 0);
    explicit StreamReceiver(const std::string &path);
    ~StreamReceiver();
    StreamReceiver(const StreamReceiver &) = delete;
    StreamReceiver &operator=(const StreamReceiver &) = delete;

    bool ok() const { return listener_ >= 0; }
    std::uint16_t port() const { return port_; }  // network order
    // Accepts the connection waiting (once) and reads octet-counted frames
    // (RFC 6587) until count have come or none for timeout_ms. A frame that
    // breaks the framing ends the reading and comes back as "!" followed by
    // what was left.
    std::vector<std::string> frames(std::size_t count, int timeout_ms);

private:
    int listener_ = -1, connection_ = -1;
    std::uint16_t port_ = 0;
    std::string pending_, path_;
};

// A datagram socket of the local (Unix) family bound at path, which it
// removes again on destruction.
class LocalDatagramReceiver {
public:
    explicit LocalDatagramReceiver(const std::string &path);
    ~LocalDatagramReceiver();
    LocalDatagramReceiver(const LocalDatagramReceiver &) = delete;
    LocalDatagramReceiver &operator=(const LocalDatagramReceiver &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &error() const { return error_; }
    // The next datagram, whole; false when none arrives within timeout_ms.
    bool receive(std::string *datagram, int timeout_ms);

private:
    int fd_ = -1;
    std::string path_, error_;
};

// True when an IPv4 interface other than loopback is up.
bool ipv4_interface_up_besides_loopback();

// The size of the largest datagram the loopback receives, for the test of
// one that is too large.
constexpr int UDP_LARGEST_PAYLOAD = 65507;

// A network namespace of the test's own. It gets a name unique to the run
// so that `ip -n` can set it up; seal() then drops the name, and from then on
// the namespace lives exactly as long as this object and the sockets made
// inside it: a failing or crashing test leaves nothing behind.
class TestNetns {
public:
    // Why namespaces cannot be made here (not root, no `ip netns`), or "".
    static std::string unavailable_reason();

    explicit TestNetns(const std::string &role);
    ~TestNetns();
    TestNetns(const TestNetns &) = delete;
    TestNetns &operator=(const TestNetns &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &name() const { return name_; }

    // Runs `ip -n <name> <words>`; on failure records the command in error().
    bool ip(const std::vector<std::string> &words);
    // Holds the namespace open and removes its name.
    bool seal();
    int fd() const { return fd_; }

private:
    void remove_name();

    std::string name_, error_;
    int fd_ = -1;
    bool named_ = false;
};

// Runs `ip <words>` in the calling thread's network namespace: the machine's
// own, or a test's own one entered with NetnsEntry. True on exit status 0.
bool run_ip(const std::vector<std::string> &words, std::string *output = nullptr);

// The calling thread inside a namespace for the object's lifetime.
class NetnsEntry {
public:
    explicit NetnsEntry(const TestNetns &netns);
    ~NetnsEntry();
    NetnsEntry(const NetnsEntry &) = delete;
    NetnsEntry &operator=(const NetnsEntry &) = delete;

    bool ok() const { return entered_; }

private:
    int home_ = -1;
    bool entered_ = false;
};

// True when a host look-up only reads files and asks DNS servers over the
// calling thread's own network: no name service cache or other NSS service
// that could carry the question out of a namespace.
bool name_lookup_stays_in_namespace();

// Milliseconds of a monotonic clock, for loose functional bounds.
long monotonic_ms();

// Switches the process to an unprivileged user for good; in a forked child
// only. True when the user is switched.
bool drop_privileges();

// Runs fn in a forked child, which inherits the calling thread's namespace.
// fn fills `size` bytes at `result` (shared with the child, copied back).
// Gives the child's exit status, or -1 when it did not exit normally. A
// child still running after timeout_ms (when not negative) is killed.
int run_in_child(int (*fn)(void *result), void *result, std::size_t size, int timeout_ms = -1);

#endif
