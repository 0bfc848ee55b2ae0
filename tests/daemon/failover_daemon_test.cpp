// A log host list against two real rsyslogd instances of the test's own:
// relp:// to the first (its RELP input), tcp:// to the second. Messages are
// delivered asynchronously and numbered; the first daemon is killed for
// 5 s and started again on its port while messages keep coming. No number
// is lost (each is in one of the two files), the outage's messages are at
// the second, the switch and the return are reported, and the stats count
// each message once. The 30 s before the first is tried again pass on the
// client's clock (the platform table's), moved on by the test once the
// first is back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "client/destination_list.h"
#include "minisyslog/syslog.h"
#include "support/platform_override.h"
#include "support/posix_net.h"
#include "support/rsyslog_daemon.h"

namespace {

constexpr int OUTAGE_MS = 5000;
constexpr int PACE_MS = 2;

std::atomic<std::int64_t> clock_offset_ms{0};
std::int64_t moved_clock() { return minisyslog_platform_native.clock_ms() + clock_offset_ms.load(); }

syslog_stats stats_now() {
    syslog_stats stats{};
    EXPECT_EQ(syslog_get_stats(&stats), 0);
    return stats;
}

// Until every queued message was taken or lost (at most 10 s).
bool delivery_idle() {
    for (int wait = 0; wait < 1000; ++wait) {
        const syslog_stats stats = stats_now();
        if (stats.sent + stats.send_failed == stats.queued)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The numbers of the messages " nNUMBER" of this process in a daemon's
// file, and whether a report with the text came.
struct arrivals {
    std::set<int> numbers;
    bool reported = false;
};

arrivals read_arrivals(const RsyslogDaemon &daemon, const std::string &report) {
    arrivals found;
    for (const parsed_message &m : of_program(daemon.messages(), "failover", std::to_string(getpid()))) {
        if (m.msg.compare(0, 2, " n") == 0)
            found.numbers.insert(std::atoi(m.msg.c_str() + 2));
        else if (m.msg.find(report) != std::string::npos)
            found.reported = true;
    }
    return found;
}

class FailoverDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (find_rsyslogd().empty())
            FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
        char pattern[] = "/tmp/minisyslog-failover-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        ASSERT_EQ(std::system(("mkdir '" + directory_ + "/first' '" + directory_ + "/second'").c_str()), 0);
        // Direct queues: what a daemon acknowledged is in its file before a
        // kill can take it.
        daemon_inputs first, second;
        first.relp_port = free_loopback_port(true);
        first.extra_config = "main_queue(queue.type=\"Direct\")\n";
        second.tcp_port = free_loopback_port(true);
        second.extra_config = first.extra_config;
        first_.reset(new RsyslogDaemon(directory_ + "/first", first));
        second_.reset(new RsyslogDaemon(directory_ + "/second", second));
        std::string why;
        ASSERT_TRUE(first_->start(why)) << why;
        ASSERT_TRUE(second_->start(why)) << why;
        preferred_ = "relp://127.0.0.1:" + std::to_string(first.relp_port);
        next_ = "tcp://127.0.0.1:" + std::to_string(second.tcp_port);
        clock_offset_ms = 0;
        minisyslog_platform.clock_ms = moved_clock;
        ASSERT_NE(syslog_set_logfile(""), nullptr);
        ASSERT_NE(syslog_set_loghost((preferred_ + "," + next_).c_str()), nullptr) << syslog_last_error();
        ASSERT_EQ(syslog_set_delivery(SYSLOG_DELIVERY_ASYNC), 0);
        ASSERT_EQ(openlog("failover", LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    }

    void TearDown() override {
        closelog();
        syslog_set_delivery(SYSLOG_DELIVERY_SYNC);
        syslog_set_logfile(nullptr);
        first_.reset();
        second_.reset();
        if (!HasFailure())
            std::system(("rm -rf '" + directory_ + "'").c_str());
        else
            std::printf("daemon files kept in %s\n", directory_.c_str());
    }

    PlatformOverride platform_override_;
    std::string directory_, preferred_, next_;
    std::unique_ptr<RsyslogDaemon> first_, second_;
};

TEST_F(FailoverDaemon, AFirstDaemonDownFor5SecondsLosesNothingAndIsTakenBack) {
    const syslog_stats before = stats_now();
    std::atomic<int> logged{0};
    std::atomic<bool> stop{false};
    std::thread logger([&] {
        while (!stop.load()) {
            EXPECT_EQ(syslog(LOG_INFO, "n%d", logged.load()), 0) << syslog_last_error();
            ++logged;
            std::this_thread::sleep_for(std::chrono::milliseconds(PACE_MS));
        }
    });
    while (logged.load() < 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    first_->kill_now();
    const int killed_at = logged.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(OUTAGE_MS));
    std::string why;
    const bool restarted = first_->start(why);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    logger.join();
    ASSERT_TRUE(restarted) << why;
    ASSERT_TRUE(delivery_idle());
    const int before_return = logged.load();
    EXPECT_EQ(stats_now().destination, 2);

    // 30 s later on the client's clock the first is tried again, and answers.
    clock_offset_ms += SYSLOG_PREFERRED_RETRY_MS;
    const int total = before_return + 200;
    for (int i = before_return; i < total; ++i) {
        EXPECT_EQ(syslog(LOG_INFO, "n%d", i), 0) << syslog_last_error();
        std::this_thread::sleep_for(std::chrono::milliseconds(PACE_MS));
    }
    ASSERT_TRUE(delivery_idle());
    const syslog_stats after = stats_now();
    closelog();

    const std::string switched = "Switched to " + next_ + ": " + preferred_ + " failed; ";
    const std::string back = "Back to " + preferred_;
    arrivals at_first, at_second;
    std::size_t missing = 0;
    for (int wait = 0; wait < 200; ++wait) {
        at_first = read_arrivals(*first_, back);
        at_second = read_arrivals(*second_, switched);
        missing = 0;
        for (int i = 0; i < total; ++i)
            missing += !at_first.numbers.count(i) && !at_second.numbers.count(i);
        if (missing == 0 && at_first.reported && at_second.reported)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(missing, 0u) << "of " << total;
    EXPECT_TRUE(at_second.reported) << "no \"" << switched << "\" at the second";
    EXPECT_TRUE(at_first.reported) << "no \"" << back << "\" at the first";
    // From the kill to the return, the second took every message; after
    // the return, the first.
    int outage_elsewhere = 0, after_return_elsewhere = 0;
    for (int i = killed_at; i < before_return; ++i)
        outage_elsewhere += !at_second.numbers.count(i);
    for (int i = before_return; i < total; ++i)
        after_return_elsewhere += !at_first.numbers.count(i);
    EXPECT_EQ(outage_elsewhere, 0) << "of the " << before_return - killed_at << " after the kill";
    EXPECT_EQ(after_return_elsewhere, 0);
    // Each message counted once, none lost; the switch and the return.
    EXPECT_EQ(after.queued - before.queued, static_cast<unsigned long long>(total));
    EXPECT_EQ(after.sent - before.sent, static_cast<unsigned long long>(total));
    EXPECT_EQ(after.send_failed, before.send_failed);
    EXPECT_EQ(after.switches - before.switches, 2u);
    EXPECT_EQ(after.destination, 1);
    std::printf("%d messages: %zu at the first, %zu at the second; %d from the kill to the return\n", total,
                at_first.numbers.size(), at_second.numbers.size(), before_return - killed_at);
}

}  // namespace
