// A log host list of up to four destinations (its forms: the log host
// tests): the switch to the next member for each way the one in use fails, the
// first member tried again no sooner than 30 s (by the scripted clock) and
// taken back once it answers, the reports and the stats. Every far end is a
// real listener on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/destination_list.h"
#include "client/relp.h"
#include "support/client_fixture.h"
#include "support/posix_net.h"
#include "support/relp_server.h"

namespace {

class DestinationList : public ClientTest {
protected:
    static syslog_stats stats() {
        syslog_stats now{};
        EXPECT_EQ(syslog_get_stats(&now), 0);
        return now;
    }
};

std::string tcp_at(std::uint16_t port_host_order) { return "tcp://127.0.0.1:" + std::to_string(port_host_order); }
std::string relp_at(std::uint16_t port_host_order) { return "relp://127.0.0.1:" + std::to_string(port_host_order); }

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The frames' texts, one a line, for a failure's message.
std::string joined(const std::vector<std::string> &frames) {
    std::string all;
    for (const std::string &frame : frames)
        all += frame + "\n";
    return all;
}

enum class first_member { refused, tcp_that_closes, relp };

struct switch_row {
    const char *name;
    first_member first;
    RelpScript script;  // for relp
    bool at_opening;    // the first member fails at the opening, else at the first message
    const char *reason;
};

const switch_row switch_rows[] = {
    {"connect refused", first_member::refused, RelpScript::answers, true, "connect() failed; Connection refused"},
    {"RELP open refused", first_member::relp, RelpScript::refuses_open, true, "RELP open refused: 500 not today"},
    {"stream broken", first_member::tcp_that_closes, RelpScript::answers, false,
     "TCP-write failed; Connection closed by peer"},
    {"RELP session lost", first_member::relp, RelpScript::breaks_off, false,
     "RELP-write failed; Connection closed by peer"},
    {"no RELP answer within the bound", first_member::relp, RelpScript::never_acknowledges, false,
     "RELP-write failed; no RELP answer within the bound"},
};

TEST_F(DestinationList, EachFailureOfTheFirstSwitchesToTheNextAndSaysSo) {
    for (const switch_row &row : switch_rows) {
        SCOPED_TRACE(row.name);
        StreamReceiver second;
        ASSERT_TRUE(second.ok());
        std::unique_ptr<StreamReceiver> first_tcp;
        std::unique_ptr<RelpServer> first_relp;
        std::string first;
        if (row.first == first_member::refused) {
            first = tcp_at(free_loopback_port(true));
        } else if (row.first == first_member::tcp_that_closes) {
            first_tcp.reset(new StreamReceiver);
            ASSERT_TRUE(first_tcp->ok());
            first = tcp_at(platform_ntohs(first_tcp->port()));
        } else {
            first_relp.reset(new RelpServer(row.script));
            ASSERT_TRUE(first_relp->ok());
            first = relp_at(first_relp->port());
        }
        const std::string next = tcp_at(platform_ntohs(second.port()));
        const std::string switched = "Switched to " + next + ": " + first + " failed; " + row.reason;
        const syslog_stats before = stats();
        syslog_set_announce(0);
        ASSERT_NE(syslog_set_loghost((first + "," + next).c_str()), nullptr) << syslog_last_error();
        ASSERT_EQ(openlog("list", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
        EXPECT_STREQ(syslog_last_error(), row.at_opening ? switched.c_str() : "");
        EXPECT_EQ(stats().destination, row.at_opening ? 2 : 1);
        int counted = 0;
        if (first_tcp) {
            ASSERT_EQ(syslog(LOG_INFO, "to the first"), 0) << syslog_last_error();
            ++counted;
            const std::vector<std::string> frames = first_tcp->frames(1, 2000);
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_TRUE(ends_with(frames[0], "list: to the first"));
            first_tcp.reset();
        }
        ASSERT_EQ(syslog(LOG_INFO, "after"), 0) << syslog_last_error();
        EXPECT_STREQ(syslog_last_error(), row.at_opening ? "" : switched.c_str());
        ASSERT_EQ(syslog(LOG_INFO, "next"), 0) << syslog_last_error();
        EXPECT_STREQ(syslog_last_error(), "");
        counted += 2;

        // The report first, then the message that failed, then the rest.
        const std::vector<std::string> frames = second.frames(3, 2000);
        ASSERT_EQ(frames.size(), 3u) << joined(frames);
        EXPECT_TRUE(ends_with(frames[0], "list: " + switched)) << frames[0];
        EXPECT_TRUE(ends_with(frames[1], "list: after")) << frames[1];
        EXPECT_TRUE(ends_with(frames[2], "list: next")) << frames[2];
        EXPECT_NE(flushed_logfile_text().find("list: " + switched + "\n"), std::string::npos);

        const syslog_stats after = stats();
        EXPECT_EQ(after.switches - before.switches, 1u);
        EXPECT_EQ(after.destination, 2);
        // Each message once, wherever it went.
        EXPECT_EQ(after.sent - before.sent, static_cast<unsigned long long>(counted));
        EXPECT_EQ(after.send_failed, before.send_failed);
        closelog();
        EXPECT_EQ(stats().destination, 0);
        EXPECT_EQ(syslog_relp_unacknowledged(), 0);
    }
}

// Threads that log at once when the first closes: one switch, made by one
// of them; the others send again where it went. Every call succeeds and
// each message is counted once.
TEST_F(DestinationList, ThreadsThatMeetTheFailureTogetherSwitchOnce) {
    constexpr int THREADS = 4;
    constexpr int AFTER_CLOSE = 50;  // each thread's messages once the first closed
    std::unique_ptr<StreamReceiver> first(new StreamReceiver);
    StreamReceiver second;
    ASSERT_TRUE(first->ok());
    ASSERT_TRUE(second.ok());
    syslog_set_announce(0);
    const std::string loghost = tcp_at(platform_ntohs(first->port())) + "," + tcp_at(platform_ntohs(second.port()));
    ASSERT_NE(syslog_set_loghost(loghost.c_str()), nullptr) << syslog_last_error();
    ASSERT_EQ(openlog("list", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    const syslog_stats before = stats();
    std::atomic<int> logged{0}, failed{0};
    std::atomic<bool> closed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0, after = 0; after < AFTER_CLOSE; ++i) {
                after += closed.load() ? 1 : 0;
                failed += syslog(LOG_INFO, "t%d m%d", t, i) != 0;
                ++logged;
            }
        });
    // The first reads some, then closes while the threads go on.
    EXPECT_EQ(first->frames(200, 2000).size(), 200u);
    first.reset();
    closed = true;
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    const syslog_stats after = stats();
    EXPECT_EQ(after.switches - before.switches, 1u);
    EXPECT_EQ(after.destination, 2);
    EXPECT_EQ(after.sent - before.sent, static_cast<unsigned long long>(logged.load()));
    EXPECT_EQ(after.send_failed, before.send_failed);
    // The second took the one switch's report, among the messages of the
    // threads that went on meanwhile.
    int reports = 0;
    for (const std::string &frame : second.frames(static_cast<std::size_t>(logged.load()) + 1, 500))
        reports += frame.find("list: Switched to ") != std::string::npos;
    EXPECT_EQ(reports, 1);
}

TEST_F(DestinationList, TheFirstIsTriedAgainNoSoonerThan30SecondsAndTakenBackWhenItAnswers) {
    RelpServer first(RelpScript::breaks_off);
    StreamReceiver second;
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    const std::string preferred = relp_at(first.port());
    const std::string next = tcp_at(platform_ntohs(second.port()));
    syslog_set_announce(0);
    ASSERT_NE(syslog_set_loghost((preferred + "," + next).c_str()), nullptr) << syslog_last_error();
    ASSERT_EQ(openlog("list", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    const syslog_stats before = stats();
    ASSERT_EQ(syslog(LOG_INFO, "m0"), 0) << syslog_last_error();
    EXPECT_NE(std::string(syslog_last_error()).find("Switched to " + next + ": " + preferred), std::string::npos);
    EXPECT_EQ(stats().destination, 2);

    // At 30 s the first is tried once, and refuses: no failure of the call.
    first.set_script(RelpScript::refuses_open);
    auto opens = [&] {
        int count = 0;
        for (const std::string &command : first.commands())
            count += command == "open";
        return count;
    };
    const int opens_at_switch = opens();
    set_clock(CLOCK_START_MS + SYSLOG_PREFERRED_RETRY_MS - 1);
    ASSERT_EQ(syslog(LOG_INFO, "m1"), 0) << syslog_last_error();
    EXPECT_EQ(opens(), opens_at_switch);
    set_clock(CLOCK_START_MS + SYSLOG_PREFERRED_RETRY_MS);
    ASSERT_EQ(syslog(LOG_INFO, "m2"), 0) << syslog_last_error();
    EXPECT_STREQ(syslog_last_error(), "");
    EXPECT_EQ(opens(), opens_at_switch + 1);
    EXPECT_EQ(stats().destination, 2);

    // 30 s after that try, and not before, it is tried again; it answers.
    first.set_script(RelpScript::answers);
    set_clock(CLOCK_START_MS + 2 * SYSLOG_PREFERRED_RETRY_MS - 1);
    ASSERT_EQ(syslog(LOG_INFO, "m3"), 0) << syslog_last_error();
    EXPECT_EQ(opens(), opens_at_switch + 1);
    EXPECT_EQ(stats().destination, 2);
    set_clock(CLOCK_START_MS + 2 * SYSLOG_PREFERRED_RETRY_MS);
    ASSERT_EQ(syslog(LOG_INFO, "m4"), 0) << syslog_last_error();
    EXPECT_STREQ(syslog_last_error(), ("Back to " + preferred).c_str());
    ASSERT_EQ(syslog(LOG_INFO, "m5"), 0) << syslog_last_error();
    EXPECT_STREQ(syslog_last_error(), "");

    const syslog_stats after = stats();
    EXPECT_EQ(after.switches - before.switches, 2u);
    EXPECT_EQ(after.destination, 1);
    EXPECT_EQ(after.sent - before.sent, 6u);
    EXPECT_EQ(after.send_failed, before.send_failed);

    // The second took the switch's report and m0 to m3; the first, back,
    // its report, m4 and m5.
    const std::vector<std::string> at_second = second.frames(5, 2000);
    ASSERT_EQ(at_second.size(), 5u) << joined(at_second);
    EXPECT_NE(at_second[0].find("list: Switched to " + next), std::string::npos) << at_second[0];
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ends_with(at_second[1 + i], "list: m" + std::to_string(i))) << at_second[1 + i];
    closelog();
    const std::vector<std::string> at_first = first.messages();
    ASSERT_GE(at_first.size(), 3u);
    EXPECT_TRUE(ends_with(at_first[at_first.size() - 3], "list: Back to " + preferred)) << joined(at_first);
    EXPECT_TRUE(ends_with(at_first[at_first.size() - 2], "list: m4"));
    EXPECT_TRUE(ends_with(at_first.back(), "list: m5"));
    const std::string file = flushed_logfile_text();
    EXPECT_NE(file.find("list: Switched to " + next + ": " + preferred + " failed; "), std::string::npos);
    EXPECT_NE(file.find("list: Back to " + preferred + "\n"), std::string::npos);
}

}  // namespace
