// The asynchronous delivery through an outage: a real listener on TCP and
// on a local stream socket goes away for 3 s while 5,000 messages are
// logged from one thread, and comes back at the same address. The queue
// holds them (up to its bound; beyond it the policy drops and counts), each
// line is written to the file once, at once, and the messages arrive in
// order once a connect again succeeds; the counts add up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "minisyslog/syslog.h"
#include "support/client_fixture.h"
#include "support/posix_net.h"

namespace {

constexpr int LOGGED = 5000;
constexpr long OUTAGE_MS = 3000;

struct outage_case {
    const char *name;
    bool local;           // a local stream socket, else TCP
    std::size_t messages; // the queue's bound
    int expected;         // messages that arrive: the first ones, in order
};

const outage_case CASES[] = {
    {"tcp", false, 10000, LOGGED},
    {"local_stream", true, 10000, LOGGED},
    {"tcp_queue_1000", false, 1000, 1000},
    {"local_stream_queue_1000", true, 1000, 1000},
};

syslog_stats stats_now() {
    syslog_stats stats{};
    EXPECT_EQ(syslog_get_stats(&stats), 0);
    return stats;
}

// The number in a frame of "... outage N", or -1.
int number_of(const std::string &frame) {
    const std::size_t at = frame.rfind(" outage ");
    return at == std::string::npos ? -1 : std::atoi(frame.c_str() + at + 8);
}

class OutageTest : public ClientTest, public ::testing::WithParamInterface<outage_case> {
protected:
    std::unique_ptr<StreamReceiver> listen_again(std::uint16_t port) const {
        if (GetParam().local)
            return std::unique_ptr<StreamReceiver>(new StreamReceiver(path_));
        return std::unique_ptr<StreamReceiver>(new StreamReceiver(0, 4, port));
    }

    std::string path_ = (temp_.path() / "stream.sock").string();
};

TEST_P(OutageTest, QueuedMessagesArriveInOrderOnceTheListenerReturns) {
    const outage_case &c = GetParam();
    minisyslog_platform.clock_ms = minisyslog_platform_native.clock_ms;
    ASSERT_EQ(syslog_set_queue(c.messages, std::size_t{8} << 20), 0);
    syslog_set_delivery(SYSLOG_DELIVERY_ASYNC);
    // The report of an earlier row's drops goes out with the next message:
    // to the file alone, before this row's count.
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    ASSERT_EQ(syslog(LOG_INFO, "the reports before"), 0);
    closelog();
    std::unique_ptr<StreamReceiver> receiver = listen_again(0);
    ASSERT_TRUE(receiver->ok());
    const std::uint16_t port = receiver->port();
    const std::string loghost =
        c.local ? path_ : "tcp://127.0.0.1:" + std::to_string(platform_ntohs(port));
    ASSERT_NE(syslog_set_loghost(loghost.c_str()), nullptr) << syslog_last_error();
    ASSERT_EQ(openlog("outage", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    // The announcements, which nothing counts, come first.
    EXPECT_EQ(receiver->frames(2, 2000).size(), 2u);
    const syslog_stats before = stats_now();

    receiver.reset();
    const long down = monotonic_ms();
    int refused = 0;
    for (int i = 0; i < LOGGED; ++i)
        refused += syslog(LOG_INFO, "outage %d", i) != 0;
    EXPECT_LT(monotonic_ms() - down, OUTAGE_MS) << "logging took longer than the outage";
    usleep(static_cast<useconds_t>(OUTAGE_MS - (monotonic_ms() - down)) * 1000);
    // Every line is in the file already, each once, while nothing listens.
    const std::string file = flushed_logfile_text();
    for (int i : {0, c.expected - 1})
        EXPECT_NE(file.find("outage " + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_EQ(file.find("outage " + std::to_string(c.expected) + "\n"), std::string::npos);

    receiver = listen_again(port);
    ASSERT_TRUE(receiver->ok());
    // The messages and the report of the connection made again.
    const std::vector<std::string> frames = receiver->frames(static_cast<std::size_t>(c.expected) + 1, 5000);
    std::vector<int> arrived;
    for (const std::string &frame : frames)
        if (number_of(frame) >= 0)
            arrived.push_back(number_of(frame));
    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(c.expected));
    for (int i = 0; i < c.expected; ++i)
        ASSERT_EQ(arrived[static_cast<std::size_t>(i)], i) << "out of order";
    closelog();

    const syslog_stats after = stats_now();
    const unsigned long long queued = after.queued - before.queued, dropped = after.dropped - before.dropped,
                             sent = after.sent - before.sent, failed = after.send_failed - before.send_failed,
                             unconfirmed = after.unconfirmed - before.unconfirmed;
    EXPECT_EQ(queued, static_cast<unsigned long long>(c.expected));
    EXPECT_EQ(dropped, static_cast<unsigned long long>(LOGGED - c.expected));
    EXPECT_EQ(refused, LOGGED - c.expected);
    EXPECT_EQ(queued, sent + failed + unconfirmed);
    EXPECT_EQ(sent, queued) << "failed " << failed << ", unconfirmed " << unconfirmed;
    EXPECT_EQ(after.written - before.written, queued) << "a line written twice, or not";
    std::printf("%s: queued %llu dropped %llu sent %llu send_failed %llu unconfirmed %llu\n", c.name,
                queued, dropped, sent, failed, unconfirmed);
    syslog_set_queue(10000, std::size_t{8} << 20);
}

INSTANTIATE_TEST_SUITE_P(Outages, OutageTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<outage_case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
