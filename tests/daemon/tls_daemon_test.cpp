// tls:// against a real rsyslogd's TLS input (imtcp with OpenSSL's stream
// driver) at a port of the test's own, with the certificates that
// tests/tls/tls_peers.py made: ten thousand messages from four threads,
// each read in full through the daemon's template, and a daemon that stops
// in the middle of a stream and comes back, to which the client connects
// again with a new handshake.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "minisyslog/syslog.h"
#include "platform/platform.h"
#include "support/posix_net.h"
#include "support/rsyslog_daemon.h"
#include "support/tls_peers.h"

namespace {

class TlsDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        char why[256];
        if (!minisyslog_platform.tls_available(why, sizeof why))
            GTEST_SKIP() << why;
        std::string reason;
        if (!peers_.load(&reason))
            GTEST_SKIP() << reason;
        if (find_rsyslogd().empty())
            FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
        char pattern[] = "/tmp/minisyslog-tls-daemon-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        ASSERT_NE(syslog_set_logfile((directory_ + "/client.log").c_str()), nullptr);
        ASSERT_EQ(syslog_set_tls_ca(peers_.certificate("ca.pem").c_str()), 0);

        inputs_.tls_port = free_loopback_port(true);
        inputs_.tls_cert = peers_.certificate("server.pem");
        inputs_.tls_key = peers_.certificate("server.key");
        inputs_.tls_ca = peers_.certificate("ca.pem");
        daemon_.reset(new RsyslogDaemon(directory_, inputs_));
        std::string failure;
        ASSERT_TRUE(daemon_->start(failure)) << failure;
        // Now and then the daemon's TLS input drops a session opened in its
        // first moments (it logs an alert it says it got, then closes the
        // session); the client connects again a second later, which a test
        // of everything arriving would count as a loss.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        loghost_ = "tls://127.0.0.1:" + std::to_string(inputs_.tls_port);
        ASSERT_NE(syslog_set_loghost(loghost_.c_str()), nullptr) << syslog_last_error();
    }

    void TearDown() override {
        closelog();
        syslog_set_logfile(nullptr);
        syslog_set_tls_ca(nullptr);
        daemon_.reset();
        if (directory_.empty())
            return;
        if (!HasFailure())
            std::system(("rm -rf '" + directory_ + "'").c_str());
        else
            std::printf("daemon files kept in %s\n", directory_.c_str());
    }

    // Every message of this process's program, once count of them are in
    // (or the time is up).
    std::vector<parsed_message> await_all(const std::string &program, std::size_t count) const {
        const std::string pid = std::to_string(getpid());
        std::vector<parsed_message> got;
        for (int i = 0; i < 20 && got.size() < count; ++i)
            got = daemon_->await(program, pid, count);
        return got;
    }

    TlsPeers peers_;
    std::string directory_;
    daemon_inputs inputs_;
    std::unique_ptr<RsyslogDaemon> daemon_;
    std::string loghost_;
};

TEST_F(TlsDaemon, TenThousandMessagesFromFourThreadsAreReadInFull) {
    ASSERT_EQ(openlog("tlsload", LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    constexpr int THREADS = 4, EACH = 2500;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t)
        senders.emplace_back([t, &failures] {
            const std::string body(50 + 400 * t, static_cast<char>('a' + t));
            for (int i = 0; i < EACH; ++i)
                if (syslog(LOG_INFO, "%d %d %s", t, i, body.c_str()) != 0)
                    ++failures;
        });
    for (std::thread &sender : senders)
        sender.join();
    EXPECT_EQ(failures.load(), 0) << syslog_last_error();

    const std::vector<parsed_message> got = await_all("tlsload", 2 + THREADS * EACH);
    ASSERT_EQ(got.size(), 2u + THREADS * EACH);
    EXPECT_EQ(got[0].msg.rfind(" syslog client at ", 0), 0u) << got[0].msg;
    EXPECT_EQ(got[1].msg, " Logging to host " + loghost_ + " (127.0.0.1)");
    std::vector<int> next(THREADS, 0);
    for (std::size_t i = 2; i < got.size(); ++i) {
        int t = -1, n = -1;
        char tail[2048] = {};
        ASSERT_EQ(std::sscanf(got[i].msg.c_str(), " %d %d %2047s", &t, &n, tail), 3) << got[i].msg.substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < THREADS);
        EXPECT_EQ(n, next[t]++);
        EXPECT_EQ(std::string(tail), std::string(50 + 400 * t, static_cast<char>('a' + t)));
        EXPECT_EQ(got[i].severity, "info");
        EXPECT_EQ(got[i].pid, std::to_string(getpid()));
    }
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(next[t], EACH);
}

// One message a millisecond for about four and a half seconds; the daemon
// is away from the first second to the second.
TEST_F(TlsDaemon, DaemonStopsAndReturnsMidStream) {
    ASSERT_EQ(openlog("tlsstream", LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    std::atomic<long> stopping_at{0}, back_at{0};
    std::string restart_error;
    const long begin = monotonic_ms();
    std::thread away([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        stopping_at = monotonic_ms();
        daemon_->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        back_at = daemon_->start(restart_error) ? monotonic_ms() : -1;
    });
    struct sent_message {
        long at;
        int result;
        std::string error;
    };
    std::vector<sent_message> sent;
    long longest_call = 0;
    while (monotonic_ms() - begin < 4500 || back_at == 0) {
        const long before = monotonic_ms();
        const int result = syslog(LOG_INFO, "message %u", static_cast<unsigned>(sent.size()));
        longest_call = std::max(longest_call, monotonic_ms() - before);
        sent.push_back({before, result, syslog_last_error()});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    away.join();
    ASSERT_GT(back_at.load(), 0) << restart_error;
    closelog();
    EXPECT_LT(longest_call, 3000);

    std::size_t first_failure = 0;
    while (first_failure < sent.size() && sent[first_failure].result == 0)
        ++first_failure;
    ASSERT_LT(first_failure, sent.size()) << "no call reported the lost connection";
    EXPECT_EQ(sent[first_failure].error.rfind("TLS-write failed; ", 0), 0u) << sent[first_failure].error;

    const std::string pid = std::to_string(getpid());
    const std::string last_text = " message " + std::to_string(sent.size() - 1);
    std::vector<parsed_message> got;
    for (int i = 0; i < 100 && (got.empty() || got.back().msg != last_text); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        got = of_program(daemon_->messages(), "tlsstream", pid);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().msg, last_text);

    std::size_t reconnect = got.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (matches(" Connected again to host *; messages not sent: #*", got[i].msg.c_str()))
            reconnect = i;
    ASSERT_LT(reconnect, got.size()) << "the gap was not reported to the daemon";
    EXPECT_EQ(got[reconnect].msg.find(" Connected again to host " + loghost_ + "; "), 0u) << got[reconnect].msg;

    // From the message that connected again on, every message arrived.
    ASSERT_LT(reconnect + 1, got.size());
    const std::string first_after = got[reconnect + 1].msg;
    const std::size_t resumed =
        std::strtoul(first_after.c_str() + std::string(" message ").size(), nullptr, 10);
    ASSERT_LT(resumed, sent.size());
    EXPECT_EQ(got.size() - reconnect - 1, sent.size() - resumed);
    for (std::size_t i = resumed; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].result, 0) << "message " << i << ": " << sent[i].error;
    const long reconnected_after = sent[resumed].at - back_at.load();
    EXPECT_LT(reconnected_after, 2000) << "connected again " << reconnected_after << " ms after the daemon's return";
    std::printf("lost the stream at message %zu (%s), connected again at message %zu, %ld ms after the "
                "daemon's return; longest call %ld ms\n",
                first_failure, sent[first_failure].error.c_str(), resumed, reconnected_after, longest_call);
}

}  // namespace
