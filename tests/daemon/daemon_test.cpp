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

namespace {

const char *const rsyslogd_candidates[] = {"/usr/sbin/rsyslogd", "/sbin/rsyslogd"};

void write_report(const std::string &line) {
    std::ofstream(MINISYSLOG_DAEMON_REPORT) << "daemon check: " << line << "\n";
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// A small pattern match: '#' stands for one decimal digit, '*' for any run
// of characters (also none), every other character for itself.
bool matches(const char *pattern, const char *text) {
    if (*pattern == '\0')
        return *text == '\0';
    if (*pattern == '*')
        return matches(pattern + 1, text) || (*text && matches(pattern, text + 1));
    if (*text == '\0')
        return false;
    if (*pattern == '#' ? (*text >= '0' && *text <= '9') : *pattern == *text)
        return matches(pattern + 1, text + 1);
    return false;
}

// One message as the daemon parsed it.
struct parsed_message {
    std::string facility, severity, tag, program, pid, msg;
};

// The daemon's output file, one message per line, fields split by '|' (the
// message is the last field and may hold '|' itself).
std::vector<parsed_message> read_parsed(const std::string &path) {
    std::vector<parsed_message> messages;
    for (const std::string &line : split(read_file(path), '\n')) {
        std::vector<std::string> f;
        std::size_t start = 0;
        for (int i = 0; i < 5; ++i) {
            const std::size_t bar = line.find('|', start);
            if (bar == std::string::npos)
                break;
            f.push_back(line.substr(start, bar - start));
            start = bar + 1;
        }
        if (f.size() != 5)
            continue;
        messages.push_back({f[0], f[1], f[2], f[3], f[4], line.substr(start)});
    }
    return messages;
}

// The messages of one program, and of one process of it when pid is given:
// other programs on this machine may log to port 514 meanwhile.
std::vector<parsed_message> of_program(const std::vector<parsed_message> &all, const std::string &program,
                                       const std::string &pid = "") {
    std::vector<parsed_message> some;
    for (const parsed_message &m : all)
        if (m.program == program && (pid.empty() || m.pid == pid))
            some.push_back(m);
    return some;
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

void send_probe(const std::string &text) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(514);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&address), sizeof address);
    close(s);
}

// Starts a program with its standard output and error going to files, in a
// working directory of its own; the caller waits for it or ends it.
pid_t spawn(const std::vector<std::string> &argv, const std::string &directory,
            const std::string &out_path, const std::string &err_path) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(directory.c_str()) != 0)
        _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0)
        dup2(null_in, 0);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// Waits for a child at most timeout; gives its exit status, or -1000 when it
// did not end in time (it is then killed).
int wait_child(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// rsyslogd in the foreground with this test's configuration; stopped when
// the object goes away.
class daemon_process {
public:
    explicit daemon_process(const std::string &directory) : directory_(directory) {}
    ~daemon_process() { stop(); }

    std::string output_path() const { return directory_ + "/messages.log"; }

    bool start(const std::string &rsyslogd, std::string &why) {
        const std::string work = directory_ + "/work";
        mkdir(work.c_str(), 0700);
        const std::string config = directory_ + "/rsyslog.conf";
        std::ofstream(config)
            << "global(workDirectory=\"" << work << "\")\n"
            << "module(load=\"imudp\")\n"
            << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"514\")\n"
            << "template(name=\"fields\" type=\"string\" string=\"%syslogfacility-text%|"
               "%syslogseverity-text%|%syslogtag%|%programname%|%procid%|%msg%\\n\")\n"
            << "*.* action(type=\"omfile\" file=\"" << output_path() << "\" template=\"fields\")\n";
        pid_ = spawn({rsyslogd, "-n", "-f", config, "-i", directory_ + "/rsyslogd.pid"}, directory_,
                     directory_ + "/rsyslogd.out", directory_ + "/rsyslogd.err");
        if (pid_ < 0) {
            why = "fork failed";
            return false;
        }
        // Ready once a probe comes out at the other end.
        for (int attempt = 0; attempt < 100; ++attempt) {
            send_probe("<13>probe: ready");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!of_program(read_parsed(output_path()), "probe").empty())
                return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why = "rsyslogd ended at start: " + read_file(directory_ + "/rsyslogd.err");
                return false;
            }
        }
        why = "rsyslogd did not record a probe within 10 s: " + read_file(directory_ + "/rsyslogd.err");
        return false;
    }

    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        wait_child(pid_, std::chrono::seconds(5));
        pid_ = -1;
    }

private:
    std::string directory_;
    pid_t pid_ = -1;
};

// Waits until the daemon has recorded at least count messages of a program.
std::vector<parsed_message> await_messages(const std::string &path, const std::string &program,
                                           const std::string &pid, std::size_t count) {
    std::vector<parsed_message> found;
    for (int i = 0; i < 100; ++i) {
        found = of_program(read_parsed(path), program, pid);
        if (found.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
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
        for (const char *candidate : rsyslogd_candidates)
            if (access(candidate, X_OK) == 0)
                rsyslogd_ = candidate;
        if (rsyslogd_.empty()) {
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
        daemon_.reset(new daemon_process(directory_));
        if (!daemon_->start(rsyslogd_, why)) {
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

    std::string rsyslogd_;
    std::string directory_;
    std::unique_ptr<daemon_process> daemon_;
};

TEST_F(RealDaemon, ParsesTheDemoSeriesAndTheDefaultFacilityAsLogged) {
    // The demo, as a process of its own with the default log host; its log
    // file lies next to it, without the lines of an earlier run.
    const std::string demo_log = std::filesystem::canonical(MINISYSLOG_DEMO_PATH).string() + ".log";
    std::remove(demo_log.c_str());
    const pid_t demo = spawn({MINISYSLOG_DEMO_PATH}, directory_, directory_ + "/demo.out",
                             directory_ + "/demo.err");
    ASSERT_GT(demo, 0);
    ASSERT_EQ(wait_child(demo, std::chrono::seconds(30)), 0) << read_file(directory_ + "/demo.err");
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

    const std::vector<parsed_message> demo_messages = await_messages(daemon_->output_path(), "demo", std::to_string(demo), 8);
    const std::vector<parsed_message> sender_messages =
        await_messages(daemon_->output_path(), "sender", std::to_string(getpid()), 13);
    daemon_->stop();
    const std::vector<parsed_message> everything = read_parsed(daemon_->output_path());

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
    for (const std::string &line : split(read_file(demo_log), '\n'))
        if (!line.empty())
            file_lines.push_back(line);
    ASSERT_EQ(file_lines.size(), 8u) << read_file(demo_log);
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
        {"info", nullptr},  // the cut big string, compared whole below
        {"info", "Leaving main()"},
    };
    ASSERT_EQ(demo_messages.size(), expected.size()) << read_file(daemon_->output_path());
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
            EXPECT_EQ(text, "Big string " + ones_cut) << "length " << text.size();
        // The daemon received exactly what went to the file.
        EXPECT_EQ(text, file_body(file_lines[i], ident_prefix));
    }
    EXPECT_EQ(demo_messages[3].msg, " Allocation failed; " + std::string(std::strerror(ENOMEM)));

    // The default facility: the two announcements of the automatic opening,
    // then every level, the one-digit priorities 8 and 9 among them.
    static const char *const severities[] = {"emerg", "alert", "crit", "err",
                                             "warning", "notice", "info", "debug"};
    ASSERT_EQ(sender_messages.size(), 13u) << read_file(daemon_->output_path());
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
