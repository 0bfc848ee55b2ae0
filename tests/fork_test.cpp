// A child made by fork while another thread of the parent is logging can log
// at once: it finds the lock free, no sender on its socket and its own id.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/client_fixture.h"
#include "support/posix_net.h"

namespace {

constexpr int CHILDREN = 20;
// Generous: a child logs one message and leaves.
constexpr int CHILD_BOUND_MS = 10000;

int log_in_child(void *result) {
    const int id = minisyslog_platform.process_id();
    *static_cast<int *>(result) = id;
    const int logged = syslog(LOG_INFO, "from child %d", id);
    closelog();  // the child leaves with _exit: the file is flushed here
    return logged == 0 ? 0 : 1;
}

using ForkTest = ClientTest;

TEST_F(ForkTest, AChildLogsAtOnceWhileAThreadOfTheParentLogs) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    receiver_.enlarge_queue(64 << 20);
    ReceiverDrain drain(receiver_);
    ASSERT_EQ(openlog("fork", LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();

    std::atomic<bool> stop{false};
    std::atomic<long> logged{0};
    std::thread parent_thread([&] {
        while (!stop.load()) {
            syslog(LOG_INFO, "from the parent's thread");
            logged.fetch_add(1);
        }
    });
    std::vector<int> children;
    for (int i = 0; i < CHILDREN; ++i) {
        // Forked while the thread is somewhere in the middle of a message.
        const long before = logged.load();
        while (logged.load() < before + 20)
            std::this_thread::yield();
        int child = 0;
        const long start = monotonic_ms();
        EXPECT_EQ(run_in_child(log_in_child, &child, sizeof child, CHILD_BOUND_MS), 0)
            << "child " << i << " failed to log, or was stopped after " << CHILD_BOUND_MS << " ms";
        EXPECT_LT(monotonic_ms() - start, CHILD_BOUND_MS);
        children.push_back(child);
    }
    stop.store(true);
    parent_thread.join();
    closelog();

    const std::vector<std::string> &datagrams = drain.finish();
    const int parent = minisyslog_platform.process_id();
    for (int child : children) {
        EXPECT_NE(child, parent);
        const std::string expected = "<14>fork[" + std::to_string(child) + "]: from child " +
                                     std::to_string(child) + "\n";
        EXPECT_NE(std::find(datagrams.begin(), datagrams.end(), expected), datagrams.end())
            << expected;
    }
}

}  // namespace
