// relp:// against a real rsyslogd with its RELP input, on a port of the
// test's own: 10,000 messages from 4 threads all arrive in the daemon's file,
// and when the daemon is killed mid-run and started again a second later,
// every message still arrives at least once, with fewer duplicates than the
// window, and the stats add up. The daemon's queue is direct, so that what
// it acknowledged is in its file before a kill can take it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/relp.h"
#include "minisyslog/syslog.h"
#include "support/posix_net.h"
#include "support/rsyslog_daemon.h"

namespace {

constexpr int THREADS = 4;
constexpr int PER_THREAD = 2500;

class RelpDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (find_rsyslogd().empty())
            FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
        char pattern[] = "/tmp/minisyslog-relp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        // No log file: a message the daemon did not take fails the call.
        ASSERT_NE(syslog_set_logfile(""), nullptr);
        daemon_inputs inputs;
        inputs.relp_port = free_loopback_port(true);
        inputs.extra_config = "main_queue(queue.type=\"Direct\")\n";
        daemon_.reset(new RsyslogDaemon(directory_, inputs));
        std::string why;
        ASSERT_TRUE(daemon_->start(why)) << why;
        const std::string loghost = "relp://127.0.0.1:" + std::to_string(inputs.relp_port);
        ASSERT_NE(syslog_set_loghost(loghost.c_str()), nullptr) << syslog_last_error();
        ASSERT_EQ(openlog("relp", LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    }

    void TearDown() override {
        closelog();
        syslog_set_logfile(nullptr);
        daemon_.reset();
        if (!HasFailure())
            std::system(("rm -rf '" + directory_ + "'").c_str());
        else
            std::printf("daemon files kept in %s\n", directory_.c_str());
    }

    // Each thread logs its messages, each one again after a failure until
    // it is taken (within 20 s); gives the calls that failed.
    int log_from_threads(const std::function<void(int)> &after_message) {
        std::atomic<int> failures{0}, given_up{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < PER_THREAD; ++i) {
                    const long start = monotonic_ms();
                    while (syslog(LOG_INFO, "t%d m%d", t, i) != 0) {
                        ++failures;
                        if (monotonic_ms() - start > 20000) {
                            ++given_up;
                            break;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    after_message(t * PER_THREAD + i);
                }
            });
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(given_up.load(), 0);
        return failures.load();
    }

    // How often each message arrived, once the last of each thread did.
    std::map<std::string, int> arrivals() {
        const std::string pid = std::to_string(getpid());
        std::map<std::string, int> seen;
        for (int wait = 0; wait < 200; ++wait) {
            seen.clear();
            for (const parsed_message &m : of_program(daemon_->messages(), "relp", pid))
                ++seen[m.msg];
            bool all_last = true;
            for (int t = 0; t < THREADS; ++t)
                all_last = all_last && seen.count(" t" + std::to_string(t) + " m" + std::to_string(PER_THREAD - 1));
            if (all_last)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return seen;
    }

    // Every message at least once; gives the duplicates.
    int expect_every_message(const std::map<std::string, int> &seen) {
        int missing = 0, duplicates = 0;
        for (int t = 0; t < THREADS; ++t)
            for (int i = 0; i < PER_THREAD; ++i) {
                const auto found = seen.find(" t" + std::to_string(t) + " m" + std::to_string(i));
                if (found == seen.end())
                    ++missing;
                else
                    duplicates += found->second - 1;
            }
        EXPECT_EQ(missing, 0);
        return duplicates;
    }

    void expect_stats_add_up() {
        syslog_stats stats;
        ASSERT_EQ(syslog_get_stats(&stats), 0);
        EXPECT_EQ(stats.queued, stats.sent + stats.send_failed);
        EXPECT_GE(stats.sent, static_cast<unsigned long long>(THREADS * PER_THREAD));
        std::printf("queued %llu sent %llu send_failed %llu\n", stats.queued, stats.sent, stats.send_failed);
    }

    std::string directory_;
    std::unique_ptr<RsyslogDaemon> daemon_;
};

TEST_F(RelpDaemon, EveryMessageOfFourThreadsArrives) {
    const int failures = log_from_threads([](int) {});
    EXPECT_EQ(failures, 0);
    const int duplicates = expect_every_message(arrivals());
    EXPECT_EQ(duplicates, 0);
    expect_stats_add_up();
}

TEST_F(RelpDaemon, AKilledDaemonLosesNothingAndDuplicatesFewerThanTheWindow) {
    std::atomic<int> logged{0};
    std::atomic<bool> killed{false};
    std::string restart_error;
    std::atomic<bool> restarted{true};
    std::thread crash;
    const int failures = log_from_threads([&](int) {
        if (++logged == THREADS * PER_THREAD / 3 && !killed.exchange(true))
            crash = std::thread([&] {
                daemon_->kill_now();
                std::this_thread::sleep_for(std::chrono::seconds(1));
                restarted = daemon_->start(restart_error);
            });
    });
    if (crash.joinable())
        crash.join();
    ASSERT_TRUE(killed.load());
    ASSERT_TRUE(restarted.load()) << restart_error;
    EXPECT_GT(failures, 0) << "no call saw the daemon go";
    const int duplicates = expect_every_message(arrivals());
    EXPECT_LT(duplicates, SYSLOG_RELP_WINDOW);
    std::printf("failed calls %d, duplicates %d\n", failures, duplicates);
    EXPECT_EQ(syslog_relp_unacknowledged(), 0);
    expect_stats_add_up();
}

}  // namespace
