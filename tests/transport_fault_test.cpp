// The transports when their far end fails for real: no TCP listener at the
// opening, a TCP receiver that stops reading, no local socket at the path,
// a local receiver that is full, and a UDP port that refuses. Every socket
// is real; the receivers are this process's own. Also: frames of many
// threads on one stream stay whole, and a local stream gets frames too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/client_fixture.h"
#include "support/posix_net.h"

namespace {

class TransportFault : public ClientTest {
protected:
    // Opens the log to loghost; the result of the opening.
    int open_to(const std::string &loghost) {
        EXPECT_NE(syslog_set_loghost(loghost.c_str()), nullptr) << syslog_last_error();
        return openlog("fault", LOG_NDELAY, LOG_USER);
    }

    std::string socket_path(const char *name) const { return (temp_.path() / name).string(); }
};

// Logs until a call fails or count calls were made; gives the index of the
// failing call (count when none failed) and the longest call in ms.
struct until_failure {
    int failed_at;
    long longest_ms;
    std::string error;
};

until_failure log_until_failure(int count, const std::string &body) {
    until_failure outcome{count, 0, ""};
    for (int i = 0; i < count; ++i) {
        const long before = monotonic_ms();
        const int result = syslog(LOG_INFO, "%d %s", i, body.c_str());
        outcome.longest_ms = std::max(outcome.longest_ms, monotonic_ms() - before);
        if (result != 0) {
            outcome.failed_at = i;
            outcome.error = syslog_last_error();
            break;
        }
    }
    return outcome;
}

TEST_F(TransportFault, TcpWithoutListenerFailsAtTheOpeningWithTheReason) {
    const std::string loghost = "tcp://127.0.0.1:" + std::to_string(free_loopback_port(true));
    const long before = monotonic_ms();
    EXPECT_EQ(open_to(loghost), -1);
    EXPECT_LT(monotonic_ms() - before, 3000);
    EXPECT_STREQ(syslog_last_error(), "connect() failed; Connection refused");
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    // The file still carries the log.
    EXPECT_EQ(syslog(LOG_INFO, "to the file"), 0);
    EXPECT_NE(flushed_logfile_text().find("fault: to the file\n"), std::string::npos);
}

// A listener whose queue of connections is full drops new ones without an
// answer: the connect would wait for the system's retries, far beyond the
// bound.
TEST_F(TransportFault, TcpConnectWithoutAnswerIsBoundedAtTheOpening) {
    StreamReceiver full(0, 0);
    ASSERT_TRUE(full.ok());
    const int port = platform_ntohs(full.port());
    std::vector<platform_socket> queued;
    platform_address to;
    to.ipv4 = minisyslog_platform_native.dotted_quad("127.0.0.1");
    to.port = full.port();
    // Fill the queue until a connect no longer completes at once.
    bool hung = false;
    for (int i = 0; i < 8 && !hung; ++i) {
        const platform_socket sock = minisyslog_platform_native.open_socket(PLATFORM_IPV4, 1);
        ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
        hung = !minisyslog_platform_native.connect_socket(sock, &to, 200);
        queued.push_back(sock);
    }
    ASSERT_TRUE(hung) << "the listener's queue never filled";

    const long before = monotonic_ms();
    EXPECT_EQ(open_to("tcp://127.0.0.1:" + std::to_string(port)), -1);
    const long waited = monotonic_ms() - before;
    EXPECT_LT(waited, 3000);
    EXPECT_GE(waited, 900);
    EXPECT_STREQ(syslog_last_error(), "connect() failed; Connection timed out");
    for (platform_socket sock : queued)
        minisyslog_platform_native.close_socket(sock);
}

TEST_F(TransportFault, TcpReceiverThatStopsReadingNeverBlocksPastTheBound) {
    // Never accepted, never read: the connection waits in the backlog.
    StreamReceiver stalled(4096);
    ASSERT_TRUE(stalled.ok());
    ASSERT_EQ(open_to("tcp://127.0.0.1:" + std::to_string(platform_ntohs(stalled.port()))), 0)
        << syslog_last_error();

    const until_failure outcome = log_until_failure(50000, std::string(1500, 'x'));
    ASSERT_LT(outcome.failed_at, 50000) << "the stream never filled";
    EXPECT_LT(outcome.longest_ms, 3000);
    EXPECT_GE(outcome.longest_ms, 900);  // it did wait for room, about the bound
    EXPECT_EQ(outcome.error, "TCP-write failed; Connection timed out");
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    EXPECT_NE(flushed_logfile_text().find("fault: TCP-write failed; Connection timed out"),
              std::string::npos);

    // Within the second no new connect is tried: the file alone, at once.
    const long before = monotonic_ms();
    EXPECT_EQ(syslog(LOG_INFO, "file only"), 0);
    EXPECT_LT(monotonic_ms() - before, 500);
}

TEST_F(TransportFault, TcpFramesFromManyThreadsStayWhole) {
    StreamReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    ASSERT_EQ(open_to("tcp://127.0.0.1:" + std::to_string(platform_ntohs(receiver.port()))), 0)
        << syslog_last_error();
    constexpr int THREADS = 4, EACH = 500;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t)
        senders.emplace_back([t, &failures] {
            const std::string body(100 + 300 * t, static_cast<char>('a' + t));
            for (int i = 0; i < EACH; ++i)
                if (syslog(LOG_INFO, "%d %d %s", t, i, body.c_str()) != 0)
                    ++failures;
        });
    for (std::thread &sender : senders)
        sender.join();
    EXPECT_EQ(failures.load(), 0);

    const std::vector<std::string> frames = receiver.frames(2 + THREADS * EACH, 2000);
    ASSERT_EQ(frames.size(), 2u + THREADS * EACH);
    EXPECT_EQ(frames[0].rfind("<14>fault: syslog client at ", 0), 0u) << frames[0];
    std::vector<int> next(THREADS, 0);
    for (std::size_t i = 2; i < frames.size(); ++i) {
        int t = -1, n = -1;
        char tail[2048] = {};
        ASSERT_EQ(std::sscanf(frames[i].c_str(), "<14>fault: %d %d %2047s", &t, &n, tail), 3)
            << frames[i].substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < THREADS);
        EXPECT_EQ(n, next[t]++);
        // Whole, and without the line's newline: the frame ends the message.
        EXPECT_EQ(std::string(tail), std::string(100 + 300 * t, static_cast<char>('a' + t)));
        EXPECT_NE(frames[i].back(), '\n');
    }
}

TEST_F(TransportFault, LocalSocketAbsentFailsWithTheReasonAndIsConnectedLater) {
    const std::string path = socket_path("log");
    const long before = monotonic_ms();
    EXPECT_EQ(open_to(path), -1);
    EXPECT_LT(monotonic_ms() - before, 3000);
    EXPECT_STREQ(syslog_last_error(), "connect() failed; No such file or directory");

    // Once the daemon is there, a message a second later connects again
    // and says how many were lost.
    LocalDatagramReceiver daemon(path);
    ASSERT_TRUE(daemon.ok());
    EXPECT_EQ(syslog(LOG_INFO, "lost"), 0);
    set_clock(CLOCK_START_MS + 1100);
    EXPECT_EQ(syslog(LOG_INFO, "found"), 0) << syslog_last_error();
    std::string got;
    ASSERT_TRUE(daemon.receive(&got, 2000));
    EXPECT_EQ(got, "<12>fault: Connected again to host " + path + "; messages not sent: 1\n");
    ASSERT_TRUE(daemon.receive(&got, 2000));
    EXPECT_EQ(got, "<14>fault: found\n");
}

TEST_F(TransportFault, LocalFullReceiverIsBoundedAndReported) {
    LocalDatagramReceiver full(socket_path("log"));
    ASSERT_TRUE(full.ok());
    ASSERT_EQ(open_to(socket_path("log")), 0) << syslog_last_error();

    const until_failure outcome = log_until_failure(100000, "never read");
    ASSERT_LT(outcome.failed_at, 100000) << "the receiver never filled";
    EXPECT_LT(outcome.longest_ms, 3000);
    EXPECT_GE(outcome.longest_ms, 900);
    EXPECT_EQ(outcome.error, "Local socket write failed; Connection timed out");
    EXPECT_NE(flushed_logfile_text().find("fault: Local socket write failed; Connection timed out"),
              std::string::npos);
}

TEST_F(TransportFault, LocalStreamSocketGetsFrames) {
    StreamReceiver daemon(socket_path("stream"));
    ASSERT_TRUE(daemon.ok());
    ASSERT_EQ(open_to(socket_path("stream")), 0) << syslog_last_error();
    EXPECT_EQ(syslog(LOG_NOTICE, "two\nlines"), 0);
    const std::vector<std::string> frames = daemon.frames(3, 2000);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], "<14>fault: Logging to host " + socket_path("stream"));
    EXPECT_EQ(frames[2], "<13>fault: two\nlines");
}

int connected_sends = 0;
int counting_send_connected(platform_socket sock, const void *data, int length, int timeout_ms) {
    ++connected_sends;
    return minisyslog_platform_native.send_connected(sock, data, length, timeout_ms);
}

// A connected socket learns of the refusals (ICMP port unreachable) that an
// unconnected one never hears of; they change nothing.
TEST_F(TransportFault, UdpRefusalNeitherClosesTheSocketNorFails) {
    connected_sends = 0;
    minisyslog_platform.send_connected = counting_send_connected;
    const std::uint16_t port = free_loopback_port(false);
    ASSERT_EQ(open_to("127.0.0.1:" + std::to_string(port)), 0) << syslog_last_error();
    const platform_socket sock = syslog_transport_socket();
    for (int i = 0; i < 5; ++i) {
        minisyslog_platform.sleep_ms(20);  // for the refusal of the one before to come back
        EXPECT_EQ(syslog(LOG_INFO, "refused %d", i), 0) << syslog_last_error();
        EXPECT_STREQ(syslog_last_error(), "");
    }
    EXPECT_EQ(syslog_transport_socket(), sock);
    EXPECT_GE(connected_sends, 7);  // the connected path, retried after refusals

    UdpReceiver daemon(minisyslog_platform_native.dotted_quad("127.0.0.1"), platform_htons(port));
    ASSERT_TRUE(daemon.ok());
    EXPECT_EQ(syslog(LOG_INFO, "heard"), 0);
    std::string got;
    ASSERT_TRUE(daemon.receive(&got, 2000));
    EXPECT_EQ(got, "<14>fault: heard\n");
}

}  // namespace
