// The ported daemon (ported_daemon.c) run as it is, against a private
// rsyslogd: once to the daemon's imuxsock, with its default settings, on a
// socket of the test's own bind-mounted over /dev/log in a private mount
// namespace, once to its UDP input. Every field rsyslog parsed must be the
// one the daemon's code meant. Linux, as root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/client_fixture.h"
#include "support/posix_net.h"
#include "support/private_namespaces.h"
#include "support/rsyslog_daemon.h"

namespace {

// One row per message the daemon must get through, with the fields as rsyslog parsed them. The msg
// texts begin with a blank because the one after the tag's colon stays with the message.
struct expected_message {
    const char *program, *facility, *severity, *msg;
    bool with_pid;
};

class PortedDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once, before either test, so both share the namespaces entered here. The reason for
        // skipping is kept in a static member because each test gets a fixture object of its own.
        if (geteuid() != 0)
            skip_ = "needs root for namespaces of its own";
        else
            skip_ = enter_private_namespaces();
    }

    void SetUp() override {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        if (find_rsyslogd().empty())
            FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
        directory_ = temp_.path().string();
        inputs_.socket_path = directory_ + "/log";
        inputs_.udp4_port = free_loopback_port(false);
        daemon_.reset(new RsyslogDaemon(directory_, inputs_));
        std::string why;
        ASSERT_TRUE(daemon_->start(why)) << why;
    }

    void TearDown() override {
        // TearDown also follows a SetUp that skipped. Without this guard it would then act on
        // /dev/log outside a private namespace.
        if (skip_.empty())
            unbind_dev_log();
    }

    // Runs the daemon with args; true when it exited with 0.
    ::testing::AssertionResult run_daemon(const std::vector<std::string> &args, pid_t *pid) {
        std::vector<std::string> argv{PORTED_DAEMON_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        *pid = spawn(argv, directory_, directory_ + "/daemon.out", directory_ + "/daemon.err");
        // The pid is stored before the wait, so the caller has it either way. A status below 16 is
        // a sum of the daemon's check bits, for example 5 for checks 1 and 4; 100 means the
        // loghost was refused.
        const int status = wait_child(*pid, std::chrono::seconds(10));
        if (status == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "exit " << status << ", stderr: " << read_text_file(directory_ + "/daemon.err");
    }

    void check(pid_t pid) {
        // Rows stand in the order of the daemon's calls, and masked calls have none: the debug
        // line of watch, one notice and one alert. The wlan1 entry has no err row since its lost
        // count is 0. In the texts, 1 << 33 gives 8589934592, 0.257 in %5.2f gives a blank and
        // 0.26, %#x of 0 has no prefix, and 0.25 in %.1f is an exact tie that gives 0.2.
        static const expected_message expected[] = {
            {"ported_daemon", "user", "notice", " starting, 2 interfaces", false},
            {"portd", "daemon", "err", " lost 42 packets from eth0", true},
            {"portd", "daemon", "info", " 8589934592 42 9000000000  0.26 0x1043 eth0   -3", true},
            {"portd", "daemon", "info", " 512 0 77 99.50 0 wlan1  +12", true},
            {"portd", "daemon", "warning", " cannot read /nonexistent/portd.conf: No such file or directory", true},
            {"portd", "daemon", "warning", " only errors and warnings now", true},
            {"portd", "daemon", "emerg", " emergencies alone", true},
            {"portd", "local3", "info", " a facility of its own, local3", true},
            {"portd", "daemon", "crit", " spool: No space left on device (disk full)", true},
            {"portd", "daemon", "info", " 100% done, 1536 bytes in 0.2 s", true},
        };
        const std::string pid_text = std::to_string(pid);
        const std::size_t count = sizeof expected / sizeof expected[0];
        std::vector<parsed_message> got;
        // Waits up to 100 times 50 ms for ten messages. Once they are there it reads on without
        // pausing, and an eleventh ends the loop, so a surplus message fails the count below.
        for (int i = 0; i < 100 && got.size() < count + 1; ++i) {
            got.clear();
            for (const parsed_message &m : daemon_->messages())
                if (m.program == "portd" || m.program == "ported_daemon")
                    got.push_back(m);
            if (got.size() < count)
                usleep(50000);
        }
        ASSERT_EQ(got.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE("message " + std::to_string(i + 1) + ": " + expected[i].msg);
            // For pid 123 the tag is portd[123]: and, for the message sent before openlog,
            // ported_daemon: with no pid.
            const std::string tag = std::string(expected[i].program) +
                                    (expected[i].with_pid ? "[" + pid_text + "]:" : ":");
            EXPECT_EQ(got[i].program, expected[i].program);
            EXPECT_EQ(got[i].tag, tag);
            EXPECT_EQ(got[i].pid, expected[i].with_pid ? pid_text : "-");
            EXPECT_EQ(got[i].facility, expected[i].facility);
            EXPECT_EQ(got[i].severity, expected[i].severity);
            EXPECT_EQ(got[i].msg, expected[i].msg);
        }
    }

    static std::string skip_;
    TempDir temp_;
    std::string directory_;
    daemon_inputs inputs_;
    // Declared after temp_, so it is destroyed before the directory that holds its socket.
    std::unique_ptr<RsyslogDaemon> daemon_;
};

std::string PortedDaemon::skip_;

TEST_F(PortedDaemon, EveryFieldReachesTheLocalSocketAsMeant) {
    // The bind comes after SetUp has started rsyslogd on this socket and before the daemon runs,
    // which logs to /dev/log when it gets no -r.
    ASSERT_EQ(bind_on_dev_log(inputs_.socket_path), "");
    pid_t pid = 0;
    ASSERT_TRUE(run_daemon({}, &pid));
    check(pid);
}

// No /dev/log here: only the UDP input can have the messages.
TEST_F(PortedDaemon, EveryFieldReachesTheUdpInputAsMeant) {
    pid_t pid = 0;
    ASSERT_TRUE(run_daemon({"-r", "127.0.0.1:" + std::to_string(inputs_.udp4_port)}, &pid));
    check(pid);
}

}  // namespace
