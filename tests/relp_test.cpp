// RELP against a scripted server on loopback: each message acknowledged in
// both deliveries, close at closelog, and every fault of the far end a failure with its
// reason within the bound: a refused or unanswered open, a message never
// acknowledged, an answer broken off, bytes that are no answer, the
// server's close, a refusal. A message left unacknowledged goes again,
// first, on the next session. A child made by fork opens a session of its
// own, and its parent's goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/relp.h"
#include "support/client_fixture.h"
#include "support/posix_net.h"
#include "support/relp_server.h"

namespace {

class Relp : public ClientTest {
protected:
    int open_to(const RelpServer &server) {
        const std::string loghost = "relp://127.0.0.1:" + std::to_string(server.port());
        EXPECT_NE(syslog_set_loghost(loghost.c_str()), nullptr) << syslog_last_error();
        return openlog("relp", LOG_NDELAY, LOG_USER);
    }
};

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// In both deliveries: the background sender waits for the answers too.
TEST_F(Relp, EachMessageIsAcknowledgedAndCloselogSendsClose) {
    for (int delivery : {SYSLOG_DELIVERY_SYNC, SYSLOG_DELIVERY_ASYNC}) {
        SCOPED_TRACE(delivery == SYSLOG_DELIVERY_SYNC ? "synchronous" : "asynchronous");
        RelpServer server(RelpScript::answers);
        ASSERT_TRUE(server.ok());
        ASSERT_EQ(syslog_set_delivery(delivery), 0);
        syslog_stats before;
        ASSERT_EQ(syslog_get_stats(&before), 0);
        ASSERT_EQ(open_to(server), 0) << syslog_last_error();
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(syslog(LOG_INFO, "message %d", i), 0) << syslog_last_error();
        closelog();
        EXPECT_EQ(syslog_relp_unacknowledged(), 0);
        const std::vector<std::string> messages = server.messages();
        // The two announcements of LOG_NDELAY come first.
        ASSERT_EQ(messages.size(), 102u);
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(ends_with(messages[2 + i], "relp: message " + std::to_string(i))) << messages[2 + i];
        const std::vector<std::string> commands = server.commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.front(), "open");
        EXPECT_EQ(commands.back(), "close");
        syslog_stats after;
        ASSERT_EQ(syslog_get_stats(&after), 0);
        EXPECT_EQ(after.sent - before.sent, 100u);
        EXPECT_EQ(after.send_failed, before.send_failed);
    }
}

struct fault_row {
    const char *name;
    RelpScript script;
    int opening;          // openlog's result
    const char *error;    // the text at the opening, or at the first message
    int waiting;          // messages left in the window after the failed one
};

const fault_row fault_rows[] = {
    {"refused open", RelpScript::refuses_open, -1, "RELP open refused: 500 not today", 0},
    {"unanswered open", RelpScript::silent, -1, "RELP open failed; no RELP answer within the bound", 0},
    {"open's answer broken off", RelpScript::breaks_off_open, -1,
     "RELP open failed; Connection closed by peer", 0},
    {"never acknowledged", RelpScript::never_acknowledges, 0,
     "RELP-write failed; no RELP answer within the bound", 1},
    {"answer broken off", RelpScript::breaks_off, 0, "RELP-write failed; Connection closed by peer", 1},
    {"answer malformed", RelpScript::garbles, 0, "RELP-write failed; RELP answer malformed", 1},
    {"session ended by the server", RelpScript::ends_session, 0,
     "RELP-write failed; RELP server closed the session", 1},
    // Answered, though not taken: it does not go again.
    {"message refused", RelpScript::refuses_message, 0,
     "RELP-write failed; RELP server refused the message: 500 no room", 0},
};

TEST_F(Relp, EveryFaultOfTheServerFailsWithItsReasonWithinTheBound) {
    for (const fault_row &row : fault_rows) {
        SCOPED_TRACE(row.name);
        RelpServer server(row.script);
        ASSERT_TRUE(server.ok());
        syslog_set_announce(0);
        long before = monotonic_ms();
        EXPECT_EQ(open_to(server), row.opening);
        EXPECT_LT(monotonic_ms() - before, 3000);
        if (row.opening != 0) {
            EXPECT_STREQ(syslog_last_error(), row.error);
        } else {
            syslog_stats earlier;
            ASSERT_EQ(syslog_get_stats(&earlier), 0);
            before = monotonic_ms();
            EXPECT_EQ(syslog(LOG_INFO, "lost"), -1);
            EXPECT_LT(monotonic_ms() - before, 3000);
            EXPECT_STREQ(syslog_last_error(), row.error);
            syslog_stats later;
            ASSERT_EQ(syslog_get_stats(&later), 0);
            EXPECT_EQ(later.send_failed, earlier.send_failed + 1);
            EXPECT_EQ(later.sent, earlier.sent);
            // Unanswered, it waits in the window for the next session.
            EXPECT_EQ(syslog_relp_unacknowledged(), row.waiting);
        }
        closelog();
        EXPECT_EQ(syslog_relp_unacknowledged(), 0);
    }
}

TEST_F(Relp, TheUnacknowledgedMessageGoesAgainFirstOnTheNextSession) {
    RelpServer server(RelpScript::breaks_off);
    ASSERT_TRUE(server.ok());
    syslog_set_announce(0);
    ASSERT_EQ(open_to(server), 0) << syslog_last_error();
    EXPECT_EQ(syslog(LOG_INFO, "first"), -1);
    server.set_script(RelpScript::answers);
    // The connection is tried again once a second has passed.
    set_clock(CLOCK_START_MS + 2000);
    EXPECT_EQ(syslog(LOG_INFO, "second"), 0) << syslog_last_error();
    EXPECT_EQ(syslog_relp_unacknowledged(), 0);
    const std::vector<std::string> messages = server.messages();
    std::string all;
    for (const std::string &m : messages)
        all += m + "\n";
    // The window's message first, then the report of the new connection.
    ASSERT_EQ(messages.size(), 4u) << all;
    EXPECT_TRUE(ends_with(messages[0], "relp: first"));
    EXPECT_TRUE(ends_with(messages[1], "relp: first"));
    EXPECT_NE(messages[2].find("Connected again"), std::string::npos);
    EXPECT_TRUE(ends_with(messages[3], "relp: second"));
}

constexpr int FORK_MESSAGES = 200;

// The child logs its messages while its parent's thread logs on; 0 when
// every one was acknowledged.
int log_in_child(void *) {
    int failed = 0;
    for (int i = 0; i < FORK_MESSAGES; ++i)
        failed += syslog(LOG_INFO, "child %d", i) != 0;
    closelog();
    return failed == 0 ? 0 : 1;
}

// Each session numbers its frames 1, 2, 3, ... from its open to its close.
void expect_own_numbering(const std::vector<relp_frame> &frames) {
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.front().command, "open");
    EXPECT_EQ(frames.back().command, "close");
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].txnr, i + 1) << "frame " << i << " " << frames[i].command;
}

// In both deliveries: a child's background sender is its own too.
TEST_F(Relp, AForkedChildOpensASessionOfItsOwnAndTheParentsGoesOn) {
    for (int delivery : {SYSLOG_DELIVERY_SYNC, SYSLOG_DELIVERY_ASYNC}) {
        SCOPED_TRACE(delivery == SYSLOG_DELIVERY_SYNC ? "synchronous" : "asynchronous");
        RelpServer server(RelpScript::answers);
        ASSERT_TRUE(server.ok());
        ASSERT_GE(syslog_set_delivery(delivery), 0);
        // Each call waits for room: the parent's thread outruns the answers.
        ASSERT_GE(syslog_set_queue_policy(SYSLOG_QUEUE_BLOCK), 0);
        syslog_set_announce(0);
        ASSERT_EQ(open_to(server), 0) << syslog_last_error();
        std::atomic<bool> stop{false};
        std::atomic<int> parent_sent{0}, parent_failed{0};
        std::thread parent_thread([&] {
            while (!stop.load() || parent_sent.load() < FORK_MESSAGES) {
                if (syslog(LOG_INFO, "parent %d", parent_sent.load()) == 0)
                    ++parent_sent;
                else
                    ++parent_failed;
            }
        });
        while (parent_sent.load() < 20)
            std::this_thread::yield();
        // Forked while the parent's thread is somewhere in a message.
        int unused = 0;
        EXPECT_EQ(run_in_child(log_in_child, &unused, sizeof unused, 10000), 0)
            << "a message of the child failed";
        stop.store(true);
        parent_thread.join();
        closelog();
        syslog_set_queue_policy(SYSLOG_QUEUE_DROP);
        EXPECT_EQ(parent_failed.load(), 0);

        const std::vector<std::vector<relp_frame>> sessions = server.sessions();
        ASSERT_EQ(sessions.size(), 2u);
        for (const std::vector<relp_frame> &frames : sessions)
            expect_own_numbering(frames);
        int parents = 0, childs = 0;
        for (const std::string &m : server.messages()) {
            parents += m.find("relp: parent ") != std::string::npos;
            childs += m.find("relp: child ") != std::string::npos;
            EXPECT_EQ(m.find("Connected again"), std::string::npos) << m;
        }
        EXPECT_EQ(parents, parent_sent.load());
        EXPECT_EQ(childs, FORK_MESSAGES);
        // The child's session holds its messages alone.
        EXPECT_EQ(sessions[1].size(), static_cast<std::size_t>(FORK_MESSAGES + 2));
    }
}

}  // namespace
