// Every destination form of syslog() from 1, 2, 4 and 8 threads at once,
// against the C library's syslog(3) over a local socket and against spdlog's
// _mt file and UDP sinks, in messages per second (the time of one message at
// one thread is the single-threaded cost); and the cost of one syslog()
// against the library before it was made safe for threads (built beside this
// one as old_*, when bench/run is given OLD_LIBRARY).
//
// The forms: UDP on 127.0.0.1 on a connected socket and on an unconnected one
// side by side, UDP on ::1, TCP with octet-counted frames, the same frames
// inside TLS (the server verified), a local datagram socket, and the log
// file alone; and TCP beside RELP to one private rsyslogd (imtcp, imrelp),
// which writes every message to its file, so that a RELP message's cost
// holds its answer from a real daemon. Every form of ours also writes the log
// file; the C library writes none.
//
// Every endpoint lives in namespaces of the benchmark's own, entered before
// any thread starts: the receivers on loopback in a network namespace with
// only its loopback, the C library's /dev/log a socket of the benchmark's own
// bind-mounted in a mount namespace. Without them (not root) the benchmark
// refuses to run. Only the receiver of the case that runs is busy. Linux only.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/udp_sink.h>

#include "bench/bench.h"
#include "bench/tls_receiver.h"
#include "bench/libc_syslog.h"
#include "minisyslog/syslog.h"
#include "platform/platform.h"
#include "support/draining_receiver.h"
#include "support/private_namespaces.h"
#include "support/rsyslog_daemon.h"
#include "support/posix_net.h"

#if defined(MINISYSLOG_BENCH_OLD_LIBRARY)
// The library before the thread-safety change, every symbol renamed old_.
extern "C" int old_openlog(const char *ident, int options, int facility);
extern "C" int old_syslog(int priority, const char *format, ...);
extern "C" int old_closelog(void);
extern "C" const char *old_syslog_logfile_name(void);
#endif

namespace {

#define LINE49_SPDLOG "{}[{}]: connection from {} port {}"

constexpr std::uint16_t kSyslogPort = 514;

// What every case shares, made once before the first case runs.
struct Environment {
    std::string error;
    std::string dir;
    DrainingReceiver *udp4 = nullptr;  // 127.0.0.1:514, where the old library sends too
    DrainingReceiver *udp6 = nullptr;
    DrainingReceiver *tcp = nullptr;
    DrainingReceiver *dev_log = nullptr;
    TlsReceiver *tls = nullptr;
    RsyslogDaemon *daemon = nullptr;  // imtcp and imrelp on ports of its own
    daemon_inputs daemon_ports;
    std::string spdlog_file;

    Environment() {
        char dir_template[] = "/tmp/minisyslog-threads-bench-XXXXXX";
        if (!mkdtemp(dir_template)) {
            error = "mkdtemp failed";
            return;
        }
        dir = dir_template;
        spdlog_file = dir + "/spdlog.log";
        udp4 = DrainingReceiver::udp_loopback(kSyslogPort, &error);
        if (udp4)
            udp6 = DrainingReceiver::udp6_loopback(0, &error);
        if (udp6)
            tcp = DrainingReceiver::tcp_loopback(&error);
        if (tcp)
            dev_log = DrainingReceiver::unix_datagram(dir + "/log", &error);
        if (dev_log)
            tls = TlsReceiver::make(dir, &error);
        if (tls)
            error = bind_on_dev_log(dir + "/log");
        if (!error.empty())
            return;
        if (!start_daemon())
            return;
        for (DrainingReceiver *r : {udp4, udp6, tcp, dev_log})
            r->set_busy(false);
        point_log_file_at(dir);
    }

    bool start_daemon() {
        if (find_rsyslogd().empty()) {
            error = "rsyslogd is not installed (tools/install-deps)";
            return false;
        }
        const std::string daemon_dir = dir + "/rsyslogd";
        mkdir(daemon_dir.c_str(), 0700);
        daemon_ports.tcp_port = free_loopback_port(true);
        daemon_ports.relp_port = free_loopback_port(true);
        daemon = new RsyslogDaemon(daemon_dir, daemon_ports);
        return daemon->start(error);
    }

    // The client names its log file after an executable inside the temp dir.
    static void point_log_file_at(const std::string &dir) {
        static char module_path[512];
        std::snprintf(module_path, sizeof module_path, "%s/bench.exe", dir.c_str());
        minisyslog_platform.module_path = [](char *buf, int size) {
            return std::snprintf(buf, static_cast<std::size_t>(size), "%s", module_path) < size
                       ? 1
                       : 0;
        };
    }

    ~Environment() {
        delete daemon;
        delete tls;
        delete dev_log;
        delete tcp;
        delete udp6;
        delete udp4;
        minisyslog_platform.module_path = minisyslog_platform_native.module_path;
        remove_temp_dir(dir);
    }
};

Environment *environment = nullptr;

// The log files would grow by gigabytes over a run: the first thread empties
// each file every so many of its messages (appending writers carry on at the
// new end).
constexpr std::uint64_t kTrimEvery = 1024;
void trim(const char *path) {
    if (path && truncate(path, 0) != 0)
        bench_abort("cannot trim a log file");
}

// One case: `log` sends one message, `file` names the file to trim.
template <class Log>
void run(benchmark::State &state, Log log, const char *file) {
    if (!environment->error.empty()) {
        state.SkipWithError(environment->error.c_str());
        return;
    }
    std::uint64_t n = 0;
    for (auto _ : state) {
        log();
        if (++n % kTrimEvery == 0 && state.thread_index() == 0)
            trim(file);
    }
    state.SetItemsProcessed(state.iterations());
}

// --- the forms of ours ---------------------------------------------------------

// An unconnected UDP socket: the datagram connect is refused, so that each
// datagram names its address as the client does where it cannot connect.
int refuse_datagram_connect(platform_socket, const platform_address *, int) { return 0; }

enum class Daemon { none, tcp, relp };

struct Form {
    const char *name;
    DrainingReceiver *Environment::*receiver;  // null: the log file alone, TLS or the daemon
    bool unconnected;
    bool tls;
    Daemon daemon = Daemon::none;
};

const Form kForms[] = {
    {"file_only", nullptr, false, false},
    {"file+udp4_connected", &Environment::udp4, false, false},
    {"file+udp4_unconnected", &Environment::udp4, true, false},
    {"file+udp6", &Environment::udp6, false, false},
    {"file+tcp", &Environment::tcp, false, false},
    {"file+tls", nullptr, false, true},
    {"file+local", &Environment::dev_log, false, false},
    {"file+tcp_rsyslogd", nullptr, false, false, Daemon::tcp},
    {"file+relp_rsyslogd", nullptr, false, false, Daemon::relp},
};

std::string loghost_of(const Form &form) {
    const Environment &e = *environment;
    if (form.daemon == Daemon::tcp)
        return "tcp://127.0.0.1:" + std::to_string(e.daemon_ports.tcp_port);
    if (form.daemon == Daemon::relp)
        return "relp://127.0.0.1:" + std::to_string(e.daemon_ports.relp_port);
    const std::string udp4 = "127.0.0.1:" + std::to_string(ntohs(e.udp4->port()));
    if (form.tls)
        return "tls://127.0.0.1:" + std::to_string(e.tls->port());
    if (!form.receiver)
        return "0.0.0.0";
    if (form.receiver == &Environment::udp6)
        return "[::1]:" + std::to_string(ntohs(e.udp6->port()));
    if (form.receiver == &Environment::tcp)
        return "tcp://127.0.0.1:" + std::to_string(ntohs(e.tcp->port()));
    if (form.receiver == &Environment::dev_log)
        return "/dev/log";
    return udp4;
}

void make_environment() {
    if (!environment)
        environment = new Environment;
}

// Opens the log to the form's destination before the threads start, and
// closes it when they are done.
template <std::size_t I>
void open_form(const benchmark::State &) {
    make_environment();
    Environment &e = *environment;
    const Form &form = kForms[I];
    if (!e.error.empty())
        return;
    if (form.unconnected)
        minisyslog_platform.connect_socket = refuse_datagram_connect;
    syslog_set_tls_ca(form.tls ? e.tls->certificate().c_str() : nullptr);
    if (!syslog_set_loghost(loghost_of(form).c_str()) ||
        openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER) != 0)
        bench_abort((std::string("openlog: ") + syslog_last_error()).c_str());
    if (form.receiver)
        (e.*form.receiver)->set_busy(true);
}

template <std::size_t I>
void close_form(const benchmark::State &) {
    Environment &e = *environment;
    const Form &form = kForms[I];
    if (!e.error.empty())
        return;
    closelog();
    minisyslog_platform.connect_socket = minisyslog_platform_native.connect_socket;
    if (form.receiver)
        (e.*form.receiver)->set_busy(false);
}

void run_form(benchmark::State &state) {
    run(
        state,
        [] {
            if (syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS) != 0)
                bench_abort("a message failed");
        },
        syslog_logfile_name());
}

// --- the peers -----------------------------------------------------------------

// A peer with a log of its own to open and close, which sends to one of
// the receivers.
template <void (*Open)(), DrainingReceiver *Environment::*Receiver>
void open_peer(const benchmark::State &) {
    make_environment();
    if (!environment->error.empty())
        return;
    Open();
    (environment->*Receiver)->set_busy(true);
}

template <void (*Close)(), DrainingReceiver *Environment::*Receiver>
void close_peer(const benchmark::State &) {
    if (!environment->error.empty())
        return;
    Close();
    (environment->*Receiver)->set_busy(false);
}

void open_libc_log() { libc_openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER); }
void close_libc_log() { libc_closelog(); }

void run_libc(benchmark::State &state) {
    run(state, [] { libc_syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS); }, nullptr);
}

// spdlog's sinks: the file, UDP to 127.0.0.1, or both.
enum SpdlogSinks { SPDLOG_FILE = 1, SPDLOG_UDP = 2 };
std::shared_ptr<spdlog::logger> spdlog_logger;

template <int Sinks>
void open_spdlog(const benchmark::State &) {
    make_environment();
    Environment &e = *environment;
    if (!e.error.empty())
        return;
    std::vector<spdlog::sink_ptr> sinks;
    if (Sinks & SPDLOG_FILE)
        sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(e.spdlog_file));
    if (Sinks & SPDLOG_UDP) {
        sinks.push_back(std::make_shared<spdlog::sinks::udp_sink_mt>(
            spdlog::sinks::udp_sink_config("127.0.0.1", ntohs(e.udp4->port()))));
        e.udp4->set_busy(true);
    }
    spdlog_logger = std::make_shared<spdlog::logger>("bench", sinks.begin(), sinks.end());
}

void close_spdlog(const benchmark::State &) {
    spdlog_logger.reset();
    if (environment->error.empty())
        environment->udp4->set_busy(false);
}

template <int Sinks>
void run_spdlog(benchmark::State &state) {
    spdlog::logger &logger = *spdlog_logger;
    run(state, [&logger] { logger.info(LINE49_SPDLOG, LINE49_ARGS); },
        Sinks & SPDLOG_FILE ? environment->spdlog_file.c_str() : nullptr);
}

#if defined(MINISYSLOG_BENCH_OLD_LIBRARY)
void open_old_log() { old_openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER); }
void close_old_log() { old_closelog(); }

void run_syslog_before(benchmark::State &state) {
    run(state, [] { old_syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS); },
        old_syslog_logfile_name());
}
#endif

using Hook = void (*)(const benchmark::State &);

benchmark::internal::Benchmark *each_thread_count(const std::string &name,
                                                  void (*body)(benchmark::State &), Hook open,
                                                  Hook close) {
    return benchmark::RegisterBenchmark(("threads/" + name).c_str(), body)
        ->Setup(open)
        ->Teardown(close)
        ->UseRealTime()
        ->Threads(1)
        ->Threads(2)
        ->Threads(4)
        ->Threads(8);
}

template <std::size_t... I>
void register_forms(std::index_sequence<I...>) {
    (each_thread_count(kForms[I].name, run_form, open_form<I>, close_form<I>), ...);
}

}  // namespace

int main(int argc, char **argv) {
    // Before any thread: the namespaces hold only the threads made later.
    const std::string why = enter_private_namespaces();
    if (!why.empty()) {
        std::fprintf(stderr, "minisyslog_threads_bench: %s\n", why.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    register_forms(std::make_index_sequence<sizeof kForms / sizeof kForms[0]>());
    each_thread_count("libc_local", run_libc,
                      open_peer<open_libc_log, &Environment::dev_log>,
                      close_peer<close_libc_log, &Environment::dev_log>);
    each_thread_count("spdlog_file", run_spdlog<SPDLOG_FILE>, open_spdlog<SPDLOG_FILE>,
                      close_spdlog);
    each_thread_count("spdlog_udp", run_spdlog<SPDLOG_UDP>, open_spdlog<SPDLOG_UDP>, close_spdlog);
    each_thread_count("spdlog_file+udp", run_spdlog<SPDLOG_FILE | SPDLOG_UDP>,
                      open_spdlog<SPDLOG_FILE | SPDLOG_UDP>, close_spdlog);
#if defined(MINISYSLOG_BENCH_OLD_LIBRARY)
    benchmark::RegisterBenchmark("threads/syslog_before", run_syslog_before)
        ->Setup(open_peer<open_old_log, &Environment::udp4>)
        ->Teardown(close_peer<close_old_log, &Environment::udp4>)
        ->UseRealTime()
        ->Threads(1);
#endif
    benchmark::RunSpecifiedBenchmarks();
    delete environment;
    benchmark::Shutdown();
    return 0;
}
