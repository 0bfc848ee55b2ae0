// relp:// against a real rsyslogd with its RELP input, on a port of the
// test's own: 10,000 messages from 4 threads all arrive in the daemon's file;
// and in both deliveries, while the daemon is killed twice mid-run and each
// time started again a second later, every message still arrives at least
// once (asynchronous delivery: every one that was not counted lost), with
// fewer duplicates than the window, and the stats add up. The daemon's queue
// is direct, so that what it acknowledged is in its file before a kill can
// take it.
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
#include <utility>
#include <vector>

#include "client/relp.h"
#include "minisyslog/syslog.h"
#include "support/posix_net.h"
#include "support/rsyslog_daemon.h"

namespace {

constexpr int THREADS = 4;
constexpr int PER_THREAD = 2500;
constexpr int KILLS = 2;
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
        loghost_ = "relp://127.0.0.1:" + std::to_string(inputs.relp_port);
        open_log();
    }

    void open_log() {
        ASSERT_NE(syslog_set_loghost(loghost_.c_str()), nullptr) << syslog_last_error();
        ASSERT_EQ(openlog("relp", LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    }

    void TearDown() override {
        closelog();
        syslog_set_delivery(SYSLOG_DELIVERY_SYNC);
        syslog_set_queue_policy(SYSLOG_QUEUE_DROP);
        syslog_set_logfile(nullptr);
        daemon_.reset();
        if (!HasFailure())
            std::system(("rm -rf '" + directory_ + "'").c_str());
        else
            std::printf("daemon files kept in %s\n", directory_.c_str());
    }

    // Each thread logs per_thread messages "TAG tT mI", the next one no
    // sooner than pace_us after the one before, each again after a failed
    // call until it is taken (within 20 s); logged counts those taken. Gives
    // the calls that failed.
    int log_from_threads(const std::string &tag, int per_thread, int pace_us = 0,
                         std::atomic<long> *logged = nullptr) {
        std::atomic<int> failures{0}, given_up{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                const auto begun = std::chrono::steady_clock::now();
                for (int i = 0; i < per_thread; ++i) {
                    std::this_thread::sleep_until(begun + std::chrono::microseconds(static_cast<long>(pace_us) * i));
                    const long start = monotonic_ms();
                    while (syslog(LOG_INFO, "%s t%d m%d", tag.c_str(), t, i) != 0) {
                        ++failures;
                        if (monotonic_ms() - start > 20000) {
                            ++given_up;
                            break;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    if (logged)
                        ++*logged;
                }
            });
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(given_up.load(), 0);
        return failures.load();
    }

    static std::string text_of(const std::string &tag, int t, int i) {
        return " " + tag + " t" + std::to_string(t) + " m" + std::to_string(i);
    }

    // How often each message of tag arrived, once the last of each thread
    // did (or 10 s passed).
    std::map<std::string, int> arrivals(const std::string &tag, int per_thread) {
        const std::string pid = std::to_string(getpid());
        std::map<std::string, int> seen;
        for (int wait = 0; wait < 200; ++wait) {
            seen.clear();
            for (const parsed_message &m : of_program(daemon_->messages(), "relp", pid))
                ++seen[m.msg];
            bool all_last = true;
            for (int t = 0; t < THREADS; ++t)
                all_last = all_last && seen.count(text_of(tag, t, per_thread - 1));
            if (all_last)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return seen;
    }

    // Gives the messages of tag missing and the duplicates.
    static std::pair<int, int> missing_and_duplicates(const std::map<std::string, int> &seen,
                                                      const std::string &tag, int per_thread) {
        int missing = 0, duplicates = 0;
        for (int t = 0; t < THREADS; ++t)
            for (int i = 0; i < per_thread; ++i) {
                const auto found = seen.find(text_of(tag, t, i));
                if (found == seen.end())
                    ++missing;
                else
                    duplicates += found->second - 1;
            }
        return {missing, duplicates};
    }

    static syslog_stats stats_now() {
        syslog_stats stats{};
        EXPECT_EQ(syslog_get_stats(&stats), 0);
        return stats;
    }

    std::string loghost_;
    std::string directory_;
    std::unique_ptr<RsyslogDaemon> daemon_;
};

TEST_F(RelpDaemon, EveryMessageOfFourThreadsArrives) {
    const syslog_stats before = stats_now();
    EXPECT_EQ(log_from_threads("all", PER_THREAD), 0);
    const std::pair<int, int> found = missing_and_duplicates(arrivals("all", PER_THREAD), "all", PER_THREAD);
    EXPECT_EQ(found.first, 0);
    EXPECT_EQ(found.second, 0);
    const syslog_stats after = stats_now();
    EXPECT_EQ(after.queued - before.queued, static_cast<unsigned long long>(THREADS * PER_THREAD));
    EXPECT_EQ(after.sent - before.sent, static_cast<unsigned long long>(THREADS * PER_THREAD));
    EXPECT_EQ(after.send_failed, before.send_failed);
}

struct kill_row {
    const char *name;
    int delivery;
    int per_thread;
    int pace_us;  // each thread's least time between two messages
};

// Asynchronous delivery at full size, the callers waiting for room in the
// queue (SYSLOG_QUEUE_BLOCK) and logging at most 20,000 messages a second
// together, so that the run outlasts both kills and their restarts. A
// synchronous call waits for its answer anyway.
const kill_row kill_rows[] = {
    {"asynchronous", SYSLOG_DELIVERY_ASYNC, 25000, 200},
    {"synchronous", SYSLOG_DELIVERY_SYNC, 2500, 0},
};

TEST_F(RelpDaemon, TwoKillsOfTheDaemonLoseNothingUncountedAndDuplicateFewerThanTheWindow) {
    for (const kill_row &row : kill_rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = row.delivery == SYSLOG_DELIVERY_ASYNC ? "async" : "sync";
        const long total = static_cast<long>(THREADS) * row.per_thread;
        closelog();
        ASSERT_GE(syslog_set_delivery(row.delivery), 0);
        ASSERT_GE(syslog_set_queue_policy(SYSLOG_QUEUE_BLOCK), 0);
        open_log();
        const syslog_stats before = stats_now();
        const long started = monotonic_ms();

        // Killed once a third and once two thirds of the messages were
        // logged, each time started again a second later.
        std::atomic<long> logged{0};
        std::atomic<int> killed{0};
        std::atomic<bool> stop{false};
        std::string restart_error;
        std::atomic<bool> restarted{true};
        std::thread crash([&] {
            for (int k = 1; k <= KILLS && restarted.load(); ++k) {
                while (!stop.load() && logged.load() < total * k / (KILLS + 1))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (stop.load())
                    return;
                daemon_->kill_now();
                ++killed;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                restarted = daemon_->start(restart_error);
            }
        });
        const int failures = log_from_threads(tag, row.per_thread, row.pace_us, &logged);
        // What waits in the queue goes out at RELP's pace, one answer at a
        // time, before closelog, whose bound of a second would cut it short;
        // the counts are final then.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (syslog_stats now = stats_now();
             now.queued - before.queued > (now.sent - before.sent) + (now.send_failed - before.send_failed) &&
             std::chrono::steady_clock::now() < settled;
             now = stats_now())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        closelog();
        stop.store(true);
        crash.join();
        ASSERT_TRUE(restarted.load()) << restart_error;
        EXPECT_EQ(killed.load(), KILLS);
        const long took = monotonic_ms() - started;

        const syslog_stats after = stats_now();
        const unsigned long long queued = after.queued - before.queued, sent = after.sent - before.sent,
                                 failed = after.send_failed - before.send_failed,
                                 dropped = after.dropped - before.dropped;
        EXPECT_EQ(queued, sent + failed);
        // A synchronous call that failed was queued and counted lost; an
        // asynchronous one found no room within the second, and was dropped.
        if (row.delivery == SYSLOG_DELIVERY_SYNC) {
            EXPECT_EQ(queued, static_cast<unsigned long long>(total + failures));
        } else {
            EXPECT_EQ(queued, static_cast<unsigned long long>(total));
            EXPECT_EQ(dropped, static_cast<unsigned long long>(failures));
        }
        if (row.delivery == SYSLOG_DELIVERY_SYNC) {
            EXPECT_GT(failed, 0u) << "no message saw the daemon go";
        }
        const std::pair<int, int> found =
            missing_and_duplicates(arrivals(tag, row.per_thread), tag, row.per_thread);
        // A failed synchronous call was tried again; asynchronously what
        // went unanswered waits in the window, and what found no session
        // waits in the queue: every message arrived.
        EXPECT_EQ(found.first, 0);
        // The message that waited for its answer at a kill counts as failed
        // and goes again from the window: at most one a kill.
        if (row.delivery == SYSLOG_DELIVERY_ASYNC) {
            EXPECT_LE(failed, static_cast<unsigned long long>(KILLS));
        }
        EXPECT_LT(found.second, SYSLOG_RELP_WINDOW);
        std::printf("%s: %ld messages in %ld ms; failed calls %d, queued %llu sent %llu send_failed %llu "
                    "dropped %llu, missing %d, duplicates %d\n",
                    row.name, total, took, failures, queued, sent, failed, dropped, found.first, found.second);
    }
}

}  // namespace
