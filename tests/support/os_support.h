// What the tests take from the operating system, behind a small portable
// interface: a UDP receiver on 127.0.0.1, this process's standard output,
// child processes with their output, and network namespaces. The POSIX
// code is in os_support_posix.cpp; another platform adds its own file.
#ifndef MINISYSLOG_TEST_OS_SUPPORT_H
#define MINISYSLOG_TEST_OS_SUPPORT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

// A UDP socket bound on 127.0.0.1 that collects datagrams.
class LoopbackReceiver {
public:
    // port in host order; 0 takes an ephemeral port.
    explicit LoopbackReceiver(std::uint16_t port = 0);
    ~LoopbackReceiver();
    LoopbackReceiver(const LoopbackReceiver &) = delete;
    LoopbackReceiver &operator=(const LoopbackReceiver &) = delete;

    bool ok() const { return handle_ >= 0; }
    // Why the socket could not be set up.
    const std::string &error() const { return error_; }
    // The bound port in network order, as the client stores ports.
    std::uint16_t port() const { return port_; }
    // Asks for a receive queue of bytes, beyond the system's usual ceiling
    // where the caller may (root on Linux), so that a burst of datagrams
    // waits for the reader instead of being dropped. Returns the size the
    // system reports afterwards (Linux counts its bookkeeping in it too).
    int enlarge_queue(int bytes);
    // One datagram, waiting at most timeout_ms; false when none came.
    bool receive(std::string &datagram, int timeout_ms = 2000);
    // Up to count datagrams, each waited for at most timeout_ms; then any
    // further one already waiting, which a test that expects count can see.
    std::vector<std::string> receive_some(std::size_t count, int timeout_ms = 2000);
    // Every datagram that arrives within timeout_ms of the one before.
    std::vector<std::string> receive_all(int timeout_ms = 100);

private:
    long long handle_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
};

// Takes every datagram that a receiver gets, in a thread of its own, from
// construction until finish(): a burst of senders does not overrun the
// receiver's queue while the test's other threads have the processor.
class ReceiverDrain {
public:
    explicit ReceiverDrain(LoopbackReceiver &receiver);
    ~ReceiverDrain();
    ReceiverDrain(const ReceiverDrain &) = delete;
    ReceiverDrain &operator=(const ReceiverDrain &) = delete;

    // Everything sent so far, in order of arrival. A datagram to loopback
    // is in the receiver's queue when its send returns, so the queue is
    // empty once it stays quiet after the senders are done.
    const std::vector<std::string> &finish();

private:
    LoopbackReceiver &receiver_;
    std::atomic<bool> stop_{false};
    std::vector<std::string> datagrams_;
    std::thread thread_;
};

// Captures what this process writes to its standard output, at the level of
// the file descriptor, between construction and finish().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Flushes stdout, puts it back and returns what was written.
    std::string finish();

private:
    int saved_ = -1;
    std::string path_;
    bool finished_ = false;
};

struct ProcessResult {
    bool started = false;
    int exit_status = -1;  // the low 8 bits that the parent sees, as on POSIX
    std::string out, err;
};

// Runs argv[0] with the arguments in working_directory and waits for it.
ProcessResult run_process(const std::vector<std::string> &argv,
                          const std::string &working_directory);

// True when the tests may change the system's network set-up (root).
bool running_privileged();

// Datagrams the system dropped since it was made at the UDP socket bound
// at a loopback port (network order), because its queue was full; 0 where
// the system does not tell.
long udp_receive_drops(std::uint16_t port);

// The sum of the "drops" fields of the lines for a local port (network
// order) in Linux's UDP socket tables at these paths; 0 for a missing one.
long udp_drops_in_tables(std::uint16_t port, std::initializer_list<const char *> tables);

// True when the Win32 build runs under Wine rather than on Windows.
bool running_under_wine();

// A network namespace of the test's own with only its loopback link (up),
// removed again on destruction.
class LoopbackNamespace {
public:
    explicit LoopbackNamespace(const std::string &name);
    ~LoopbackNamespace();
    LoopbackNamespace(const LoopbackNamespace &) = delete;
    LoopbackNamespace &operator=(const LoopbackNamespace &) = delete;

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    // argv for running a program inside the namespace.
    std::vector<std::string> wrap(const std::vector<std::string> &argv) const;

private:
    std::string name_;
    bool ok_ = false;
    std::string error_;
};

#endif
