// The demo program, run as a process: its result lines, its stdout line, the
// log file it leaves and its exit status, and the datagrams it sends to the
// default daemon where the test may take that port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "format/texts.h"
#include "support/client_fixture.h"

namespace {

const char DEMO[] = MINISYSLOG_DEMO_PATH;

// The demo has its log file next to it, named after it ("demo.exe" logs
// to "demo.log", "demo" to "demo.log"), and names it by the full path that
// the system gives for the executable.
std::filesystem::path demo_logfile() {
#ifdef _WIN32
    return std::filesystem::absolute(DEMO).replace_extension(".log");
#else
    return std::filesystem::canonical(DEMO) += ".log";
#endif
}

// Runs the demo in dir, without the log file of an earlier run (it lies
// next to the executable and would be appended to).
ProcessResult run_demo(const std::vector<std::string> &argv, const TempDir &dir) {
    std::error_code ignored;
    std::filesystem::remove(demo_logfile(), ignored);
    return run_process(argv, dir.path().string());
}

std::string all_ok_lines() {
    std::string text;
    for (int line : {38, 40, 43, 44, 47, 51, 53, 57})
        text += "demo result at line " + std::to_string(line) + ": <ok>\n";
    return text;
}

// The message lines of one run, after the priority and the time stamp,
// with the demo's process id taken from the first of them.
struct DemoLines {
    std::string pid;
    std::vector<std::string> priorities, texts;
};

DemoLines message_lines(const std::string &file) {
    DemoLines lines;
    const std::string ident = " demo[";
    for (const std::string &line : split_lines(file)) {
        // "<ppp>" time stamp " demo[" pid "]: " text
        const std::size_t pid_start = 5 + STAMP_LENGTH + ident.size();
        const std::size_t pid_end = line.find("]: ", pid_start);
        if (line.size() < pid_start || line[0] != '<' || line[4] != '>' || !is_stamp_at(line, 5) ||
            line.compare(5 + STAMP_LENGTH, ident.size(), ident) != 0 || pid_end == std::string::npos) {
            lines.texts.push_back("unexpected line: " + line);
            continue;
        }
        lines.priorities.push_back(line.substr(1, 3));
        lines.pid = line.substr(pid_start, pid_end - pid_start);
        lines.texts.push_back(line.substr(pid_end + 3));
    }
    return lines;
}

// The address the client learns for this machine, as the demo announces it.
std::string own_address_text() {
    char name[1024];
    std::uint32_t own = 0;
    if (minisyslog_platform.host_name(name, sizeof name) == 0)
        minisyslog_platform.host_address(name, &own);
    return minisyslog_platform.address_text(own);
}

// Checks the six messages of the series, from texts[first] on, after their
// "demo[pid]: ". The big one is cut to the line limit, which depends on the
// length of the process id.
void check_series(const std::vector<std::string> &texts, const std::vector<std::string> &priorities,
                  const std::string &pid, std::size_t first) {
    ASSERT_EQ(texts.size(), first + 6);
    const std::size_t head = 25 + std::string("demo[" + pid + "]: ").size();
    const std::string expected[6] = {
        "",  // the time stamp and the source path vary: matched below
        std::string("Allocation failed; ") + std::strerror(ENOMEM),
        "Loopback address = 127.0.0.1",
        std::string("Connection failed; ") + printk_error_text(10064, 0),
        ("Big string " + std::string(1999, '1')).substr(0, 2047 - 1 - head),
        "Leaving main()",
    };
    // "Time now " time stamp ". file " the demo's source " at line 40"
    const std::string &time_now = texts[first];
    const std::string tail = " at line 40";
    ASSERT_EQ(time_now.rfind("Time now ", 0), 0u) << time_now;
    EXPECT_TRUE(is_stamp_at(time_now, 9)) << time_now;
    EXPECT_EQ(time_now.compare(9 + STAMP_LENGTH, 7, ". file "), 0) << time_now;
    ASSERT_GE(time_now.size(), tail.size());
    EXPECT_EQ(time_now.substr(time_now.size() - tail.size()), tail);
    EXPECT_NE(time_now.find("demo.cpp"), std::string::npos) << time_now;
    for (std::size_t i = 1; i < 6; ++i)
        EXPECT_EQ(texts[first + i], expected[i]);
    EXPECT_EQ(std::vector<std::string>(priorities.begin() + static_cast<long>(first), priorities.end()),
              (std::vector<std::string>{"149", "147", "150", "147", "150", "150"}));
}

// A run of the whole series: every step reports "<ok>", the "Done" line
// names the log file, and the file starts with the opening's empty line.
void run_whole_series(const std::vector<std::string> &argv, const TempDir &dir,
                      std::string &file) {
    const ProcessResult run = run_demo(argv, dir);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, all_ok_lines());
    EXPECT_EQ(run.out, "Done. Look at " + demo_logfile().string() + "\n");
    file = read_file(demo_logfile());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[0], '\n');
}

TEST(DemoTest, DefaultHostRunsTheWholeSeries) {
    TempDir dir;
    // The default daemon is 127.0.0.1 at the syslog port; taking that port
    // needs root.
    std::string no_daemon_reason;
    LoopbackReceiver daemon(running_privileged() ? 514 : 0);
    if (!running_privileged())
        no_daemon_reason = "not root: port 514 cannot be bound, datagrams not checked";
    else if (!daemon.ok())
        no_daemon_reason = "port 514 is taken (" + daemon.error() + "), datagrams not checked";

    std::string file;
    ASSERT_NO_FATAL_FAILURE(run_whole_series({DEMO}, dir, file));
    const DemoLines lines = message_lines(file.substr(1));
    ASSERT_EQ(lines.texts.size(), 8u) << file;
    EXPECT_EQ(lines.texts[0], "syslog client at " + own_address_text() + " started.");
    EXPECT_EQ(lines.texts[1], "Logging to host 127.0.0.1 (127.0.0.1)");
    EXPECT_EQ(lines.priorities[0], "150");
    EXPECT_EQ(lines.priorities[1], "150");
    check_series(lines.texts, lines.priorities, lines.pid, 2);
    for (const std::string &line : split_lines(file))
        EXPECT_LE(line.size() + 1, 2047u);

    if (!no_daemon_reason.empty())
        GTEST_SKIP() << no_daemon_reason;
    // Each line of the file came as one datagram: unpadded priority, no
    // time stamp.
    const std::vector<std::string> file_lines = split_lines(file.substr(1));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 8; ++i)
        expected.push_back("<" + lines.priorities[i] + ">" + file_lines[i].substr(25) + "\n");
    // But the big one: the datagram's bound (2048 bytes) holds it whole.
    expected[6] = "<" + lines.priorities[6] + ">demo[" + lines.pid + "]: Big string " +
                  std::string(1999, '1') + "\n";
    // Only this run's datagrams count: another program on the machine may
    // send to the syslog port while the test holds it. A wrong datagram of
    // the demo's still shows, as one missing from the list.
    std::vector<std::string> datagrams;
    for (const std::string &datagram : daemon.receive_some(8))
        if (std::find(expected.begin(), expected.end(), datagram) != expected.end())
            datagrams.push_back(datagram);
    EXPECT_EQ(datagrams, expected);

}

TEST(DemoTest, NoDaemonLogsToTheFileAlone) {
    TempDir dir;
    std::string file;
    ASSERT_NO_FATAL_FAILURE(run_whole_series({DEMO, "0.0.0.0"}, dir, file));
    const DemoLines lines = message_lines(file.substr(1));
    check_series(lines.texts, lines.priorities, lines.pid, 0);
}

// Help and unknown options end the demo before it looks up a host or logs:
// help on stdout with 0, an unknown option named on stderr before the same
// text, with 2. The log host of the rows after an option is in /etc/hosts.
struct option_case {
    std::vector<std::string> args;
    int exit_status;
    const char *refused;  // the unknown option; null for help
};

const option_case option_cases[] = {
    {{"-h"}, 0, nullptr},
    {{"--help"}, 0, nullptr},
    {{"localhost", "--help"}, 0, nullptr},
    {{"-x"}, 2, "-x"},
    {{"--verbose", "localhost"}, 2, "--verbose"},
    {{"localhost", "-"}, 2, "-"},
};

TEST(DemoTest, HelpAndUnknownOptionsEndItBeforeAnyLogging) {
    TempDir dir;
    const ProcessResult help = run_demo({DEMO, "--help"}, dir);
    ASSERT_TRUE(help.started);
    const std::string usage = help.out;
    EXPECT_EQ(usage.rfind("usage: demo [-h | --help] [LOGHOST]\n", 0), 0u) << usage;
    for (const option_case &c : option_cases) {
        std::vector<std::string> argv{DEMO};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.back());
        const ProcessResult run = run_demo(argv, dir);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exit_status, c.exit_status);
        if (c.refused) {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, std::string("demo: unknown option `") + c.refused + "'\n" + usage);
        } else {
            EXPECT_EQ(run.out, usage);
            EXPECT_EQ(run.err, "");
        }
        EXPECT_FALSE(std::filesystem::exists(demo_logfile()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DemoTest, UnknownHostIsRefusedWithoutLogging) {
#ifdef _WIN32
    GTEST_SKIP() << "the unknown name must be looked up away from the DNS server, inside a "
                    "network namespace: demo_unknown_host_tests runs demo.exe under Wine in one";
#endif
    if (!running_privileged())
        GTEST_SKIP() << "not root: the unknown name must be looked up inside a network namespace "
                        "of the test's own, away from the DNS server";
    // Only loopback in there: the look-up of the name cannot reach a server.
    LoopbackNamespace isolated("minisyslog-demo-test");
    ASSERT_TRUE(isolated.ok()) << isolated.error();
    TempDir dir;
    const ProcessResult run = run_demo(isolated.wrap({DEMO, "nosuchhost.invalid"}), dir);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_status, 255);  // -1
    EXPECT_EQ(run.err, "Failed to log to daemon nosuchhost.invalid; "
                       "Unknown host `nosuchhost.invalid'\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(demo_logfile()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
