// The asynchronous delivery in one run, printed as tables:
//
// 1. The caller's cost of one message, median and 99th percentile, from 1, 2,
//    4, 8 and 16 threads, to the log file and UDP on 127.0.0.1: ours queued
//    under the drop and the block policy, against spdlog's async logger
//    (file and UDP sinks, a pool of one worker, overrun_oldest and block).
//    Each call is timed alone with the steady clock; every sample is kept in
//    a vector made before the run. Two loads: bursts that fit the queue,
//    with the senders catching up between bursts (the cost while there is
//    room), and a stream from every thread that outruns the senders (the
//    policies at work: a drop, an overrun or a wait).
// 2. Messages delivered per second from 8 threads, to the file and UDP and
//    to the file and a local datagram socket: the time from the start until
//    the receiver has counted what the stats say was sent, closelog included.
// 3. The synchronous delivery's cost per call, from 1 and 8 threads.
//
// Every endpoint lives in a network namespace with only its loopback,
// entered before any thread starts (root). Linux only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <stdlib.h>
#include <unistd.h>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/udp_sink.h>

#include "bench/bench.h"
#include "minisyslog/syslog.h"
#include "support/draining_receiver.h"
#include "support/private_namespaces.h"

namespace {

#define LINE49_SPDLOG "{}[{}]: connection from {} port {}"

using Clock = std::chrono::steady_clock;

// Both async loggers hold at most this many messages.
constexpr std::size_t kQueueMessages = 10000;
// A burst from all threads together: a fifth of the queue below its message
// bound, and well inside one shard's bytes when a single thread sends it all.
constexpr int kBurst = 4000;
constexpr int kBursts = 50;
// The stream, from all threads together.
constexpr int kStream = 400000;
constexpr int kSyncMessages = 100000;
constexpr int kThroughputPerThread = 100000;
constexpr int kThroughputThreads = 8;
const int kThreadCounts[] = {1, 2, 4, 8, 16};

struct Environment {
    std::string dir;
    DrainingReceiver *udp = nullptr;
    DrainingReceiver *local = nullptr;
    std::string ours_file, spdlog_file, local_path;
};
Environment env;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls pred every 50 us; false when it does not hold within `limit` s.
bool wait_until(const std::function<bool()> &pred, double limit = 3.0) {
    const Clock::time_point start = Clock::now();
    while (!pred()) {
        if (seconds_since(start) > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

void trim(const std::string &path) {
    if (truncate(path.c_str(), 0) != 0)
        bench_abort("cannot trim a log file");
}

syslog_stats stats_now() {
    syslog_stats s{};
    syslog_get_stats(&s);
    return s;
}

// The counts of the run; the other fields as they are at its end.
syslog_stats operator-(const syslog_stats &a, const syslog_stats &b) {
    syslog_stats d = a;
    d.queued -= b.queued;
    d.dropped -= b.dropped;
    d.written -= b.written;
    d.write_failed -= b.write_failed;
    d.sent -= b.sent;
    d.send_failed -= b.send_failed;
    d.unconfirmed -= b.unconfirmed;
    return d;
}

// --- the loggers under test ------------------------------------------------------

// One logger: opened before the threads start, a call per message, and how
// to tell that what was logged has been delivered.
struct Logger {
    virtual ~Logger() = default;
    virtual void log() = 0;
    // Waits until everything logged so far has reached its sinks (or was
    // dropped), within a bound.
    virtual void wait_delivered() = 0;
    // Messages refused or overwritten since the opening.
    virtual std::uint64_t lost() = 0;
};

void open_ours(int delivery, int policy, const std::string &loghost) {
    if (syslog_set_delivery(delivery) < 0 || syslog_set_queue_policy(policy) < 0 ||
        !syslog_set_logfile(env.ours_file.c_str()) || !syslog_set_loghost(loghost.c_str()) ||
        openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER) != 0)
        bench_abort((std::string("openlog: ") + syslog_last_error()).c_str());
}

struct Ours : Logger {
    syslog_stats at_open;
    Ours(int delivery, int policy) {
        open_ours(delivery, policy, "127.0.0.1:" + std::to_string(ntohs(env.udp->port())));
        at_open = stats_now();
    }
    ~Ours() override {
        closelog();
        trim(env.ours_file);
    }
    void log() override { syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS); }
    void wait_delivered() override {
        wait_until([] {
            const syslog_stats s = stats_now();
            return s.queued == s.sent + s.send_failed + s.unconfirmed;
        });
    }
    std::uint64_t lost() override { return (stats_now() - at_open).dropped; }
};

struct Spdlog : Logger {
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> logger;
    std::uint64_t expected;
    explicit Spdlog(spdlog::async_overflow_policy policy)
        : pool(std::make_shared<spdlog::details::thread_pool>(kQueueMessages, 1)),
          expected(env.udp->received()) {
        std::vector<spdlog::sink_ptr> sinks{
            std::make_shared<spdlog::sinks::basic_file_sink_mt>(env.spdlog_file),
            std::make_shared<spdlog::sinks::udp_sink_mt>(
                spdlog::sinks::udp_sink_config("127.0.0.1", ntohs(env.udp->port())))};
        logger = std::make_shared<spdlog::async_logger>("bench", sinks.begin(), sinks.end(), pool,
                                                        policy);
    }
    ~Spdlog() override {
        logger.reset();
        pool.reset();
        trim(env.spdlog_file);
    }
    void log() override { logger->info(LINE49_SPDLOG, LINE49_ARGS); }
    void wait_delivered() override {
        // Called after each burst: the datagrams expected are the burst's
        // less what was overwritten.
        wait_until([this] { return pool->queue_size() == 0; });
        wait_until([this] { return env.udp->received() + lost() >= expected; }, 0.5);
    }
    void expect(std::uint64_t n) { expected += n; }
    std::uint64_t lost() override { return pool->overrun_counter(); }
};

// --- the caller's cost -----------------------------------------------------------

struct Cost {
    double median_ns, p99_ns;
    std::uint64_t calls, lost;
    double seconds;
};

double percentile(std::vector<std::uint32_t> &all, double p) {
    const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(all.size() - 1));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
    return all[at];
}

// Runs `rounds` rounds in which each of `threads` threads makes `per_round`
// timed calls of logger.log(); after each round (and the last) the logger is
// given time to deliver what it holds when `settle` is set.
Cost time_calls(Logger &logger, int threads, int rounds, int per_round, bool settle,
                const std::function<void()> &before_round = {}) {
    std::vector<std::vector<std::uint32_t>> samples(static_cast<std::size_t>(threads));
    for (auto &v : samples)
        v.resize(static_cast<std::size_t>(rounds) * static_cast<std::size_t>(per_round));
    std::atomic<int> round{-1};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::uint32_t *out = samples[static_cast<std::size_t>(t)].data();
            for (int r = 0; r < rounds; ++r) {
                while (round.load(std::memory_order_acquire) < r)
                    std::this_thread::yield();
                for (int i = 0; i < per_round; ++i) {
                    const Clock::time_point start = Clock::now();
                    logger.log();
                    const Clock::time_point end = Clock::now();
                    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
                    *out++ = static_cast<std::uint32_t>(std::min<std::int64_t>(ns.count(), UINT32_MAX));
                }
                finished.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    const Clock::time_point start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        if (before_round)
            before_round();
        round.store(r, std::memory_order_release);
        while (finished.load(std::memory_order_acquire) < threads * (r + 1))
            std::this_thread::yield();
        if (settle)
            logger.wait_delivered();
    }
    const double seconds = seconds_since(start);
    for (std::thread &w : workers)
        w.join();
    std::vector<std::uint32_t> all;
    all.reserve(samples.size() * samples[0].size());
    for (const auto &v : samples)
        all.insert(all.end(), v.begin(), v.end());
    Cost cost{0, 0, all.size(), logger.lost(), seconds};
    cost.p99_ns = percentile(all, 0.99);
    cost.median_ns = percentile(all, 0.5);
    return cost;
}

// The steady clock's own pair of readings, which every sample includes.
Cost clock_floor() {
    struct Nothing : Logger {
        void log() override {}
        void wait_delivered() override {}
        std::uint64_t lost() override { return 0; }
    } nothing;
    return time_calls(nothing, 1, 1, 200000, false);
}

enum Case { OURS_DROP, OURS_BLOCK, SPDLOG_OVERRUN, SPDLOG_BLOCK, CASES };
const char *const kCaseNames[CASES] = {"ours async DROP", "ours async BLOCK",
                                       "spdlog async overrun_oldest", "spdlog async block"};

std::unique_ptr<Logger> make_logger(int c) {
    switch (c) {
    case OURS_DROP:
        return std::make_unique<Ours>(SYSLOG_DELIVERY_ASYNC, SYSLOG_QUEUE_DROP);
    case OURS_BLOCK:
        return std::make_unique<Ours>(SYSLOG_DELIVERY_ASYNC, SYSLOG_QUEUE_BLOCK);
    case SPDLOG_OVERRUN:
        return std::make_unique<Spdlog>(spdlog::async_overflow_policy::overrun_oldest);
    default:
        return std::make_unique<Spdlog>(spdlog::async_overflow_policy::block);
    }
}

Cost run_case(int c, int threads, bool bursts) {
    std::unique_ptr<Logger> logger = make_logger(c);
    Spdlog *spd = dynamic_cast<Spdlog *>(logger.get());
    // The opening's own messages are out of the way before the timing.
    logger->wait_delivered();
    if (spd)
        spd->expected = env.udp->received();
    const int per_thread = (bursts ? kBurst : kStream) / threads;
    Cost cost = bursts ? time_calls(*logger, threads, kBursts, per_thread, true,
                                    [&] {
                                        if (spd)
                                            spd->expect(static_cast<std::uint64_t>(per_thread) *
                                                        static_cast<std::uint64_t>(threads));
                                    })
                       : time_calls(*logger, threads, 1, per_thread, true);
    return cost;
}

void print_cost_header(const char *title) {
    std::printf("\n%s\n", title);
    std::printf("%-29s %7s %10s %10s %10s %10s %10s\n", "case", "threads", "median ns", "p99 ns",
                "calls", "lost", "vs spdlog");
}

void print_cost(const char *name, int threads, const Cost &c, const Cost *peer) {
    char ratio[32] = "";
    if (peer)
        std::snprintf(ratio, sizeof ratio, "%.2f/%.2f", c.median_ns / peer->median_ns,
                      c.p99_ns / peer->p99_ns);
    std::printf("%-29s %7d %10.0f %10.0f %10llu %10llu %10s\n", name, threads, c.median_ns,
                c.p99_ns, static_cast<unsigned long long>(c.calls),
                static_cast<unsigned long long>(c.lost), ratio);
    std::fflush(stdout);
}

void caller_cost(bool bursts) {
    print_cost_header(bursts ? "Caller's cost, bursts of 4000 messages that fit the queue "
                               "(50 bursts; file + UDP 127.0.0.1)"
                             : "Caller's cost, a stream of 400000 messages that outruns the "
                               "senders (file + UDP 127.0.0.1)");
    for (int threads : kThreadCounts) {
        Cost costs[CASES];
        // Peers first, so that ours print with their ratio.
        for (int c : {SPDLOG_OVERRUN, SPDLOG_BLOCK, OURS_DROP, OURS_BLOCK})
            costs[c] = run_case(c, threads, bursts);
        for (int c = 0; c < CASES; ++c)
            print_cost(kCaseNames[c], threads, costs[c],
                       c == OURS_DROP    ? &costs[SPDLOG_OVERRUN]
                       : c == OURS_BLOCK ? &costs[SPDLOG_BLOCK]
                                         : nullptr);
    }
}

void sync_cost() {
    print_cost_header("Synchronous delivery's cost (file + UDP 127.0.0.1)");
    for (int threads : {1, 8}) {
        Ours ours(SYSLOG_DELIVERY_SYNC, SYSLOG_QUEUE_DROP);
        const Cost c = time_calls(ours, threads, 1, kSyncMessages / threads, false);
        print_cost("ours sync", threads, c, nullptr);
    }
}

// --- messages per second ------------------------------------------------------------

void throughput(const char *name, DrainingReceiver *receiver, const std::string &loghost,
                int policy) {
    open_ours(SYSLOG_DELIVERY_ASYNC, policy, loghost);
    // The opening's announcements are counted by the receiver before the start.
    wait_until([receiver] { return receiver->received() >= 2; }, 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t received_before = receiver->received();
    const syslog_stats before = stats_now();
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThroughputThreads; ++t)
        producers.emplace_back([&go] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            for (int i = 0; i < kThroughputPerThread; ++i)
                syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS);
        });
    const Clock::time_point start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread &p : producers)
        p.join();
    closelog();
    const double closed = seconds_since(start);
    const syslog_stats s = stats_now() - before;
    // Each drop's report is a datagram of its own: the receiver may count
    // more than the callers' messages sent.
    const bool all_counted =
        wait_until([&] { return receiver->received() - received_before >= s.sent; }, 2.0);
    const double seconds = all_counted ? seconds_since(start) : closed;
    const std::uint64_t counted = receiver->received() - received_before;
    std::printf("%-22s %-6s %9llu %9llu %9llu %9llu %9llu %9llu %8.3f %12.0f %s\n", name,
                policy == SYSLOG_QUEUE_BLOCK ? "BLOCK" : "DROP",
                static_cast<unsigned long long>(s.queued), static_cast<unsigned long long>(s.dropped),
                static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.send_failed),
                static_cast<unsigned long long>(s.written), static_cast<unsigned long long>(counted),
                seconds, static_cast<double>(s.sent) / seconds,
                s.queued == s.sent + s.send_failed + s.unconfirmed && s.queued == s.written + s.write_failed &&
                        s.queued + s.dropped ==
                            static_cast<unsigned long long>(kThroughputThreads) * kThroughputPerThread &&
                        counted >= s.sent
                    ? "yes"
                    : "NO");
    std::fflush(stdout);
    trim(env.ours_file);
}

void throughputs() {
    std::printf("\nMessages delivered per second, 8 threads x 100000 messages, then closelog "
                "(file + destination)\n");
    std::printf("%-22s %-6s %9s %9s %9s %9s %9s %9s %8s %12s %s\n", "destination", "policy",
                "queued", "dropped", "sent", "send_fail", "written", "received", "seconds",
                "sent/s", "balanced");
    const std::string udp = "127.0.0.1:" + std::to_string(ntohs(env.udp->port()));
    for (int policy : {SYSLOG_QUEUE_BLOCK, SYSLOG_QUEUE_DROP}) {
        env.udp->set_busy(true);
        throughput("UDP 127.0.0.1", env.udp, udp, policy);
        env.udp->set_busy(false);
        env.local->set_busy(true);
        throughput("local datagram socket", env.local, env.local_path, policy);
        env.local->set_busy(false);
    }
}

}  // namespace

// Arguments name the parts to run (cost, sync, throughput); none: all.
int main(int argc, char **argv) {
    // Before any thread: the namespace holds only the threads made later.
    const std::string why = enter_private_namespaces();
    if (!why.empty()) {
        std::fprintf(stderr, "minisyslog_async_bench: %s\n", why.c_str());
        return 1;
    }
    char dir_template[] = "/tmp/minisyslog-async-bench-XXXXXX";
    if (!mkdtemp(dir_template))
        bench_abort("mkdtemp failed");
    env.dir = dir_template;
    env.ours_file = env.dir + "/ours.log";
    env.spdlog_file = env.dir + "/spdlog.log";
    env.local_path = env.dir + "/local";
    std::string error;
    env.udp = DrainingReceiver::udp_loopback(0, &error);
    if (env.udp)
        env.local = DrainingReceiver::unix_datagram(env.local_path, &error);
    if (!env.local)
        bench_abort(error.c_str());
    env.local->set_busy(false);
    if (syslog_set_queue(kQueueMessages, std::size_t{8} << 20) != 0)
        bench_abort(syslog_last_error());

    const auto wanted = [argc, argv](const char *part) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], part) == 0)
                return true;
        return false;
    };
    const Cost floor = clock_floor();
    std::printf("Steady clock, two readings with nothing between (in every sample): "
                "median %.0f ns, p99 %.0f ns\n",
                floor.median_ns, floor.p99_ns);
    std::printf("lost: ours' drops (stats), spdlog's overruns; vs spdlog: median/p99 against "
                "the same threads' overrun_oldest (DROP) or block (BLOCK)\n");
    if (wanted("cost")) {
        caller_cost(true);
        caller_cost(false);
    }
    if (wanted("sync"))
        sync_cost();
    env.udp->set_busy(false);
    if (wanted("throughput"))
        throughputs();

    delete env.local;
    delete env.udp;
    remove_temp_dir(env.dir);
    return 0;
}
