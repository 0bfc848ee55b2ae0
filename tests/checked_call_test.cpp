// The checked C++ call of syslog.hpp: good calls compile and log the bytes
// that syslog logs for them. (Calls that must not compile are tried by
// checked_call/bad_calls.cmake.) Built as C++17 for the macro and as C++20
// for the macro and the function.
#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "minisyslog/syslog.hpp"
#include "support/client_fixture.h"

namespace {

// One call: what it returned and the datagram it sent, masked.
struct Sent {
    std::string expected;
    int result;
    std::string datagram;
    int line;
};

class CheckedCallTest : public ClientTest {
protected:
    void open_to_receiver() {
        ASSERT_TRUE(receiver_.ok()) << receiver_.error();
        ASSERT_EQ(openlog("checked", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
        ASSERT_EQ(receiver_.receive_some(2).size(), 2u);
    }

    Sent sent(std::string expected, int result, int line) {
        std::string datagram;
        if (!receiver_.receive(datagram))
            datagram = "(nothing received)";
        return {expected + "\n", result, mask_stamps(datagram), line};
    }

    static void check_sent(const std::vector<Sent> &rows) {
        for (const Sent &row : rows) {
            EXPECT_EQ(row.datagram, row.expected) << "line " << row.line;
            EXPECT_EQ(row.result, 0) << "line " << row.line;
        }
    }
};

#define SENT(expected, call) sent(expected, call, __LINE__)

#define CHECKED_CALL MINISYSLOG_LOG
#define CHECKED_TEST MacroLogsWhatSyslogLogs
#include "checked_call_rows.inc"
#undef CHECKED_CALL
#undef CHECKED_TEST

// The structured calls with no MSGID and no parameters log what syslog
// logs; with them, what syslog_structured logs.
#define STRUCTURED_MACRO(priority, ...) \
    MINISYSLOG_LOG_STRUCTURED(priority, nullptr, nullptr, 0, __VA_ARGS__)
#define CHECKED_CALL STRUCTURED_MACRO
#define CHECKED_TEST StructuredMacroLogsWhatSyslogLogs
#include "checked_call_rows.inc"
#undef CHECKED_CALL
#undef CHECKED_TEST

const syslog_param origin[] = {{"origin@1", "ip", "::1"}, {"disk@1", "name", "sda"}};

TEST_F(CheckedCallTest, StructuredMacroCarriesTheMsgidAndParameters) {
    open_to_receiver();
    const std::vector<Sent> rows = {
        SENT("<14>checked: UP [origin@1 ip=\"::1\"][disk@1 name=\"sda\"] 5 up",
             MINISYSLOG_LOG_STRUCTURED(LOG_INFO, "UP", origin, 2, "%d %s", 5, "up")),
    };
    check_sent(rows);
}

#if defined(__cpp_consteval)
#define CHECKED_CALL minisyslog::log
#define CHECKED_TEST FunctionLogsWhatSyslogLogs
#include "checked_call_rows.inc"
#undef CHECKED_CALL
#undef CHECKED_TEST

#define STRUCTURED_FUNCTION(priority, ...) \
    minisyslog::log_structured(priority, nullptr, nullptr, 0, __VA_ARGS__)
#define CHECKED_CALL STRUCTURED_FUNCTION
#define CHECKED_TEST StructuredFunctionLogsWhatSyslogLogs
#include "checked_call_rows.inc"
#undef CHECKED_CALL
#undef CHECKED_TEST

TEST_F(CheckedCallTest, StructuredFunctionCarriesTheMsgidAndParameters) {
    open_to_receiver();
    const std::vector<Sent> rows = {
        SENT("<14>checked: UP [origin@1 ip=\"::1\"][disk@1 name=\"sda\"] 5 up",
             minisyslog::log_structured(LOG_INFO, "UP", origin, 2, "%d %s", 5, "up")),
    };
    check_sent(rows);
}
#endif

}  // namespace
