// The checked C++ call in BSD mode: printf's directives with every integer
// length, floating point, texts of every kind, and the datagrams that BSD
// mode's syslog sends for them (the local form, time masked). Built as
// C++17 for the macro and as C++20 for the macro and the function.
#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "minisyslog/syslog.hpp"
#include "support/client_fixture.h"

#ifndef MINISYSLOG_BSD
#error "built in BSD mode"
#endif

namespace {

struct Sent {
    std::string expected;
    int result;
    std::string datagram;
    int line;
};

// Replaces the 15 characters of the time stamp by @, so that "<11>Jan  2 03:04:05 checked: x"
// becomes "<11>@ checked: x". The size is tested before the blank after the stamp is looked at,
// and text of another shape is returned unchanged.
std::string mask_local_time(std::string datagram) {
    const std::size_t end = datagram.find('>');
    if (end != std::string::npos && datagram.size() > end + 16 && datagram[end + 16] == ' ')
        datagram.replace(end + 1, 15, "@");
    return datagram;
}

class CheckedCallBsdTest : public ClientTest {
protected:
    // The loghost is set before openlog, since LOG_NDELAY opens the connection at once. LOG_USER
    // adds 8 to each severity, which gives the <11> of LOG_ERR and the <14> of LOG_INFO.
    void open_to_receiver() {
        ASSERT_TRUE(receiver_.ok()) << receiver_.error();
        const std::string host = "127.0.0.1:" + std::to_string(platform_ntohs(receiver_.port()));
        ASSERT_NE(syslog_set_loghost(host.c_str()), nullptr) << syslog_last_error();
        openlog("checked", LOG_NDELAY, LOG_USER);
    }

    // The logging call is an argument here, so it has returned before the receive starts. A
    // datagram that does not come turns into a text that matches no row, and the test reports it
    // as a mismatch.
    Sent sent(std::string expected, int result, int line) {
        std::string datagram;
        if (!receiver_.receive(datagram))
            datagram = "(nothing received)";
        return {expected, result, mask_local_time(datagram), line};
    }
};

// Within BSD_ROWS, __LINE__ is the line of the test that expands it, so the rows of one test share
// a number and the expected text tells them apart.
#define SENT(expected, call) sent(expected, call, __LINE__)

// The body of both tests, with the call under test as its parameter. The braces evaluate the rows
// from first to last, so each call is paired with its own datagram. The view covers five
// characters of a longer literal, so inter shows that its length is respected, and %.*s with 2
// cuts it to in. 0x41a0 is 16800 again, in hexadecimal. errno is set right before the %m call
// because the receives of earlier rows may change it.
#define BSD_ROWS(CHECKED_CALL)                                                                    \
    open_to_receiver();                                                                           \
    const long lost = 42;                                                                         \
    const std::size_t size = 16800;                                                               \
    const std::int64_t i64 = -(std::int64_t{1} << 40);                                            \
    const unsigned short port = 514;                                                              \
    const double ratio = 0.257;                                                                   \
    const long double ld = 2.5L;                                                                  \
    const std::string name = "eth0";                                                              \
    const std::string_view view = std::string_view("interface").substr(0, 5);                     \
    const std::vector<Sent> rows = {                                                              \
        SENT("<11>@ checked: lost 42 packets from eth0",                                          \
             CHECKED_CALL(LOG_ERR, "lost %ld packets from %s", lost, "eth0")),                    \
        SENT("<14>@ checked: 16800 -1099511627776  0.26 0x41a0 inter  +7",                        \
             CHECKED_CALL(LOG_INFO, "%zu %" PRId64 " %5.2f %#x %-6s %+d", size, i64, ratio,       \
                          0x41a0u, view, 7)),                                                     \
        SENT("<14>@ checked: port 514, 2.5, [   eth0] [in]",                                     \
             CHECKED_CALL(LOG_INFO, "port %hu, %Lg, [%*s] [%.*s]", port, ld, 7, name, 2, view)),  \
        SENT(std::string("<14>@ checked: ") + std::strerror(ENOENT) + ", 100%",                   \
             (errno = ENOENT, CHECKED_CALL(LOG_INFO, "%m, %d%%", 100))),                          \
    };                                                                                            \
    for (const Sent &row : rows) {                                                                \
        EXPECT_EQ(row.datagram, row.expected) << "line " << row.line;                             \
        EXPECT_EQ(row.result, 0) << "line " << row.line;                                          \
    }

// MINISYSLOG_LOG is passed by name alone and expands only where the rows put parentheses after it.
TEST_F(CheckedCallBsdTest, MacroLogsWhatBsdModesSyslogLogs) { BSD_ROWS(MINISYSLOG_LOG) }

#if defined(__cpp_consteval)
// Needs consteval, so the C++17 build has the macro's test alone. The same rows must give the same
// datagrams through the function.
TEST_F(CheckedCallBsdTest, FunctionLogsWhatBsdModesSyslogLogs) { BSD_ROWS(minisyslog::log) }
#endif

}  // namespace
