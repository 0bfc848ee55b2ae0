// Both deliveries against real sinks: a daemon that stops reading, the
// stats, the idle bounds, fork, exit, closelog and SIGTERM, and no system
// call of the network's under the process lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "minisyslog/syslog.h"
#include "support/client_fixture.h"
#include "support/posix_net.h"

namespace {

const char *delivery_name(int delivery) { return delivery == SYSLOG_DELIVERY_ASYNC ? "async" : "sync"; }

syslog_stats stats_now() {
    syslog_stats stats{};
    EXPECT_EQ(syslog_get_stats(&stats), 0);
    return stats;
}

syslog_stats since(const syslog_stats &before) {
    const syslog_stats now = stats_now();
    return {now.queued - before.queued,   now.dropped - before.dropped,
            now.written - before.written, now.write_failed - before.write_failed,
            now.sent - before.sent,       now.send_failed - before.send_failed,
            now.switches - before.switches, now.destination};
}

// Polls until pred holds, at most timeout_ms of real time.
template <typename Predicate>
bool eventually(Predicate pred, int timeout_ms) {
    const long start = monotonic_ms();
    while (!pred()) {
        if (monotonic_ms() - start > timeout_ms)
            return false;
        usleep(2000);
    }
    return true;
}

class DeliveryTest : public ClientTest, public ::testing::WithParamInterface<int> {
protected:
    // The real clock: these tests measure the bounds themselves.
    void use_real_clock() { minisyslog_platform.clock_ms = minisyslog_platform_native.clock_ms; }

    void open_to(const std::string &loghost) {
        ASSERT_NE(syslog_set_loghost(loghost.c_str()), nullptr) << syslog_last_error();
        ASSERT_EQ(openlog("deliver", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    }
};

// A daemon that accepted the connection and never reads: no call waits
// past its bound synchronously, no call waits on the network at all
// asynchronously, and every message is counted once.
TEST_P(DeliveryTest, StalledReceiverNeverHoldsTheCallersBeyondTheBound) {
    use_real_clock();
    StreamReceiver stalled(4096);
    ASSERT_TRUE(stalled.ok());
    syslog_set_delivery(GetParam());
    open_to("tcp://127.0.0.1:" + std::to_string(platform_ntohs(stalled.port())));
    const syslog_stats before = stats_now();

    constexpr int THREADS = 4;
    std::atomic<long> longest_us{0};
    std::atomic<int> calls{0};
    const long end = monotonic_ms() + 4000;
    std::vector<std::thread> threads;
    const std::string body(1500, 'x');
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            while (monotonic_ms() < end) {
                timespec a{}, b{};
                clock_gettime(CLOCK_MONOTONIC, &a);
                syslog(LOG_INFO, "%s", body.c_str());
                clock_gettime(CLOCK_MONOTONIC, &b);
                const long us = (b.tv_sec - a.tv_sec) * 1000000L + (b.tv_nsec - a.tv_nsec) / 1000;
                long seen = longest_us.load();
                while (us > seen && !longest_us.compare_exchange_weak(seen, us)) {
                }
                calls.fetch_add(1);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    closelog();

    // With room for a machine that other work keeps busy: a call that waited
    // for the calls of other threads, or twice for the network, takes two
    // seconds or more; one that waited on the network at all, a second. The
    // figures themselves are the benchmark's.
    if (GetParam() == SYSLOG_DELIVERY_SYNC)
        EXPECT_LE(longest_us.load(), 1500000L) << "a call waited past its bound";
    else
        EXPECT_LT(longest_us.load(), 500000L) << "a call waited on the network";
    const syslog_stats counts = since(before);
    EXPECT_EQ(counts.queued + counts.dropped, static_cast<unsigned long long>(calls.load()));
    EXPECT_EQ(counts.sent + counts.send_failed, counts.queued);
    EXPECT_EQ(counts.written + counts.write_failed, counts.queued);
}

// Every message counted once per sink, in a table of sinks that work and
// fail.
TEST_P(DeliveryTest, StatsAddUpForEverySinkOutcome) {
    syslog_set_delivery(GetParam());
    open_to("127.0.0.1:" + std::to_string(platform_ntohs(receiver_.port())));
    const syslog_stats before = stats_now();
    for (int i = 0; i < 100; ++i)
        syslog(LOG_INFO, "counted %d", i);
    setlogmask(LOG_ERR);
    syslog(LOG_INFO, "masked: not counted");
    closelog();
    syslog_stats counts = since(before);
    EXPECT_EQ(counts.queued, 100u);
    EXPECT_EQ(counts.written, 100u);
    EXPECT_EQ(counts.sent, 100u);
    EXPECT_EQ(counts.dropped + counts.write_failed + counts.send_failed, 0u);

    // Failing sends: counted as such, and the reports are not counted.
    setlogmask(0xFF);
    open_to("127.0.0.1:" + std::to_string(platform_ntohs(receiver_.port())));
    fail_sends_with(77777);
    const syslog_stats failing = stats_now();
    for (int i = 0; i < 10; ++i)
        syslog(LOG_INFO, "not sent %d", i);
    closelog();
    restore_sends();
    counts = since(failing);
    EXPECT_EQ(counts.queued, 10u);
    EXPECT_EQ(counts.written, 10u);
    EXPECT_EQ(counts.sent + counts.send_failed, 10u);
    EXPECT_GE(counts.send_failed, 1u);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, DeliveryTest,
                         ::testing::Values(SYSLOG_DELIVERY_SYNC, SYSLOG_DELIVERY_ASYNC),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(delivery_name(info.param));
                         });

class AsyncTest : public DeliveryTest {};

// A full queue drops, counts, says so, and the message that finds room
// again is preceded by the count of those dropped.
TEST_F(AsyncTest, FullQueueDropsCountsAndReports) {
    use_real_clock();
    StreamReceiver stalled(4096);
    ASSERT_TRUE(stalled.ok());
    ASSERT_EQ(syslog_set_queue(50, 1 << 20), 0);
    syslog_set_delivery(SYSLOG_DELIVERY_ASYNC);
    open_to("tcp://127.0.0.1:" + std::to_string(platform_ntohs(stalled.port())));
    const syslog_stats before = stats_now();
    int refused = 0;
    for (int i = 0; i < 2000; ++i)
        if (syslog(LOG_INFO, "%d %s", i, std::string(1000, 'y').c_str()) != 0) {
            ++refused;
            EXPECT_STREQ(syslog_last_error(), "Delivery queue full: message dropped");
        }
    closelog();
    const syslog_stats counts = since(before);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(counts.dropped, static_cast<unsigned long long>(refused));
    EXPECT_EQ(counts.queued + counts.dropped, 2000u);
    EXPECT_EQ(counts.sent + counts.send_failed, counts.queued);
    syslog_set_queue(10000, std::size_t{8} << 20);
}

// Synchronously a buffered line is written within a second of its clock,
// with no further call; asynchronously at once when delivery is idle.
TEST_F(AsyncTest, ALineLoggedOnceReachesTheFileWithNoFurtherCall) {
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    ASSERT_EQ(openlog("idle", LOG_NDELAY, LOG_USER), 0);
    ASSERT_EQ(syslog(LOG_INFO, "the only line"), 0);
    usleep(300000);
    EXPECT_EQ(logfile_text().find("the only line"), std::string::npos)
        << "written before its second was over";
    set_clock(CLOCK_START_MS + 1000);
    EXPECT_TRUE(eventually([&] { return logfile_text().find("the only line") != std::string::npos; }, 2000))
        << "not written once its second was over";
    closelog();

    use_real_clock();
    syslog_set_delivery(SYSLOG_DELIVERY_ASYNC);
    ASSERT_EQ(openlog("idle", LOG_NDELAY, LOG_USER), 0);
    const long start = monotonic_ms();
    ASSERT_EQ(syslog(LOG_INFO, "the async line"), 0);
    EXPECT_TRUE(eventually([&] { return logfile_text().find("the async line") != std::string::npos; }, 2000));
    RecordProperty("async_idle_ms", static_cast<int>(monotonic_ms() - start));
    closelog();
}

// A message at the flush level returns once it, and every message of its
// thread before it, is in the file and sent.
TEST_F(AsyncTest, FlushLevelMessageReturnsOnceDelivered) {
    receiver_.enlarge_queue(16 << 20);
    syslog_set_delivery(SYSLOG_DELIVERY_ASYNC);
    open_to("127.0.0.1:" + std::to_string(platform_ntohs(receiver_.port())));
    syslog_set_flush_level(LOG_ERR);
    for (int i = 0; i < 500; ++i)
        syslog(LOG_INFO, "before %d", i);
    ASSERT_EQ(syslog(LOG_ERR, "the flush"), 0) << syslog_last_error();
    const std::string text = logfile_text();
    for (int i = 0; i < 500; i += 99)
        EXPECT_NE(text.find("before " + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_NE(text.find("the flush\n"), std::string::npos);
    const std::vector<std::string> datagrams = receiver_.receive_some(503);
    EXPECT_EQ(datagrams.size(), 503u);  // the two announcements too
    closelog();
}

// Processes of their own: fork, exit and a SIGTERM lose nothing queued.
std::string run_and_read(const std::string &file, int (*body)(const char *file), int term_after_ms) {
    const pid_t child = fork();
    if (child == 0) {
        minisyslog_platform = minisyslog_platform_native;
        std::exit(body(file.c_str()));
    }
    int status = 0;
    if (term_after_ms >= 0) {
        usleep(static_cast<useconds_t>(term_after_ms) * 1000);
        kill(child, SIGTERM);
    }
    waitpid(child, &status, 0);
    return read_file(file);
}

int count_of(const std::string &text, const std::string &what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

void open_file_only(const char *file, int delivery) {
    syslog_set_logfile(file);
    syslog_set_loghost("0.0.0.0");
    syslog_set_delivery(delivery);
    openlog("child", LOG_NDELAY, LOG_USER);
}

TEST_F(AsyncTest, ExitDeliversEverythingQueued) {
    const std::string file = (temp_.path() / "exit.log").string();
    const std::string text = run_and_read(
        file,
        [](const char *path) {
            open_file_only(path, SYSLOG_DELIVERY_ASYNC);
            for (int i = 0; i < 5000; ++i)
                syslog(LOG_INFO, "queued %d.", i);
            return 0;  // exit, with no closelog
        },
        -1);
    for (int i = 0; i < 5000; i += 7)
        ASSERT_EQ(count_of(text, "queued " + std::to_string(i) + "."), 1) << i;
    EXPECT_EQ(count_of(text, "queued "), 5000);
}

TEST_F(AsyncTest, ForkedChildStartsWithAnEmptyQueueAndItsOwnDelivery) {
    const std::string file = (temp_.path() / "fork.log").string();
    const std::string text = run_and_read(
        file,
        [](const char *path) {
            open_file_only(path, SYSLOG_DELIVERY_ASYNC);
            for (int i = 0; i < 2000; ++i)
                syslog(LOG_INFO, "parent %d.", i);
            const pid_t child = fork();
            if (child == 0) {
                for (int i = 0; i < 100; ++i)
                    syslog(LOG_INFO, "child %d.", i);
                closelog();
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            closelog();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        },
        -1);
    EXPECT_EQ(count_of(text, "parent "), 2000) << "the parent's queue twice, or lost";
    EXPECT_EQ(count_of(text, "child "), 100);
}

// As daemons are stopped: SIGTERM's default action never reaches atexit,
// and the lines of 1.5 s before are in the file all the same.
TEST_F(AsyncTest, SigtermAfterAQuietSpellLosesNoLine) {
    for (int delivery : {SYSLOG_DELIVERY_SYNC, SYSLOG_DELIVERY_ASYNC}) {
        SCOPED_TRACE(delivery_name(delivery));
        const std::string file = (temp_.path() / (std::string(delivery_name(delivery)) + ".log")).string();
        static int chosen;
        chosen = delivery;
        const std::string text = run_and_read(
            file,
            [](const char *path) -> int {
                open_file_only(path, chosen);
                for (int i = 0; i < 22; ++i)
                    syslog(LOG_INFO, "daemon line %d.", i);
                for (;;)
                    pause();
            },
            1500);
        EXPECT_EQ(count_of(text, "daemon line "), 22);
    }
}

// The process lock is never held across a look-up, a connect or a send.
thread_local int locks_held = 0;
std::atomic<int> calls_under_lock{0};

void counted_lock() {
    minisyslog_platform_native.lock();
    ++locks_held;
}
void counted_unlock() {
    --locks_held;
    minisyslog_platform_native.unlock();
}
void check_unlocked() {
    if (locks_held != 0)
        calls_under_lock.fetch_add(1);
}

TEST_P(DeliveryTest, NoLookupConnectOrSendUnderTheProcessLock) {
    minisyslog_platform.lock = counted_lock;
    minisyslog_platform.unlock = counted_unlock;
    minisyslog_platform.send_datagram = [](platform_socket s, const void *d, int n, std::uint32_t a, std::uint16_t p) {
        check_unlocked();
        return minisyslog_platform_native.send_datagram(s, d, n, a, p);
    };
    minisyslog_platform.send_connected = [](platform_socket s, const void *d, int n, int t) {
        check_unlocked();
        return minisyslog_platform_native.send_connected(s, d, n, t);
    };
    minisyslog_platform.connect_socket = [](platform_socket s, const platform_address *to, int t) {
        check_unlocked();
        return minisyslog_platform_native.connect_socket(s, to, t);
    };
    minisyslog_platform.host_address = [](const char *name, std::uint32_t *a) {
        check_unlocked();
        return minisyslog_platform_native.host_address(name, a);
    };
    minisyslog_platform.ipv6_address = [](const char *name, unsigned char a[16]) {
        check_unlocked();
        return minisyslog_platform_native.ipv6_address(name, a);
    };
    minisyslog_platform.arp_request = [](std::uint32_t a, unsigned char h[6]) {
        check_unlocked();
        return minisyslog_platform_native.arp_request(a, h);
    };
    StreamReceiver tcp(1 << 20);
    ASSERT_TRUE(tcp.ok());
    syslog_set_delivery(GetParam());
    for (const std::string &loghost :
         {"127.0.0.1:" + std::to_string(platform_ntohs(receiver_.port())), std::string("localhost"),
          "tcp://127.0.0.1:" + std::to_string(platform_ntohs(tcp.port())), std::string("[::1]:9")}) {
        SCOPED_TRACE(loghost);
        ASSERT_NE(syslog_set_loghost(loghost.c_str()), nullptr);
        openlog("locks", LOG_NDELAY, LOG_USER);
        for (int i = 0; i < 20; ++i)
            syslog(LOG_INFO, "message %d", i);
        closelog();
        // The first message opens the log itself.
        for (int i = 0; i < 20; ++i)
            syslog(LOG_INFO, "message %d", i);
        closelog();
    }
    EXPECT_EQ(calls_under_lock.load(), 0);
}

}  // namespace
