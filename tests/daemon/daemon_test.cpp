// The client against a real syslog daemon: rsyslogd, started here in the
// foreground with a configuration of this test's own (UDP input on
// 127.0.0.1:514 only, no other input, its own pid file, work directory and
// output file in a temporary folder), records the facility, severity, tag,
// program name, process id and message it parsed from every datagram. The
// demo's whole series and a run of messages under the default facility must
// come out of the daemon exactly as the client was asked to log them.
//
// Needs root for port 514; elsewhere it skips and says why. The daemon is
// stopped before the test ends, whatever the outcome.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "minisyslog/syslog.h"
#include "support/rsyslog_daemon.h"

namespace {

void write_report(const std::string &line) {
    std::ofstream(MINISYSLOG_DAEMON_REPORT) << "daemon check: " << line << "\n";
}

bool udp_port_514_free(std::string &why) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(514);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (!ok)
        why = std::string("127.0.0.1:514 is taken (") + std::strerror(errno) +
              "): is a syslog daemon of the system running?";
    close(s);
    return ok;
}

// The body of a log file line: what follows "<pri>YYYY-MM-DD hh:mm:ss " and
// the ident's "demo[pid]: ", without the newline.
std::string file_body(const std::string &line, const std::string &prefix) {
    const std::size_t at = line.find(prefix);
    return at == std::string::npos ? std::string() : line.substr(at + prefix.size());
}

class RealDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            write_report("SKIPPED, needs root to start a daemon on port 514");
            GTEST_SKIP() << "needs root to start a daemon on port 514";
        }
        if (find_rsyslogd().empty()) {
            write_report("FAILED, rsyslogd is not installed (tools/install-deps installs it)");
            FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
        }
        std::string why;
        // Another suite may hold the port for a moment: give it a while.
        bool free_port = false;
        for (int attempt = 0; attempt < 50 && !free_port; ++attempt) {
            free_port = udp_port_514_free(why);
            if (!free_port)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!free_port) {
            write_report("FAILED, " + why);
            FAIL() << why;
        }
        char pattern[] = "/tmp/minisyslog-daemon-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        daemon_inputs inputs;
        inputs.udp4_port = 514;
        daemon_.reset(new RsyslogDaemon(directory_, inputs));
        if (!daemon_->start(why)) {
            write_report("FAILED, " + why);
            FAIL() << why;
        }
    }

    void TearDown() override {
        if (daemon_)
            daemon_->stop();
        if (!directory_.empty() && !HasFailure())
            std::system(("rm -rf '" + directory_ + "'").c_str());
        else if (!directory_.empty())
            std::printf("daemon files kept in %s\n", directory_.c_str());
    }

    std::string directory_;
    std::unique_ptr<RsyslogDaemon> daemon_;
};

TEST_F(RealDaemon, ParsesTheDemoSeriesAndTheDefaultFacilityAsLogged) {
    // The demo, as a process of its own with the default log host; its log
    // file lies next to it, without the lines of an earlier run.
    const std::string demo_log = std::filesystem::canonical(MINISYSLOG_DEMO_PATH).string() + ".log";
    std::remove(demo_log.c_str());
    const pid_t demo = spawn({MINISYSLOG_DEMO_PATH}, directory_, directory_ + "/demo.out",
                             directory_ + "/demo.err");
    ASSERT_GT(demo, 0);
    ASSERT_EQ(wait_child(demo, std::chrono::seconds(30)), 0) << read_text_file(directory_ + "/demo.err");
    const std::string demo_tag = "demo[" + std::to_string(demo) + "]:";

    // Messages under the default facility, from this process.
    ASSERT_EQ(openlog("sender", LOG_PID, 0), 0);
    for (int level = LOG_EMERG; level <= LOG_DEBUG; ++level)
        EXPECT_EQ(syslog(level, "default facility, level %d", level), 0) << syslog_last_error();
    EXPECT_EQ(syslog(LOG_KERN | LOG_ERR, "no facility bits: the default applies"), 0);
    EXPECT_EQ(syslog(LOG_LOCAL7 | LOG_DEBUG, "facility of its own"), 0);
    EXPECT_EQ(syslog(LOG_INFO, "percent %s and tab\there", "%d"), 0);
    closelog();
    const std::string sender_tag = "sender[" + std::to_string(getpid()) + "]:";

    const std::vector<parsed_message> demo_messages = daemon_->await("demo", std::to_string(demo), 8);
    const std::vector<parsed_message> sender_messages =
        daemon_->await("sender", std::to_string(getpid()), 13);
    daemon_->stop();
    const std::vector<parsed_message> everything = daemon_->messages();

    // The table of what the daemon parsed, for the record.
    {
        std::ofstream table(MINISYSLOG_DAEMON_TABLE);
        table << "facility | severity | tag | programname | procid | msg\n";
        for (const parsed_message &m : everything) {
            if (!((m.program == "demo" && m.pid == std::to_string(demo)) ||
                  (m.program == "sender" && m.pid == std::to_string(getpid()))))
                continue;
            std::string msg = m.msg;
            if (msg.size() > 60)
                msg = msg.substr(0, 40) + "... (" + std::to_string(m.msg.size()) + " characters)";
            table << m.facility << " | " << m.severity << " | " << m.tag << " | " << m.program << " | "
                  << m.pid << " | " << msg << "\n";
        }
    }

    // What the demo wrote to its own log file, line for line, for the texts
    // that depend on the system (the time stamp, the error texts).
    std::vector<std::string> file_lines;
    for (const std::string &line : split(read_text_file(demo_log), '\n'))
        if (!line.empty())
            file_lines.push_back(line);
    ASSERT_EQ(file_lines.size(), 8u) << read_text_file(demo_log);
    const std::string ident_prefix = "demo[" + std::to_string(demo) + "]: ";

    struct expected_demo {
        const char *severity;
        const char *pattern;  // the whole message, after the daemon's leading blank
    };
    const std::string ones_cut =
        std::string(2046 - 25 - ident_prefix.size() - std::strlen("Big string "), '1');
    const std::vector<expected_demo> expected = {
        {"info", "syslog client at #*.#*.#*.#* started."},
        {"info", "Logging to host 127.0.0.1 (127.0.0.1)"},
        {"notice", "Time now ####-##-## ##:##:##. file *demo.cpp at line 40"},
        {"err", "Allocation failed; *"},
        {"info", "Loopback address = 127.0.0.1"},
        {"err", "Connection failed; *"},
        {"info", nullptr},  // the big string, compared whole below
        {"info", "Leaving main()"},
    };
    ASSERT_EQ(demo_messages.size(), expected.size()) << read_text_file(daemon_->output_path());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const parsed_message &m = demo_messages[i];
        SCOPED_TRACE("demo message " + std::to_string(i + 1) + ": " + m.msg.substr(0, 80));
        EXPECT_EQ(m.facility, "local2");
        EXPECT_EQ(m.severity, expected[i].severity);
        EXPECT_EQ(m.tag, demo_tag);
        EXPECT_EQ(m.program, "demo");
        EXPECT_EQ(m.pid, std::to_string(demo));
        ASSERT_FALSE(m.msg.empty());
        EXPECT_EQ(m.msg[0], ' ');  // the blank after the tag's colon
        const std::string text = m.msg.substr(1);
        if (expected[i].pattern)
            EXPECT_TRUE(matches(expected[i].pattern, text.c_str())) << text;
        else
            EXPECT_EQ(text, "Big string " + std::string(1999, '1')) << "length " << text.size();
        // The daemon received exactly what went to the file, but for the
        // big one, which the line cuts and the datagram's bound holds whole.
        EXPECT_EQ(expected[i].pattern ? text : "Big string " + ones_cut,
                  file_body(file_lines[i], ident_prefix));
    }
    EXPECT_EQ(demo_messages[3].msg, " Allocation failed; " + std::string(std::strerror(ENOMEM)));

    // The default facility: the two announcements of the automatic opening,
    // then every level, the one-digit priorities 8 and 9 among them.
    static const char *const severities[] = {"emerg", "alert", "crit", "err",
                                             "warning", "notice", "info", "debug"};
    ASSERT_EQ(sender_messages.size(), 13u) << read_text_file(daemon_->output_path());
    for (const parsed_message &m : sender_messages) {
        EXPECT_EQ(m.tag, sender_tag);
        EXPECT_EQ(m.pid, std::to_string(getpid()));
    }
    EXPECT_EQ(sender_messages[0].facility, "user");
    EXPECT_EQ(sender_messages[0].severity, "info");
    EXPECT_TRUE(matches(" syslog client at #*.#*.#*.#* started.", sender_messages[0].msg.c_str()));
    EXPECT_EQ(sender_messages[1].msg, " Logging to host 127.0.0.1 (127.0.0.1)");
    for (int level = 0; level <= 7; ++level) {
        const parsed_message &m = sender_messages[2 + level];
        EXPECT_EQ(m.facility, "user") << "level " << level;
        EXPECT_EQ(m.severity, severities[level]) << "level " << level;
        EXPECT_EQ(m.msg, " default facility, level " + std::to_string(level));
    }
    EXPECT_EQ(sender_messages[10].facility, "user");
    EXPECT_EQ(sender_messages[10].severity, "err");
    EXPECT_EQ(sender_messages[11].facility, "local7");
    EXPECT_EQ(sender_messages[11].severity, "debug");
    EXPECT_EQ(sender_messages[11].msg, " facility of its own");
    EXPECT_EQ(sender_messages[12].msg, " percent %d and tab#011here");  // the daemon escapes the tab

    if (HasFailure())
        write_report("FAILED, see the daemon_tests output");
    else
        write_report("passed, " + std::to_string(demo_messages.size()) + " demo and " +
                     std::to_string(sender_messages.size()) +
                     " default-facility messages parsed by rsyslogd as logged");
}

}  // namespace
