// syslog() from 1, 2, 4 and 8 threads at once, writing its log file and
// sending to a UDP receiver, against the C library's syslog(3) and against
// spdlog's _mt file and UDP sinks, in messages per second; and the cost of one
// syslog() against the library before it was made safe for threads (built
// beside this one as old_*, when bench/run is given OLD_LIBRARY).
//
// Every endpoint lives in namespaces of the benchmark's own, entered before
// any thread starts: the receivers on 127.0.0.1 in a network namespace with
// only its loopback, the C library's /dev/log a socket of the benchmark's own
// bind-mounted in a mount namespace. Without them (not root) the benchmark
// refuses to run. Linux only.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/udp_sink.h>

#include "bench/bench.h"
#include "minisyslog/syslog.h"
#include "support/draining_receiver.h"
#include "support/private_namespaces.h"

// The C library's interface, under names that this library's header does not
// take over.
extern "C" void libc_openlog(const char *ident, int option, int facility) __asm__("openlog");
extern "C" void libc_syslog(int priority, const char *format, ...) __asm__("syslog");
extern "C" void libc_closelog(void) __asm__("closelog");

#if defined(MINISYSLOG_BENCH_OLD_LIBRARY)
// The library before the thread-safety change, every symbol renamed old_.
extern "C" int old_openlog(const char *ident, int options, int facility);
extern "C" int old_syslog(int priority, const char *format, ...);
extern "C" int old_closelog(void);
extern "C" const char *old_syslog_logfile_name(void);
#endif

namespace {

#define LINE49_FORMAT "%s[%d]: connection from %u port %u"
#define LINE49_ARGS opaque("sshd"), opaque(12345), opaque(3232235777u), opaque(2222u)

constexpr std::uint16_t kSyslogPort = 514;

// What every case shares, made once before the first case runs.
struct Environment {
    std::string error;
    std::string dir;
    DrainingReceiver *syslog_port = nullptr;  // 127.0.0.1:514, where both libraries send
    DrainingReceiver *spdlog_udp = nullptr;
    DrainingReceiver *dev_log = nullptr;
    std::shared_ptr<spdlog::logger> spdlog_logger;
    std::string spdlog_file;

    Environment() {
        char dir_template[] = "/tmp/minisyslog-threads-bench-XXXXXX";
        if (!mkdtemp(dir_template)) {
            error = "mkdtemp failed";
            return;
        }
        dir = dir_template;
        syslog_port = DrainingReceiver::udp_loopback(kSyslogPort, &error);
        if (syslog_port)
            spdlog_udp = DrainingReceiver::udp_loopback(0, &error);
        if (spdlog_udp)
            dev_log = DrainingReceiver::unix_datagram(dir + "/log", &error);
        if (dev_log)
            error = bind_on_dev_log(dir + "/log");
        if (!error.empty())
            return;

        if (openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER) != 0) {
            error = std::string("openlog: ") + syslog_last_error();
            return;
        }
#if defined(MINISYSLOG_BENCH_OLD_LIBRARY)
        old_openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER);
#endif
        libc_openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER);

        spdlog_file = dir + "/spdlog.log";
        spdlog::sinks_init_list sinks = {
            std::make_shared<spdlog::sinks::basic_file_sink_mt>(spdlog_file),
            std::make_shared<spdlog::sinks::udp_sink_mt>(spdlog::sinks::udp_sink_config(
                "127.0.0.1", static_cast<std::uint16_t>(ntohs(spdlog_udp->port()))))};
        spdlog_logger = std::make_shared<spdlog::logger>("bench", sinks);

        // Each peer reaches its receiver before anything is timed.
        if (syslog_port->capture([] { syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS); }).empty())
            error = "syslog() reaches no receiver";
        else if (dev_log->capture([] { libc_syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS); })
                     .empty())
            error = "the C library's syslog(3) reaches no receiver";
        else if (spdlog_udp->capture([this] {
                         spdlog_logger->info("{}[{}]: connection from {} port {}", LINE49_ARGS);
                     }).empty())
            error = "spdlog reaches no receiver";
    }

    ~Environment() {
        closelog();
#if defined(MINISYSLOG_BENCH_OLD_LIBRARY)
        old_closelog();
#endif
        libc_closelog();
        spdlog_logger.reset();
        delete dev_log;
        delete spdlog_udp;
        delete syslog_port;
        remove_temp_dir(dir);
    }
};

Environment *environment = nullptr;

void set_up(const benchmark::State &) {
    if (!environment)
        environment = new Environment;
}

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

void run_syslog(benchmark::State &state) {
    run(state, [] { syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS); }, syslog_logfile_name());
}

#if defined(MINISYSLOG_BENCH_OLD_LIBRARY)
void run_syslog_before(benchmark::State &state) {
    run(state, [] { old_syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS); },
        old_syslog_logfile_name());
}
#endif

void run_libc(benchmark::State &state) {
    run(state, [] { libc_syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS); }, nullptr);
}

void run_spdlog(benchmark::State &state) {
    spdlog::logger &logger = *environment->spdlog_logger;
    run(state, [&logger] { logger.info("{}[{}]: connection from {} port {}", LINE49_ARGS); },
        environment->spdlog_file.c_str());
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
    const auto each = [](benchmark::internal::Benchmark *b) {
        b->Setup(set_up)->UseRealTime()->Threads(1)->Threads(2)->Threads(4)->Threads(8);
    };
    each(benchmark::RegisterBenchmark("threads/syslog", run_syslog));
    each(benchmark::RegisterBenchmark("threads/libc", run_libc));
    each(benchmark::RegisterBenchmark("threads/spdlog", run_spdlog));
#if defined(MINISYSLOG_BENCH_OLD_LIBRARY)
    benchmark::RegisterBenchmark("threads/syslog_before", run_syslog_before)
        ->Setup(set_up)
        ->UseRealTime()
        ->Threads(1);
#endif
    benchmark::RunSpecifiedBenchmarks();
    delete environment;
    benchmark::Shutdown();
    return 0;
}
