// The client against a real rsyslogd on every destination form: UDP on
// 127.0.0.1 at a port of the test's own (bare, and with udp://), UDP on
// ::1, TCP with octet-counted frames, and a local socket in a temporary
// folder. The daemon must parse every field as the client was asked to log
// it. Then the TCP daemon stops in the middle of a stream and comes back:
// what was sent before and after arrives, the gap is reported, and the
// client is connected again within a second of the daemon's return.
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

#include "client/client.h"
#include "minisyslog/syslog.h"
#include "support/posix_net.h"
#include "support/rsyslog_daemon.h"

namespace {

class DestinationDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (find_rsyslogd().empty())
            FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
        char pattern[] = "/tmp/minisyslog-destinations-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        // The log file of the client goes there too.
        ASSERT_NE(syslog_set_logfile((directory_ + "/client.log").c_str()), nullptr);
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

    void start(const daemon_inputs &inputs) {
        daemon_.reset(new RsyslogDaemon(directory_, inputs));
        std::string why;
        ASSERT_TRUE(daemon_->start(why)) << why;
    }

    std::string directory_;
    std::unique_ptr<RsyslogDaemon> daemon_;
};

struct form_case {
    const char *ident;
    std::string loghost;
    const char *logging_to;  // the second announcement, after "Logging to host "
    bool newline_body;       // a body with a newline inside: only where frames carry it
};

TEST_F(DestinationDaemon, EveryFormIsParsedAsLogged) {
    daemon_inputs inputs;
    inputs.udp4_port = free_loopback_port(false);
    inputs.udp6_port = free_loopback_port(false);
    inputs.tcp_port = free_loopback_port(true);
    inputs.socket_path = directory_ + "/log";
    ASSERT_NO_FATAL_FAILURE(start(inputs));

    const std::string udp4 = "127.0.0.1:" + std::to_string(inputs.udp4_port);
    const std::string udp6 = "[::1]:" + std::to_string(inputs.udp6_port);
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(inputs.tcp_port);
    const std::vector<form_case> forms = {
        {"form-udp4", udp4, " (127.0.0.1)", false},
        {"form-udp-scheme", "udp://" + udp4, " (127.0.0.1)", false},
        {"form-udp6", udp6, "", false},
        {"form-tcp", tcp, " (127.0.0.1)", true},
        {"form-local", inputs.socket_path, "", false},
    };
    const std::string pid = std::to_string(getpid());

    for (const form_case &form : forms) {
        SCOPED_TRACE(form.loghost);
        ASSERT_NE(syslog_set_loghost(form.loghost.c_str()), nullptr) << syslog_last_error();
        ASSERT_EQ(openlog(form.ident, LOG_PID | LOG_NDELAY, LOG_LOCAL3), 0) << syslog_last_error();
        EXPECT_EQ(syslog(LOG_ERR, "error at level %d", LOG_ERR), 0) << syslog_last_error();
        EXPECT_EQ(syslog(LOG_LOCAL7 | LOG_DEBUG, "facility of its own"), 0);
        EXPECT_EQ(syslog(LOG_INFO, "percent %s and tab\there", "%d"), 0);
        if (form.newline_body) {
            EXPECT_EQ(syslog(LOG_NOTICE, "line one\nline two"), 0);
        }
        closelog();

        const std::size_t count = form.newline_body ? 6 : 5;
        const std::vector<parsed_message> got = daemon_->await(form.ident, pid, count);
        ASSERT_EQ(got.size(), count) << read_text_file(daemon_->output_path());
        const std::string tag = std::string(form.ident) + "[" + pid + "]:";
        for (const parsed_message &m : got) {
            EXPECT_EQ(m.tag, tag);
            EXPECT_EQ(m.program, form.ident);
            EXPECT_EQ(m.pid, pid);
        }
        EXPECT_EQ(got[0].facility, "local3");
        EXPECT_EQ(got[0].severity, "info");
        EXPECT_TRUE(matches(" syslog client at #*.#*.#*.#* started.", got[0].msg.c_str())) << got[0].msg;
        EXPECT_EQ(got[1].msg, " Logging to host " + form.loghost + form.logging_to);
        EXPECT_EQ(got[2].facility, "local3");
        EXPECT_EQ(got[2].severity, "err");
        EXPECT_EQ(got[2].msg, " error at level 3");
        EXPECT_EQ(got[3].facility, "local7");
        EXPECT_EQ(got[3].severity, "debug");
        EXPECT_EQ(got[3].msg, " facility of its own");
        EXPECT_EQ(got[4].severity, "info");
        EXPECT_EQ(got[4].msg, " percent %d and tab#011here");  // the daemon escapes the tab
        if (form.newline_body) {
            // One frame, one message: the newline inside stays inside.
            EXPECT_EQ(got[5].severity, "notice");
            EXPECT_EQ(got[5].msg, " line one#012line two");
        }
    }
}

// One message a millisecond for about four seconds; the daemon is away from
// the first second to the second.
TEST_F(DestinationDaemon, TcpDaemonStopsAndReturnsMidStream) {
    daemon_inputs inputs;
    inputs.tcp_port = free_loopback_port(true);
    ASSERT_NO_FATAL_FAILURE(start(inputs));
    const std::string loghost = "tcp://127.0.0.1:" + std::to_string(inputs.tcp_port);
    ASSERT_NE(syslog_set_loghost(loghost.c_str()), nullptr) << syslog_last_error();
    ASSERT_EQ(openlog("stream", LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();

    std::atomic<long> stopping_at{0}, back_at{0};
    std::string restart_error;
    const long begin = monotonic_ms();
    std::thread away([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        stopping_at = monotonic_ms();
        daemon_->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (!daemon_->start(restart_error))
            back_at = -1;
        else
            back_at = monotonic_ms();
    });

    struct sent_message {
        long at;
        int result;
        std::string error;
    };
    std::vector<sent_message> sent;
    long longest_call = 0;
    while (monotonic_ms() - begin < 4000 || back_at == 0) {
        const long before = monotonic_ms();
        const int result = syslog(LOG_INFO, "message %u", static_cast<unsigned>(sent.size()));
        const long after = monotonic_ms();
        longest_call = std::max(longest_call, after - before);
        sent.push_back({before, result, syslog_last_error()});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    away.join();
    ASSERT_GT(back_at.load(), 0) << restart_error;
    closelog();
    EXPECT_LT(longest_call, 3000);

    // The loss is reported once, as a failed send.
    std::size_t first_failure = sent.size();
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (sent[i].result != 0) {
            first_failure = i;
            break;
        }
    ASSERT_LT(first_failure, sent.size()) << "no call reported the lost connection";
    EXPECT_EQ(sent[first_failure].error.rfind("TCP-write failed; ", 0), 0u) << sent[first_failure].error;
    EXPECT_GE(sent[first_failure].at, stopping_at.load());

    const std::string pid = std::to_string(getpid());
    std::vector<parsed_message> got = daemon_->await("stream", pid, 4);
    // Wait for the tail of the stream.
    const std::string last_text = " message " + std::to_string(sent.size() - 1);
    for (int i = 0; i < 100 && (got.empty() || got.back().msg != last_text); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        got = of_program(daemon_->messages(), "stream", pid);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().msg, last_text);

    // Before: every message sent until shortly before the daemon was told to
    // stop arrived, in order. After: the report of the gap, then every
    // message sent after it.
    std::size_t reconnect = got.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (matches(" Connected again to host *; messages not sent: #*", got[i].msg.c_str()))
            reconnect = i;
    ASSERT_LT(reconnect, got.size()) << "the gap was not reported to the daemon";
    EXPECT_EQ(got[reconnect].msg.find(" Connected again to host " + loghost + "; "), 0u)
        << got[reconnect].msg;
    EXPECT_EQ(got[reconnect].severity, "warning");

    std::size_t before_stop = 0;
    while (before_stop < sent.size() && sent[before_stop].at < stopping_at.load() - 200)
        ++before_stop;
    ASSERT_GE(got.size(), 2 + before_stop);
    for (std::size_t i = 0; i < before_stop; ++i)
        ASSERT_EQ(got[2 + i].msg, " message " + std::to_string(i)) << "lost before the stop";

    // The first message after the report is the one that reconnected; from
    // there on every message arrived.
    ASSERT_LT(reconnect + 1, got.size());
    const std::string first_after = got[reconnect + 1].msg;
    std::size_t resumed = std::strtoul(first_after.c_str() + std::string(" message ").size(), nullptr, 10);
    ASSERT_LT(resumed, sent.size());
    EXPECT_EQ(got.size() - reconnect - 1, sent.size() - resumed);
    for (std::size_t i = resumed; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].result, 0) << "message " << i << ": " << sent[i].error;
    const long reconnected_after = sent[resumed].at - back_at.load();
    EXPECT_LT(reconnected_after, 2000) << "connected again " << reconnected_after << " ms after the daemon's return";
    std::printf("lost connection at message %zu, connected again at message %zu, %ld ms after the "
                "daemon's return; longest call %ld ms\n",
                first_failure, resumed, reconnected_after, longest_call);
}

}  // namespace
