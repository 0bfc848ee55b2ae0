// Many threads calling the client and the printer at once: every line and
// every datagram whole, every message there exactly once, one opening.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "minisyslog/printk.h"
#include "support/client_fixture.h"

namespace {

constexpr int THREADS = 8;
constexpr int MESSAGES = 20000;  // per thread
const char IDENT[] = "threads";
const char STARTED_HEAD[] = "syslog client at ";
const char STARTED_TAIL[] = " started.";
const char LOGGING[] = "Logging to host 127.0.0.1 (127.0.0.1)";

// Runs body(index) on `count` threads that start together.
template <typename Body>
void on_threads(int count, const Body &body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int index = 0; index < count; ++index)
        threads.emplace_back([&go, &body, index] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            body(index);
        });
    go.store(true, std::memory_order_release);
    for (std::thread &thread : threads)
        thread.join();
}

// Each message also carries the texts that the engine makes in buffers of
// its own (an address, a code's text, errno's text), which differ from
// thread to thread: a buffer shared between threads shows as another
// thread's text.
#define MESSAGE_FORMAT "thread %d message %d %I %S %m"

std::uint32_t thread_address(int thread) {
    return platform_htonl(0x0A000000u + static_cast<std::uint32_t>(thread));
}

int thread_errno(int thread) { return 1 + thread % 30; }

void log_messages(int thread, int messages) {
    for (int n = 0; n < messages; ++n) {
        errno = thread_errno(thread);
        syslog(LOG_INFO, MESSAGE_FORMAT, thread, n, thread_address(thread), thread + 1);
    }
}

// What follows "thread T message N" in each of thread T's messages.
std::vector<std::string> message_tails(int threads) {
    std::vector<std::string> tails;
    for (int thread = 0; thread < threads; ++thread) {
        char text[512];
        errno = thread_errno(thread);
        printk_snprintf(text, sizeof text, " %I %S %m", thread_address(thread), thread + 1);
        tails.push_back(text);
    }
    return tails;
}

bool is_started(const std::string &body) {
    const std::string head = STARTED_HEAD, tail = STARTED_TAIL;
    return body.size() > head.size() + tail.size() && body.compare(0, head.size(), head) == 0 &&
           body.compare(body.size() - tail.size(), tail.size(), tail) == 0;
}

// What one sink got: each message "thread T message N" counted, the
// openings and their announcements, and whatever was neither.
class Tally {
public:
    // tails: what follows "thread T message N" in thread T's messages.
    Tally(int threads, int messages, std::vector<std::string> tails)
        : threads_(threads), messages_(messages), tails_(std::move(tails)),
          seen_(static_cast<std::size_t>(threads) * static_cast<std::size_t>(messages)),
          last_(static_cast<std::size_t>(threads), -1) {}

    void count(const std::string &body) {
        if (is_started(body)) {
            ++started;
        } else if (body == LOGGING) {
            ++logging;
        } else {
            int thread = -1, n = -1, end = 0;
            if (std::sscanf(body.c_str(), "thread %d message %d%n", &thread, &n, &end) == 2 &&
                thread >= 0 && thread < threads_ && n >= 0 && n < messages_ &&
                body.compare(static_cast<std::size_t>(end), std::string::npos,
                             tails_[static_cast<std::size_t>(thread)]) == 0)
            {
                ++seen_[static_cast<std::size_t>(thread) * messages_ + n];
                // A thread's messages keep their order.
                int &last = last_[static_cast<std::size_t>(thread)];
                out_of_order += n < last;
                last = n;
            }
            else
                malformed(body);
        }
    }

    void malformed(const std::string &text) {
        if (++malformed_count <= 3)
            malformed_examples += "\n  \"" + text + "\"";
    }

    // "" when every message came exactly once, but for at most
    // may_be_missing of them that never arrived; else what did not.
    std::string faults(long may_be_missing = 0) const {
        int missing = 0, repeated = 0;
        std::string first;
        for (std::size_t i = 0; i < seen_.size(); ++i) {
            if (seen_[i] == 1)
                continue;
            if (seen_[i] == 0)
                ++missing;
            else
                ++repeated;
            if (first.empty())
                first = "thread " + std::to_string(i / messages_) + " message " +
                        std::to_string(i % messages_) + " came " + std::to_string(seen_[i]) +
                        " times";
        }
        std::string text;
        if (missing > may_be_missing || repeated)
            text += std::to_string(missing) + " missing, " + std::to_string(repeated) +
                    " repeated (first: " + first + ")";
        if (malformed_count)
            text += " " + std::to_string(malformed_count) + " malformed:" + malformed_examples;
        if (out_of_order)
            text += " " + std::to_string(out_of_order) + " out of their thread's order";
        return text;
    }

    int openings = 0, started = 0, logging = 0;
    int out_of_order = 0;

private:
    int threads_, messages_;
    std::vector<std::string> tails_;
    std::vector<int> seen_;
    std::vector<int> last_;
    int malformed_count = 0;
    std::string malformed_examples;
};

// "threads[1234]: ", what follows the time stamp in every line.
std::string line_head() { return std::string(IDENT) + "[" + std::to_string(minisyslog_platform.process_id()) + "]: "; }

// Every line of the file is "< 14>", the time stamp, a blank, the head and
// a body. An opening is its empty line right before its two announcements.
Tally tally_file(const std::string &text, int threads, int messages) {
    Tally tally(threads, messages, message_tails(threads));
    const std::string head = line_head();
    const std::vector<std::string> lines = split_lines(text);
    std::vector<std::string> bodies;
    for (const std::string &line : lines) {
        if (line.empty()) {
            ++tally.openings;
            bodies.push_back("");
        } else if (line.compare(0, 5, "< 14>") == 0 && is_stamp_at(line, 5) &&
                   line.compare(5 + STAMP_LENGTH, 1 + head.size(), " " + head) == 0) {
            bodies.push_back(line.substr(5 + STAMP_LENGTH + 1 + head.size()));
        } else {
            tally.malformed(line);
            bodies.push_back("?");
        }
    }
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (bodies[i].empty()) {
            if (i + 2 >= bodies.size() || !is_started(bodies[i + 1]) || bodies[i + 2] != LOGGING)
                tally.malformed("an opening without its two announcements after it");
        } else if (bodies[i] != "?") {
            tally.count(bodies[i]);
        }
    }
    if (text.empty() || text.back() != '\n')
        tally.malformed("a file that does not end with a newline");
    return tally;
}

// Every datagram is "<14>", the head, a body and a newline.
Tally tally_datagrams(const std::vector<std::string> &datagrams, int threads, int messages) {
    Tally tally(threads, messages, message_tails(threads));
    const std::string head = "<14>" + line_head();
    for (const std::string &datagram : datagrams) {
        if (datagram.compare(0, head.size(), head) == 0 && datagram.size() > head.size() &&
            datagram.back() == '\n')
            tally.count(datagram.substr(head.size(), datagram.size() - head.size() - 1));
        else
            tally.malformed(datagram);
    }
    return tally;
}

// Datagrams that queue while the test's threads have the processor; the
// receiver's own thread drains them meanwhile.
constexpr int RECEIVE_QUEUE_BYTES = 64 << 20;

class ThreadTest : public ClientTest {
protected:
    // The receiver's thread takes datagrams from now until drained().
    void start_draining() {
        ASSERT_TRUE(receiver_.ok()) << receiver_.error();
        queue_bytes_ = receiver_.enlarge_queue(RECEIVE_QUEUE_BYTES);
        drain_ = std::make_unique<ReceiverDrain>(receiver_);
    }

    const std::vector<std::string> &drained() { return drain_->finish(); }

    int queue_bytes_ = 0;

private:
    std::unique_ptr<ReceiverDrain> drain_;
};

// The log opened before the threads (LOG_NDELAY), or by their first
// messages, which race for the opening; each delivery.
class ThreadOpeningTest : public ThreadTest,
                          public ::testing::WithParamInterface<std::tuple<int, int>> {};

// Asynchronously more: a hundred thousand each, but fewer under the
// thread checker and Wine, which are slow.
#if defined(__SANITIZE_THREAD__) || defined(_WIN32)
constexpr int ASYNC_MESSAGES = 20000;
#else
constexpr int ASYNC_MESSAGES = 100000;
#endif

TEST_P(ThreadOpeningTest, EveryMessageWholeAndOnceAfterOneOpening) {
    const int opening = std::get<0>(GetParam());
    const int delivery = std::get<1>(GetParam());
    const int messages = delivery == SYSLOG_DELIVERY_ASYNC ? ASYNC_MESSAGES : MESSAGES;
    start_draining();
    // Every message: the callers wait for room rather than drop.
    syslog_set_delivery(delivery);
    syslog_set_queue_policy(SYSLOG_QUEUE_BLOCK);
    ASSERT_EQ(openlog(IDENT, LOG_PID | opening, LOG_USER), 0) << syslog_last_error();
    syslog_stats before{};
    syslog_get_stats(&before);

    on_threads(THREADS, [messages](int thread) { log_messages(thread, messages); });
    closelog();
    syslog_stats after{};
    syslog_get_stats(&after);
    const unsigned long long all = static_cast<unsigned long long>(THREADS) * messages;
    EXPECT_EQ(after.queued - before.queued, all);
    EXPECT_EQ(after.written - before.written, all);
    EXPECT_EQ(after.sent - before.sent, all);

    const Tally file = tally_file(logfile_text(), THREADS, messages);
    EXPECT_EQ(file.faults(), "");
    EXPECT_EQ(file.openings, 1);
    EXPECT_EQ(file.started, 1);
    EXPECT_EQ(file.logging, 1);

    // The library sent every one (the stats say so); a receiver on a busy
    // machine may still be too slow for them, and the system says how many
    // it dropped: every other one came once, in its thread's order.
    const std::vector<std::string> &datagrams = drained();
    const long dropped = udp_receive_drops(receiver_.port());
    const Tally sent = tally_datagrams(datagrams, THREADS, messages);
    EXPECT_EQ(sent.faults(dropped), "") << "receive queue of " << queue_bytes_ << " bytes";
    if (dropped == 0) {
        EXPECT_EQ(sent.started, 1);
        EXPECT_EQ(sent.logging, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Openings, ThreadOpeningTest,
    ::testing::Combine(::testing::Values(LOG_NDELAY, 0),
                       ::testing::Values(SYSLOG_DELIVERY_SYNC, SYSLOG_DELIVERY_ASYNC)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
        return std::string(std::get<0>(info.param) == LOG_NDELAY ? "OpenedBeforeTheThreads"
                                                                  : "OpenedByTheirFirstMessages") +
               (std::get<1>(info.param) == SYSLOG_DELIVERY_ASYNC ? "Async" : "Sync");
    });

// A closelog while others log waits for the senders on its socket, and the
// next message opens the log again: nothing that was logged is lost.
TEST_F(ThreadTest, CloselogWhileThreadsLogLosesNothing) {
    constexpr int loggers = 4, messages = 5000;
    std::atomic<int> running{loggers};
    std::atomic<int> closings{0};
    start_draining();
    ASSERT_EQ(openlog(IDENT, LOG_PID, LOG_USER), 0);
    on_threads(loggers + 1, [&](int thread) {
        if (thread == loggers) {
            while (running.load() > 0) {
                closelog();
                closings.fetch_add(1);
                minisyslog_platform.sleep_ms(5);
            }
            return;
        }
        log_messages(thread, messages);
        running.fetch_sub(1);
    });
    closelog();

    const Tally file = tally_file(logfile_text(), loggers, messages);
    EXPECT_EQ(file.faults(), "");
    EXPECT_GE(file.openings, 1);
    EXPECT_LE(file.openings, closings.load() + 1);
    EXPECT_EQ(file.started, file.openings);
    EXPECT_EQ(file.logging, file.openings);

    const std::vector<std::string> &datagrams = drained();
    const Tally sent = tally_datagrams(datagrams, loggers, messages);
    EXPECT_EQ(sent.faults(udp_receive_drops(receiver_.port())), "") << "receive queue of " << queue_bytes_ << " bytes";
    EXPECT_EQ(sent.started, file.openings);
    EXPECT_EQ(sent.logging, file.openings);
}

// The printer's one buffer, shared by every thread: each message is written
// whole, by one write, and none is lost.
TEST(PrinterThreads, EveryMessageWholeAndOnce) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "printer.txt";
    std::FILE *stream = std::fopen(path.string().c_str(), "w");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(printk_init(256, stream), 1);
    on_threads(THREADS, [](int thread) {
        for (int n = 0; n < MESSAGES; ++n) {
            errno = thread_errno(thread);
            printk(MESSAGE_FORMAT "\n", thread, n, thread_address(thread), thread + 1);
        }
    });
    printk_exit();  // closes the stream, which is the printer's

    Tally tally(THREADS, MESSAGES, message_tails(THREADS));
    for (const std::string &line : split_lines(read_file(path)))
        tally.count(line);
    EXPECT_EQ(tally.faults(), "");
}

}  // namespace
