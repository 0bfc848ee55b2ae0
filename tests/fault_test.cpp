// The client when its sinks fail for real: a log file on a full device, a
// send that the kernel refuses inside a network namespace of the test's own,
// no daemon listening, and a log file name taken by a directory.
//
// The daemon is a receiver on 127.0.0.1 of this process; the client finds it
// through a replaced service look-up, every socket is real. Each test runs
// in a temporary working directory, where the client puts its log file
// ("$unknown.log": this executable's name has no extension).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/file_sink.h"
#include "client/transport.h"
#include "minisyslog/syslog.h"
#include "platform/platform.h"
#include "support/os_support.h"
#include "support/posix_net.h"

namespace {

const char *const LOG_NAME = "faults.log";
std::uint16_t receiver_port;  // network order

std::unique_ptr<UdpReceiver> &receiver() {
    static std::unique_ptr<UdpReceiver> instance;
    return instance;
}

// The receiver for the whole run: the network start-up happens once per
// process, so every test sends to the port it learned the first time.
class ReceiverEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        receiver().reset(new UdpReceiver(minisyslog_platform.dotted_quad("127.0.0.1")));
        ASSERT_TRUE(receiver()->ok());
        receiver_port = receiver()->port();
        minisyslog_platform.service_port = [](const char *, const char *, std::uint16_t *port) {
            *port = receiver_port;
            return 1;
        };
    }
    void TearDown() override { receiver().reset(); }
};

const ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ReceiverEnvironment);

std::vector<std::string> datagrams(std::size_t expected, int timeout_ms = 2000) {
    std::vector<std::string> got;
    std::string datagram;
    while (got.size() < expected && receiver()->receive(&datagram, timeout_ms))
        got.push_back(datagram);
    while (receiver()->receive(&datagram, 100))  // any beyond the expected
        got.push_back(datagram);
    return got;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        closelog();
        char pattern[] = "/tmp/minisyslog-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(directory_.c_str()), 0);
        ASSERT_NE(syslog_set_logfile(LOG_NAME), nullptr);
        datagrams(0, 0);  // nothing left over from an earlier test
    }
    void TearDown() override {
        closelog();
        syslog_set_ident(nullptr);
        syslog_set_logfile(nullptr);
        EXPECT_EQ(chdir(home_.c_str()), 0);
        std::system(("rm -rf '" + directory_ + "'").c_str());
    }

    std::string directory_, home_;
};

TEST_F(Faults, FullDeviceFailsTheCallsWhoseWriteReachesItAndTheDatagramsStillGo) {
    ASSERT_EQ(symlink("/dev/full", LOG_NAME), 0);
    const std::string filler(200, 'f');
    constexpr int count = 60;  // well past one stream buffer
    std::vector<int> results;
    std::string echo;
    {
        StdoutCapture capture;
        EXPECT_EQ(openlog("full", LOG_PID | LOG_CONS | LOG_NDELAY, 0), 0);
        for (int i = 0; i < count; ++i)
            results.push_back(syslog(LOG_INFO, "message %03d %s", i, filler.c_str()));
        echo = capture.finish();
    }
    EXPECT_TRUE(syslog_file_sink_is_open()) << "the file must stay open";
    EXPECT_STREQ(syslog_last_error(), "") << "a failed write leaves no text";

    // Every message went out as a datagram, in order.
    const std::vector<std::string> sent = datagrams(2 + count);
    ASSERT_EQ(sent.size(), 2u + count);
    for (int i = 0; i < count; ++i)
        EXPECT_NE(sent[2 + i].find("message " + std::string(i < 10 ? "00" : "0") + std::to_string(i)),
                  std::string::npos)
            << sent[2 + i].substr(0, 40);

    // The file is not written per line: the calls whose write made the
    // buffer go to the device failed, and exactly those were echoed.
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "message %03d ", i);
        const bool echoed = echo.find(tag) != std::string::npos;
        EXPECT_TRUE(results[i] == 0 || results[i] == -1);
        EXPECT_EQ(echoed, results[i] == -1) << tag;
        failed += results[i] == -1;
    }
    EXPECT_GE(failed, 1) << "no write reached the full device";
    EXPECT_EQ(static_cast<int>(lines_of(echo).size()), failed);
    std::printf("full device: %d of %d calls returned -1 (echoed), %zu datagrams sent\n", failed,
                count, sent.size());
}

TEST_F(Faults, NoDaemonListeningStillFillsTheFileAndReturnsZero) {
    // Nothing listens at 127.0.0.2 (the receiver is bound to 127.0.0.1).
    ASSERT_NE(syslog_set_loghost("127.0.0.2"), nullptr) << syslog_last_error();
    std::string echo;
    {
        StdoutCapture capture;
        ASSERT_EQ(openlog("nodaemon", LOG_PID | LOG_CONS | LOG_NDELAY, 0), 0) << syslog_last_error();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(syslog(LOG_NOTICE, "unheard %d", i), 0) << syslog_last_error();
        echo = capture.finish();
    }
    EXPECT_NE(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    closelog();
    EXPECT_EQ(echo, "");
    EXPECT_TRUE(datagrams(0, 200).empty());
    const std::vector<std::string> lines = lines_of(read_file(LOG_NAME));
    ASSERT_EQ(lines.size(), 8u);  // the opening's empty line, two announcements, five messages
    EXPECT_EQ(lines[0], "");
    EXPECT_NE(lines[2].find("Logging to host 127.0.0.2 (127.0.0.2)"), std::string::npos);
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(lines[3 + i].find("nodaemon[" + std::to_string(getpid()) + "]: unheard " +
                                    std::to_string(i)),
                  std::string::npos);
}

TEST_F(Faults, LogFileNameTakenByADirectory) {
    ASSERT_EQ(mkdir(LOG_NAME, 0700), 0);
    const std::string expected =
        std::string("Failed to append to `") + LOG_NAME + "': " + std::strerror(EISDIR);

    // The file alone: its failure is the result.
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    EXPECT_EQ(openlog("dir", LOG_PID | LOG_NDELAY, 0), -1);
    EXPECT_EQ(syslog_last_error(), expected);
    EXPECT_FALSE(syslog_file_sink_is_open());
    // No sink takes it, and the call says so.
    EXPECT_EQ(syslog(LOG_INFO, "nowhere to go"), -1);
    closelog();

    // With a daemon the network part still runs: the announcements and the
    // messages go out, and the result is that of the second announcement.
    EXPECT_EQ(openlog("dir", LOG_PID | LOG_NDELAY, 0), 0);
    EXPECT_EQ(syslog_last_error(), expected) << "the file's failure is still told";
    EXPECT_FALSE(syslog_file_sink_is_open());
    EXPECT_EQ(syslog(LOG_INFO, "network only"), 0);
    const std::vector<std::string> sent = datagrams(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].find("syslog client at "), std::string::npos);
    EXPECT_EQ(sent[2], "<14>dir[" + std::to_string(getpid()) + "]: network only\n");
    struct stat info {};
    ASSERT_EQ(stat(LOG_NAME, &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// A send that the kernel refuses: in a namespace of the test's own, a veth
// pair whose peer holds the destination's neighbour entry (so no ARP request
// is made); the destination's route is removed after the opening.
TEST_F(Faults, SendFailingForRealClosesTheSocketAndReportsInTheFile) {
    const std::string unavailable = TestNetns::unavailable_reason();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    TestNetns netns("fault");
    ASSERT_TRUE(netns.ip({"link", "add", "msl-fault", "type", "veth", "peer", "name", "msl-fault-peer"}) &&
                netns.ip({"address", "add", "10.213.9.1/24", "dev", "msl-fault"}) &&
                netns.ip({"link", "set", "msl-fault", "up"}) &&
                netns.ip({"link", "set", "msl-fault-peer", "up"}) &&
                netns.ip({"neigh", "add", "10.213.9.2", "lladdr", "02:13:09:00:00:02", "dev",
                          "msl-fault", "nud", "permanent"}) &&
                netns.seal())
        << netns.error();

    std::string echo;
    int before = 0, failing = 0, after = 0;
    std::string report;
    bool socket_closed = false, route_removed = false;
    {
        NetnsEntry inside(netns);
        ASSERT_TRUE(inside.ok());
        ASSERT_NE(syslog_set_loghost("10.213.9.2"), nullptr) << syslog_last_error();
        ASSERT_EQ(openlog("netfault", LOG_PID | LOG_CONS | LOG_NDELAY, 0), 0) << syslog_last_error();
        ASSERT_NE(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
        before = syslog(LOG_INFO, "before the route went");
        // `ip` started from this thread works in the namespace it is in.
        route_removed = run_ip({"route", "del", "10.213.9.0/24", "dev", "msl-fault"});
        StdoutCapture capture;
        failing = syslog(LOG_INFO, "as the route went");
        report = syslog_last_error();
        socket_closed = syslog_transport_socket() == PLATFORM_INVALID_SOCKET;
        after = syslog(LOG_INFO, "after the route went");
        echo = capture.finish();
    }
    ASSERT_TRUE(route_removed);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(failing, -1);
    EXPECT_TRUE(socket_closed);
    EXPECT_EQ(after, 0) << "the file alone carries the log now";
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    ASSERT_GT(report.size(), std::strlen("UDP-write failed; "));
    EXPECT_EQ(report.compare(0, 18, "UDP-write failed; "), 0) << report;
    EXPECT_NE(report.back(), '\n');
    // LOG_CONS echoes the failed call only; the report went to the file.
    EXPECT_EQ(lines_of(echo).size(), 1u) << echo;
    EXPECT_NE(echo.find("netfault[" + std::to_string(getpid()) + "]: as the route went"), std::string::npos);
    closelog();

    const std::vector<std::string> lines = lines_of(read_file(LOG_NAME));
    ASSERT_EQ(lines.size(), 7u) << read_file(LOG_NAME);
    EXPECT_NE(lines[3].find("before the route went"), std::string::npos);
    EXPECT_NE(lines[4].find("as the route went"), std::string::npos);
    EXPECT_EQ(lines[5].compare(0, 6, "< 11>2"), 0) << lines[5];  // LOG_ERR, default facility
    EXPECT_NE(lines[5].find("netfault[" + std::to_string(getpid()) + "]: " +
                            report.substr(0, report.size() - 1)),
              std::string::npos)
        << lines[5];
    EXPECT_NE(lines[6].find("after the route went"), std::string::npos);
    std::printf("send failure: \"%s\"\n", report.substr(0, report.size() - 1).c_str());
    EXPECT_TRUE(datagrams(0, 200).empty()) << "nothing reached the loopback receiver";
}

}  // namespace
