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

#if defined(__cpp_consteval)
#define CHECKED_CALL minisyslog::log
#define CHECKED_TEST FunctionLogsWhatSyslogLogs
#include "checked_call_rows.inc"
#undef CHECKED_CALL
#undef CHECKED_TEST
#endif

}  // namespace
