// The README's "Scaling out" recipe, run as it stands there: its relay and
// central configurations, read from the README, each a private rsyslogd at
// ports and folders of the test's own. The client logs over RELP to the
// relay, which forwards over TCP to the central server; the central file
// shows every message once, with its facility, severity, time (the
// client's, to the microsecond, under a replaced clock) and host.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "minisyslog/syslog.h"
#include "support/client_fixture.h"
#include "support/posix_net.h"
#include "support/rsyslog_daemon.h"

namespace {

// Together with the clock steps below this bounds the times: message 999 falls at 12:16:39, well
// inside the one hour that expected_time can write.
constexpr int MESSAGES = 1000;

// The configuration the README writes to `path` with a here-document, its
// block's indentation taken off.
std::string readme_config(const std::string &readme, const std::string &path) {
    // The match is exact, four blanks of indentation included. A block that is missing or has no
    // end gives an empty string, which the test's ASSERTs on imtcp, imrelp and omfwd then catch.
    const std::string opening = "    cat > " + path + " <<'EOF'\n";
    const std::size_t start = readme.find(opening);
    if (start == std::string::npos)
        return "";
    const std::size_t body = start + opening.size();
    const std::size_t end = readme.find("    EOF\n", body);
    if (end == std::string::npos)
        return "";
    std::string config;
    // Just four blanks come off, so deeper indentation inside the configuration stays; a blank or
    // shorter line fails the compare and is kept whole, never reaching substr(4).
    for (const std::string &line : split(readme.substr(body, end - body), '\n'))
        config += (line.compare(0, 4, "    ") == 0 ? line.substr(4) : line) + "\n";
    return config;
}

void replace_all(std::string &text, const std::string &from, const std::string &to) {
    // The search goes on behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again. `from` must not be empty: an empty string is found at every position and
    // the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// 2026-07-15 12:00:00 UTC; message k is logged k seconds later, k * 37
// microseconds into its second.
constexpr std::int64_t JULY_NOON = 1784116800;
// Set by the test before each syslog call and read by the clock hook installed in SetUp; being
// global, the lambda there needs no capture to reach it.
platform_wall_time scripted_now;

// Message 61 gives "2026-07-15T12:01:01.002257+00:00" (61 * 37 = 2257). The hour is fixed, so k
// must stay below 3600, and the offset holds only while SetUp's TZ is UTC.
std::string expected_time(int k) {
    char text[64];
    const int seconds = k;
    std::snprintf(text, sizeof text, "2026-07-15T12:%02d:%02d.%06d+00:00", seconds / 60, seconds % 60, k * 37);
    return text;
}

struct priority_case {
    int priority;
    const char *shown;  // facility.severity as the central file writes them
};

// Message k takes row k % 6, when logged and again when checked, so both loops must use the same
// index. Each row names its own facility, which makes openlog's LOG_USER irrelevant here.
const priority_case priorities[] = {
    {LOG_LOCAL2 | LOG_INFO, "local2.info"}, {LOG_USER | LOG_ERR, "user.err"},
    {LOG_DAEMON | LOG_NOTICE, "daemon.notice"}, {LOG_AUTH | LOG_WARNING, "auth.warning"},
    {LOG_LOCAL7 | LOG_DEBUG, "local7.debug"},   {LOG_MAIL | LOG_CRIT, "mail.crit"},
};

class ScalingOut : public ::testing::Test {
protected:
    void SetUp() override {
        if (find_rsyslogd().empty())
            FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
        const char *tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        // Copied before setenv, which may invalidate the pointer getenv gave; had_tz_ keeps an
        // unset TZ apart from an empty one, so that TearDown can restore either.
        saved_tz_ = tz ? tz : "";
        setenv("TZ", "UTC", 1);
        tzset();
        minisyslog_platform.wall_clock = [](platform_wall_time *now) { *now = scripted_now; };
        // With no log file to take a message instead, one the relay did not accept fails the
        // syslog call, and the test stops there.
        ASSERT_NE(syslog_set_logfile(""), nullptr);
    }

    void TearDown() override {
        closelog();
        syslog_set_format(SYSLOG_FORMAT_BSD);
        syslog_set_loghost(nullptr);
        syslog_set_logfile(nullptr);
        // The relay goes first, while the central server it forwards to is still up.
        relay_.reset();
        central_.reset();
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        if (HasFailure())
            std::printf("daemon files kept in %s\n", temp_.path().c_str());
    }

    PlatformOverride platform_override_;
    // Declared ahead of the daemons, whose files lie in it: members are destroyed in reverse
    // order, so the folder outlives them.
    TempDir temp_;
    std::unique_ptr<RsyslogDaemon> relay_, central_;
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(ScalingOut, TheReadmesRelayBringsEveryMessageOnceWithItsFieldsToTheCentralFile) {
    const std::string readme = read_text_file(MINISYSLOG_README);
    ASSERT_FALSE(readme.empty()) << MINISYSLOG_README;
    // The daemons run as the README starts them.
    for (const char *name : {"central", "relay"}) {
        const std::string command = std::string("rsyslogd -n -f /tmp/") + name + "/rsyslog.conf -i /tmp/" + name +
                                    "/rsyslogd.pid &\n";
        EXPECT_NE(readme.find(command), std::string::npos) << command;
    }
    std::string central_config = readme_config(readme, "/tmp/central/rsyslog.conf");
    std::string relay_config = readme_config(readme, "/tmp/relay/rsyslog.conf");
    ASSERT_NE(central_config.find("imtcp"), std::string::npos) << central_config;
    ASSERT_NE(relay_config.find("imrelp"), std::string::npos) << relay_config;
    ASSERT_NE(relay_config.find("omfwd"), std::string::npos) << relay_config;

    // Folders and ports of the test's own, everything else as written.
    const std::string root = temp_.path().string();
    const std::string central_dir = root + "/central", relay_dir = root + "/relay";
    ASSERT_EQ(std::system(("mkdir -p '" + central_dir + "' '" + relay_dir + "'").c_str()), 0);
    const std::uint16_t central_port = free_loopback_port(true), relp_port = free_loopback_port(true),
                        udp_port = free_loopback_port(false);
    for (std::string *config : {&central_config, &relay_config}) {
        replace_all(*config, "/tmp/central", central_dir);
        replace_all(*config, "/tmp/relay", relay_dir);
        // The quotes are part of the pattern: a bare 514 would also match inside 10514 and 2514.
        replace_all(*config, "port=\"10514\"", "port=\"" + std::to_string(central_port) + "\"");
        replace_all(*config, "port=\"2514\"", "port=\"" + std::to_string(relp_port) + "\"");
        replace_all(*config, "port=\"514\"", "port=\"" + std::to_string(udp_port) + "\"");
    }
    daemon_inputs central_inputs, relay_inputs;
    central_inputs.whole_config = central_config;
    relay_inputs.whole_config = relay_config;
    central_inputs.ready_ports = {central_port};
    central_inputs.ready_address = "127.0.0.2";
    relay_inputs.ready_ports = {relp_port};
    central_.reset(new RsyslogDaemon(central_dir, central_inputs));
    relay_.reset(new RsyslogDaemon(relay_dir, relay_inputs));
    std::string why;
    // The central server is started first, so that the relay has somewhere to forward to from its
    // first message.
    ASSERT_TRUE(central_->start(why)) << why;
    ASSERT_TRUE(relay_->start(why)) << why;

    ASSERT_NE(syslog_set_loghost(("relp://127.0.0.1:" + std::to_string(relp_port)).c_str()), nullptr)
        << syslog_last_error();
    // RFC 5424 carries microseconds and the offset, which the comparison needs; RFC 3164 has
    // neither.
    syslog_set_format(SYSLOG_FORMAT_RFC5424);
    // openlog's own announcements would otherwise add to the line count that the wait below relies
    // on.
    syslog_set_announce(0);
    ASSERT_EQ(openlog("scaled", LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    for (int k = 0; k < MESSAGES; ++k) {
        scripted_now = {JULY_NOON + k, k * 37};
        const priority_case &p = priorities[k % (sizeof priorities / sizeof priorities[0])];
        ASSERT_EQ(syslog(p.priority, "message %d", k), 0) << syslog_last_error();
    }
    closelog();

    // One line per message: "HOST FACILITY.SEVERITY TIME TAG[PID] MESSAGE"
    // (the relay makes an RFC 5424 message's tag without a colon).
    const std::string central_file = central_dir + "/messages.log";
    std::vector<std::string> lines;
    // At most 200 rounds of 50 ms, about 10 s. Running out is no failure in itself; the counts
    // below then show what did not arrive.
    for (int wait = 0; wait < 200; ++wait) {
        std::string text = read_text_file(central_file);
        // Drops a last line still being written. With no newline at all, npos + 1 wraps to 0 and
        // the whole text goes.
        text.erase(text.rfind('\n') + 1);
        lines = split(text, '\n');
        // The count alone could be reached with duplicates while messages are still under way, so
        // the last message must be there too.
        if (lines.size() >= static_cast<std::size_t>(MESSAGES) &&
            text.find(" message " + std::to_string(MESSAGES - 1) + "\n") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string tag = " scaled[" + std::to_string(getpid()) + "] message ";
    std::map<std::string, int> seen;
    std::size_t ours = 0;
    for (const std::string &line : lines) {
        // The whole line is the key, so a message with one wrong field counts as missing, whereas
        // `ours` counts it by its tag whatever the other fields say. Missing messages with `ours`
        // still at 1000 therefore point to altered fields rather than loss.
        ++seen[line];
        ours += line.find(tag) != std::string::npos;
    }
    int missing = 0, twice = 0;
    for (int k = 0; k < MESSAGES; ++k) {
        const priority_case &p = priorities[k % (sizeof priorities / sizeof priorities[0])];
        // For k = 7 this is row 1: "HOST user.err 2026-07-15T12:00:07.000259+00:00 scaled[PID]
        // message 7".
        const std::string expected = host_field() + " " + p.shown + " " + expected_time(k) + tag + std::to_string(k);
        const auto found = seen.find(expected);
        if (found == seen.end()) {
            // Every missing message is counted, but just the first three are printed, to keep a
            // total failure readable.
            if (++missing <= 3)
                ADD_FAILURE() << "not in the central file: " << expected;
        } else {
            // Adds one for each message that came more than once, however many copies there were.
            twice += found->second > 1;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(ours, static_cast<std::size_t>(MESSAGES));
    if (!lines.empty())
        std::printf("first line: %s\n", lines.front().c_str());
}

}  // namespace
