// The cost of one message for each destination form, against the C
// library's syslog(3) over a local socket in the same run: UDP on
// 127.0.0.1 on a connected socket and on an unconnected one side by side,
// UDP on ::1, TCP with octet-counted frames, a local datagram socket, and
// the log file alone. Every form of ours also writes the log file; the C
// library writes none.
//
// The run is a world of its own: a private mount namespace with a tmpfs on
// /dev, so that /dev/log is the benchmark's own socket and never the
// machine's, and a private network namespace with only its loopback. Needs
// root (as CI runs); elsewhere it says why and ends. Linux only.
//
// The C library's syslog is reached through dlsym: the name `syslog` is
// ours in this file.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench.h"
#include "minisyslog/syslog.h"
#include "platform/platform.h"

namespace {

const char DEV_LOG[] = "/dev/log";

// --- the private world -------------------------------------------------------

std::string enter_private_world() {
    if (geteuid() != 0)
        return "needs root for private mount and network namespaces";
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    // Nothing mounted from here on is seen outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    if (mount("tmpfs", "/dev", "tmpfs", 0, "size=16m,mode=755") != 0)
        return std::string("tmpfs on /dev: ") + std::strerror(errno);
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) == 0);
    if (s >= 0)
        close(s);
    return up ? "" : std::string("loopback up: ") + std::strerror(errno);
}

// --- receivers -----------------------------------------------------------------

// Drains one socket on a thread of its own that never sleeps, so that a
// sender never pays for waking it (see path_bench.cpp). Only the socket of
// the benchmark that runs is drained: the machine has few cores.
class Drain {
public:
    explicit Drain(int fd) : fd_(fd) { thread_ = std::thread([this] { run(); }); }
    ~Drain() {
        stop_ = true;
        thread_.join();
    }
    Drain(const Drain &) = delete;
    Drain &operator=(const Drain &) = delete;

private:
    void run() {
        std::vector<char> buf(65536);
        while (!stop_)
            recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A bound (and for a stream, listening) socket and the port it got.
int bound_socket(int family, int type, std::uint16_t *port) {
    const int fd = socket(family, type | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET6) {
        auto &at = reinterpret_cast<sockaddr_in6 &>(storage);
        at.sin6_family = AF_INET6;
        at.sin6_addr = in6addr_loopback;
        length = sizeof at;
    } else {
        auto &at = reinterpret_cast<sockaddr_in &>(storage);
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof at;
    }
    const int room = 8 << 20;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0 ||
        (type == SOCK_STREAM && listen(fd, 4) != 0))
        bench_abort("cannot bind a receiver on loopback");
    *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(storage).sin6_port
                                     : reinterpret_cast<sockaddr_in &>(storage).sin_port);
    return fd;
}

int dev_log_socket() {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path, DEV_LOG, sizeof DEV_LOG);
    unlink(DEV_LOG);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
        bench_abort("cannot bind the benchmark's own /dev/log");
    return fd;
}

// --- the message -----------------------------------------------------------------

#define LINE49_FORMAT "%s[%d]: connection from %u port %u"
#define LINE49_ARGS opaque("sshd"), opaque(12345), opaque(3232235777u), opaque(2222u)

char module_path[256];
std::string work_dir;

// The client as this run sets it up: its log file in the work directory.
void point_client_at_work_dir() {
    std::snprintf(module_path, sizeof module_path, "%s/bench.exe", work_dir.c_str());
    platform.module_path = [](char *buf, int size) {
        return std::snprintf(buf, static_cast<std::size_t>(size), "%s", module_path) < size ? 1 : 0;
    };
}

// An unconnected UDP socket: the datagram connect is refused, so that each
// datagram names its address as the client does where it cannot connect.
int refuse_datagram_connect(platform_socket, const platform_address *, int) { return 0; }

// What a form sends to: a datagram socket to drain, or a listener whose
// connection is drained; -1 for none.
struct receiver {
    int fd;
    bool listening;
};

// One form of ours: opens the log to loghost, logs the line per iteration.
void ours(benchmark::State &state, const std::string &loghost, bool unconnected, receiver to) {
    if (unconnected)
        platform.connect_socket = refuse_datagram_connect;
    if (!syslog_set_loghost(loghost.c_str()) || openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER) != 0) {
        state.SkipWithError((std::string("openlog: ") + syslog_last_error()).c_str());
        platform.connect_socket = platform_native.connect_socket;
        return;
    }
    const int drained = to.listening ? accept4(to.fd, nullptr, nullptr, SOCK_CLOEXEC) : to.fd;
    std::unique_ptr<Drain> drain(drained >= 0 ? new Drain(drained) : nullptr);
    for (auto _ : state)
        if (syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS) != 0)
            bench_abort("a message failed");
    closelog();
    drain.reset();
    if (to.listening && drained >= 0)
        close(drained);
    platform.connect_socket = platform_native.connect_socket;
    // The log file is not kept: a long run would fill the disk.
    unlink((work_dir + "/bench.log").c_str());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

using libc_openlog_fn = void (*)(const char *, int, int);
using libc_syslog_fn = void (*)(int, const char *, ...);
using libc_closelog_fn = void (*)(void);

int dev_log = -1;

void libc_syslog_local(benchmark::State &state) {
    const auto libc_openlog = reinterpret_cast<libc_openlog_fn>(dlsym(RTLD_NEXT, "openlog"));
    const auto libc_syslog = reinterpret_cast<libc_syslog_fn>(dlsym(RTLD_NEXT, "syslog"));
    const auto libc_closelog = reinterpret_cast<libc_closelog_fn>(dlsym(RTLD_NEXT, "closelog"));
    if (!libc_openlog || !libc_syslog || !libc_closelog)
        bench_abort("the C library's syslog cannot be found");
    libc_openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER);
    Drain drain(dev_log);
    for (auto _ : state)
        libc_syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS);
    libc_closelog();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Keeps the median real time of each benchmark, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
                ns[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpu_ns[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> ns, cpu_ns;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string why = enter_private_world();
    if (!why.empty()) {
        std::fprintf(stderr, "destination_bench: SKIPPED, %s\n", why.c_str());
        return 77;
    }
    char dir_template[] = "/tmp/minisyslog-destination-bench-XXXXXX";
    if (!mkdtemp(dir_template))
        bench_abort("mkdtemp failed");
    work_dir = dir_template;
    point_client_at_work_dir();

    std::uint16_t udp4_port, udp6_port, tcp_port;
    const int udp4 = bound_socket(AF_INET, SOCK_DGRAM, &udp4_port);
    const int udp6 = bound_socket(AF_INET6, SOCK_DGRAM, &udp6_port);
    const int tcp_listener = bound_socket(AF_INET, SOCK_STREAM, &tcp_port);
    dev_log = dev_log_socket();
    const std::string udp4_host = "127.0.0.1:" + std::to_string(udp4_port);

    struct form {
        const char *name;
        std::string loghost;
        bool unconnected;
        receiver to;
    };
    const std::vector<form> forms = {
        {"file_only", "0.0.0.0", false, {-1, false}},
        {"file+udp4_connected", udp4_host, false, {udp4, false}},
        {"file+udp4_unconnected", udp4_host, true, {udp4, false}},
        {"file+udp6", "[::1]:" + std::to_string(udp6_port), false, {udp6, false}},
        {"file+tcp", "tcp://127.0.0.1:" + std::to_string(tcp_port), false, {tcp_listener, true}},
        {"file+local", DEV_LOG, false, {dev_log, false}},
    };
    for (const form &f : forms)
        benchmark::RegisterBenchmark((std::string("dest/") + f.name).c_str(),
                                     [f](benchmark::State &state) { ours(state, f.loghost, f.unconnected, f.to); });
    benchmark::RegisterBenchmark("dest/libc_syslog_local", libc_syslog_local);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (int fd : {udp4, udp6, tcp_listener, dev_log})
        close(fd);
    rmdir(work_dir.c_str());

    const char *const libc = "dest/libc_syslog_local";
    if (reporter.ns[libc] > 0 && reporter.cpu_ns[libc] > 0) {
        std::printf("\nper message (median), against the C library's syslog(3) to /dev/log:\n"
                    "  %-28s %9s %6s %9s %6s\n", "", "real ns", "ratio", "CPU ns", "ratio");
        for (const auto &entry : reporter.ns)
            std::printf("  %-28s %9.0f %5.2fx %9.0f %5.2fx%s\n", entry.first.c_str(), entry.second,
                        entry.second / reporter.ns[libc], reporter.cpu_ns[entry.first],
                        reporter.cpu_ns[entry.first] / reporter.cpu_ns[libc],
                        entry.first == "dest/file+local" ? "  (goal: at most 0.80x)" : "");
    }
    return 0;
}
