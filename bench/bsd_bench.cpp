// BSD mode's syslog() against the C library's syslog(3), one message per
// call, both to the same socket bound over /dev/log in a mount namespace
// of the benchmark's own (as root), both with their own defaults there:
// the local form, LOG_PID, no log file. A binary of its own, built in BSD
// mode; its namespaces are entered before any thread starts.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench.h"
#include "bench/libc_syslog.h"
#include "minisyslog/syslog.h"
#include "support/draining_receiver.h"
#include "support/private_namespaces.h"

namespace {

std::string skip_reason;
DrainingReceiver *dev_log = nullptr;

#define BSD_FORMAT "lost %ld packets from %s, %5.2f%% of %zu"
#define BSD_ARGS opaque(42L), opaque("eth0"), opaque(0.25), opaque(static_cast<std::size_t>(16800))

void set_up(void) {
    skip_reason = enter_private_namespaces();
    if (!skip_reason.empty())
        return;
    char dir_template[] = "/tmp/minisyslog-bsd-bench-XXXXXX";
    if (!mkdtemp(dir_template)) {
        skip_reason = "no temp dir";
        return;
    }
    const std::string dir = dir_template;
    dev_log = DrainingReceiver::unix_datagram(dir + "/log", &skip_reason);
    if (!dev_log)
        return;
    skip_reason = bind_on_dev_log(dir + "/log");
    if (!skip_reason.empty())
        return;
    openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER);
    libc_openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER);
    // Both must reach the socket, or the comparison means nothing.
    if (dev_log->capture([] { syslog(LOG_INFO, BSD_FORMAT, BSD_ARGS); }).empty() ||
        dev_log->capture([] { libc_syslog(LOG_INFO, BSD_FORMAT, BSD_ARGS); }).empty())
        bench_abort("a side sends nothing to /dev/log");
}

void BM_bsd_syslog(benchmark::State &state) {
    if (!skip_reason.empty()) {
        state.SkipWithError(skip_reason.c_str());
        return;
    }
    for (auto _ : state)
        syslog(LOG_INFO, BSD_FORMAT, BSD_ARGS);
}

void BM_libc_syslog(benchmark::State &state) {
    if (!skip_reason.empty()) {
        state.SkipWithError(skip_reason.c_str());
        return;
    }
    for (auto _ : state)
        libc_syslog(LOG_INFO, BSD_FORMAT, BSD_ARGS);
}

BENCHMARK(BM_bsd_syslog);
BENCHMARK(BM_libc_syslog);

}  // namespace

int main(int argc, char **argv) {
    set_up();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    closelog();
    libc_closelog();
    delete dev_log;
    return 0;
}
