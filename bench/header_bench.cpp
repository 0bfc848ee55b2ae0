// The message formats: what each costs per message, whole (syslog() to the
// file and the UDP receiver of the message path) and in its own work (the
// clock reading, the header and the body's copy); and the local time stamp
// worked out for every message against once a second.
#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>

#include "bench/bench.h"
#include "client/message.h"
#include "format/clock.h"
#include "format/texts.h"
#include "minisyslog/syslog.h"

namespace {

const int kFormats[] = {SYSLOG_FORMAT_BSD, SYSLOG_FORMAT_RFC3164, SYSLOG_FORMAT_RFC5424};
const char *const kFormatNames[] = {"bsd", "rfc3164", "rfc5424"};

int connection_message(const void *) {
    return syslog(LOG_INFO, "connection from %u port %u", opaque(3232235777u), opaque(2222u));
}

void run_syslog(benchmark::State &state, int format) {
    if (!message_path_ready(state))
        return;
    const int previous = syslog_set_format(format);
    run_on_message_path(state, connection_message, nullptr);
    syslog_set_format(previous);
}

// The line the dispatch would have composed for that message.
const char kLine[] = "< 14>2026-12-23 21:23:01 bench[12345]: connection from 3232235777 port 2222\n";

void run_compose(benchmark::State &state, int format) {
    const int length = static_cast<int>(sizeof kLine - 1);
    const syslog_line_layout layout{kLine, 25, 39, 39, length, false, 0};
    static char message[SYSLOG_MESSAGE_BUFFER_SIZE];
    for (auto _ : state) {
        const printk_clock_reading now = printk_read_clock();
        const syslog_header_input header{format, opaque(14), LOG_USER, "bench", LOG_PID, &now};
        const int written = syslog_write_message(message, 2048, header, layout, {nullptr, 0},
                                                 {nullptr, 0, nullptr, nullptr, 0});
        benchmark::DoNotOptimize(message);
        benchmark::DoNotOptimize(written);
    }
}

// Before the reuse: a clock that is a second on at every reading, so that
// each one works the local time out anew (the real clock is read as well).
std::int64_t seconds_ahead = 0;
void clock_a_second_on(platform_wall_time *now) {
    minisyslog_platform_native.wall_clock(now);
    now->seconds += ++seconds_ahead;
}

void run_stamp(benchmark::State &state, bool every_message) {
    const platform_services saved = minisyslog_platform;
    if (every_message)
        minisyslog_platform.wall_clock = clock_a_second_on;
    for (auto _ : state)
        benchmark::DoNotOptimize(printk_timestamp());
    minisyslog_platform = saved;
}

}  // namespace

void register_header_benchmarks() {
    for (int i = 0; i < 3; ++i) {
        const int format = kFormats[i];
        const std::string name = kFormatNames[i];
        benchmark::RegisterBenchmark(("formats/syslog/" + name).c_str(), run_syslog, format)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("formats/compose/" + name).c_str(), run_compose, format)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("stamp/worked_out_every_message", run_stamp, true)->UseRealTime();
    benchmark::RegisterBenchmark("stamp/once_a_second", run_stamp, false)->UseRealTime();
}
