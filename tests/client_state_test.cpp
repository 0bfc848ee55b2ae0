// The client's record, its accessors and closelog.
#include <gtest/gtest.h>

#include <string>

#include "support/client_fixture.h"

namespace {

using ClientStateTest = ClientTest;

// Reads the record before making a call of its own, so these are the values the other tests build
// on: 0xFF is what the first setlogmask returns, and the null ident is what the first
// syslog_set_ident returns.
TEST_F(ClientStateTest, RecordStartsWithItsInitialValues) {
    const syslog_state_record &state = syslog_state;
    EXPECT_EQ(state.ident, nullptr);
    EXPECT_EQ(state.options, 0);
    EXPECT_EQ(state.facility, LOG_USER);
    EXPECT_EQ(state.mask, 0xFF);
    EXPECT_EQ(state.logfile_setting, nullptr);
    EXPECT_EQ(state.logfile_path, nullptr);
    EXPECT_FALSE(syslog_file_sink_is_open());
    EXPECT_EQ(state.flush_level, -1);
    EXPECT_EQ(state.opened, 0);
    EXPECT_EQ(state.loghost, nullptr);
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(state.netmask, 0xFFFFFFFFu);
    EXPECT_EQ(state.net_tried, 0);
    EXPECT_STREQ(syslog_last_error(), "");
}

// Since each call returns the mask it found, a store shows up one call later. The 5 stored first
// comes back from both zero calls, which proves that the first zero did not replace it.
TEST_F(ClientStateTest, SetlogmaskReturnsThePreviousMaskAndZeroOnlyReads) {
    EXPECT_EQ(setlogmask(5), 0xFF);
    EXPECT_EQ(setlogmask(0), 5);
    EXPECT_EQ(setlogmask(0), 5);
    // Stored whole, although only the low three bits filter.
    EXPECT_EQ(setlogmask(0x3F), 5);
    EXPECT_EQ(setlogmask(0), 0x3F);
}

// These comparisons are of addresses, not of text: the client keeps the caller's pointer, so an
// ident must stay alive for as long as it is set.
TEST_F(ClientStateTest, SetIdentStoresThePointerAndReturnsTheOldOne) {
    static const char first[] = "first";
    static const char second[] = "second";
    EXPECT_EQ(syslog_set_ident(first), nullptr);
    EXPECT_EQ(syslog_set_ident(second), first);
    EXPECT_EQ(syslog_state.ident, second);
    EXPECT_EQ(syslog_set_ident(nullptr), second);
    EXPECT_EQ(syslog_state.ident, nullptr);
}

TEST_F(ClientStateTest, LogfileNameFollowsOpeningAndClosing) {
    EXPECT_EQ(syslog_logfile_name(), nullptr);
    ASSERT_EQ(openlog("prog", 0, 0), 0);
    // Must stop the test on null, because the next line builds a std::string from the pointer.
    ASSERT_NE(syslog_logfile_name(), nullptr);
    EXPECT_EQ(std::string(syslog_logfile_name()), logfile().string());
    closelog();
    EXPECT_EQ(syslog_logfile_name(), nullptr);
}

TEST_F(ClientStateTest, LastErrorIsCutTo255Characters) {
    const std::string long_text(400, 'x');
    syslog_set_last_error("%s", long_text.c_str());
    EXPECT_EQ(std::string(syslog_last_error()), std::string(255, 'x'));
    // Overwritten, never appended to.
    syslog_set_last_error("short");
    EXPECT_STREQ(syslog_last_error(), "short");
}

TEST_F(ClientStateTest, CloselogReleasesTheSinksAndKeepsTheSettings) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    static const char ident[] = "prog";
    setlogmask(4);
    ASSERT_EQ(openlog(ident, LOG_PID | LOG_NDELAY, LOG_LOCAL2), 0);
    ASSERT_TRUE(logfile_open());
    ASSERT_NE(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    // Copied before closing, because the record is compared with them once closelog has run.
    const std::uint32_t local = syslog_state.local_addr;
    const std::uint16_t port = syslog_state.dest_port;
    // Plants a text, so that the empty one expected after closelog shows that closelog cleared it.
    syslog_set_last_error("earlier failure");

    EXPECT_EQ(closelog(), 0);
    const syslog_state_record &state = syslog_state;
    EXPECT_FALSE(logfile_open());
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(state.logfile_path, nullptr);
    EXPECT_EQ(state.loghost, nullptr);
    EXPECT_EQ(state.opened, 0);
    EXPECT_STREQ(syslog_last_error(), "");
    EXPECT_EQ(state.ident, ident);
    EXPECT_EQ(state.options, LOG_PID | LOG_NDELAY);
    EXPECT_EQ(state.facility, LOG_LOCAL2);
    EXPECT_EQ(state.mask, 4);
    // Still 1, where a fresh record holds 0: closelog does not put the whole record back to its
    // initial values.
    EXPECT_EQ(state.net_tried, 1);
    EXPECT_EQ(state.net_ok, 1);
    EXPECT_EQ(state.local_addr, local);
    EXPECT_EQ(state.dest_port, port);
    // What was written reached the file when the stream was closed.
    EXPECT_EQ(mask_stamps(logfile_text()).substr(0, 1), "\n");

    // A second run finds nothing to close.
    EXPECT_EQ(closelog(), 0);
    EXPECT_FALSE(logfile_open());
}

}  // namespace
