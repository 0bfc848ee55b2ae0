// Message dispatch to the log file, the daemon (a real UDP receiver on
// 127.0.0.1) and the console.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "client/compose.h"
#include "support/client_fixture.h"

namespace {

constexpr int UNKNOWN_CODE = 77777;
// These texts are compared in full with last_error, so any change of wording in the client has to
// be made here too.
const char NOTHING_LOGGED[] = "Nothing logged: no log file is open and no destination took the message";
const char TOO_LONG[] = "Message too long for the transport: not sent";
// This text is used twice: it is left in last_error and is also logged as a message of its own.
const char UNKNOWN_REPORT[] = "UDP-write failed; Unknown error 0x00012FD1";

// Asks the same replaceable entry as the client, so both show the same number.
std::string pid_text() { return "[" + std::to_string(minisyslog_platform.process_id()) + "]"; }

// syslog written with vsyslog, as a caller with its own variadic function.
int log_through_vsyslog(int priority, const char *format, ...) {
    // The list is started and ended here, around the call; vsyslog only receives it.
    va_list args;
    va_start(args, format);
    const int result = vsyslog(priority, format, args);
    va_end(args);
    return result;
}

std::vector<platform_socket> closed_sockets;
// Notes the socket and then really closes it, so tests can check which sockets were closed, and
// how often, without leaking any.
void recording_close(platform_socket sock) {
    closed_sockets.push_back(sock);
    minisyslog_platform_native.close_socket(sock);
}

// Tests open through open_to_receiver, act, and then compare the file text, the datagrams and the
// echo. The file check works by offset: logfile_start_ marks where the announcements end, and
// new_file_text reads from there.
class DispatchTest : public ClientTest {
protected:
    DispatchTest() {
        closed_sockets.clear();
        minisyslog_platform.close_socket = recording_close;
    }

    // Opens file and daemon and takes the announcements off both.
    void open_to_receiver(const char *ident, int options, int facility) {
        // A failed ASSERT returns from this helper only, and the calling test carries on.
        ASSERT_TRUE(receiver_.ok()) << receiver_.error();
        ASSERT_EQ(openlog(ident, options | LOG_NDELAY, facility), 0) << syslog_last_error();
        ASSERT_NE(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
        // LOG_NDELAY opens at once and sends two announcements. They are taken here so that the
        // next datagram received is the test's own message.
        ASSERT_EQ(receiver_.receive_some(2).size(), 2u);
        logfile_start_ = flushed_logfile_text().size();
    }

    // What the file got since open_to_receiver.
    std::string new_file_text() { return mask_stamps(flushed_logfile_text().substr(logfile_start_)); }

    // Length of the flushed file text right after opening; it stays 0, meaning the whole file, for
    // tests that open in another way.
    std::size_t logfile_start_ = 0;
};

TEST_F(DispatchTest, LineDatagramAndEchoFormats) {
    static const char empty_ident[] = "";
    // The ident must be printed as it stands. Used as part of a format, its %s and %n would read
    // arguments that were never passed.
    static const char percent_ident[] = "a%sb%n";
    const std::string pid = pid_text();
    // The priority is facility plus level: LOG_LOCAL2 is 144 and LOG_NOTICE 5, giving 149. A
    // priority without a facility takes LOG_USER, 8, so LOG_INFO becomes 14. LOG_KERN is 0 and
    // cannot be told from no facility, hence 15 for LOG_DEBUG. 0x400 with LOG_INFO gives 1024 + 8
    // + 6 = 1038 in the file and 14 in the datagram. A null ident drops the colon, an empty one
    // keeps it.
    const struct {
        const char *ident;
        int options, priority;
        const char *format, *argument;
        std::string file, datagram;
    } rows[] = {
        {"demo", LOG_PID, LOG_LOCAL2 | LOG_NOTICE, "Hello", "",
         "<149>@ demo" + pid + ": Hello\n", "<149>demo" + pid + ": Hello\n"},
        // Unpadded in the datagram, padded in the file.
        {"demo", 0, LOG_INFO, "Hello", "", "< 14>@ demo: Hello\n", "<14>demo: Hello\n"},
        {"demo", 0, LOG_USER | LOG_EMERG, "%s", "x", "<  8>@ demo: x\n", "<8>demo: x\n"},
        {"demo", 0, LOG_KERN | LOG_DEBUG, "k", "", "< 15>@ demo: k\n", "<15>demo: k\n"},
        {"demo", 0, LOG_INFO, "ends with newline\n", "", "< 14>@ demo: ends with newline\n",
         "<14>demo: ends with newline\n"},
        {"demo", 0, LOG_INFO, "", "", "< 14>@ demo: \n", "<14>demo: \n"},
        {nullptr, LOG_PID, LOG_INFO, "no ident", "", "< 14>@ " + pid + "no ident\n",
         "<14>" + pid + "no ident\n"},
        {nullptr, 0, LOG_INFO, "bare", "", "< 14>@ bare\n", "<14>bare\n"},
        {empty_ident, 0, LOG_INFO, "empty ident", "", "< 14>@ : empty ident\n",
         "<14>: empty ident\n"},
        {percent_ident, LOG_PID, LOG_INFO, "%s", "arg", "< 14>@ a%sb%n" + pid + ": arg\n",
         "<14>a%sb%n" + pid + ": arg\n"},
        // Bits above the facility print unchanged in the file; the datagram
        // goes without them, which no daemon could read.
        {"demo", 0, 0x400 | LOG_INFO, "high", "", "<1038>@ demo: high\n", "<14>demo: high\n"},
        {"demo", 0, LOG_LOCAL7 | LOG_ERR, "%s", "local7", "<187>@ demo: local7\n",
         "<187>demo: local7\n"},
    };
    for (const auto &row : rows) {
        closelog();
        // Cleared so that a row with a null ident starts with none and not with that of the row
        // before.
        syslog_state.ident = nullptr;
        syslog_settings_changed();
        open_to_receiver(row.ident, row.options, LOG_USER);
        // Capturing starts after the opening, so only output of the one message is judged; without
        // LOG_PERROR or a failure there must be none.
        StdoutCapture echo;
        EXPECT_EQ(syslog(row.priority, row.format, row.argument), 0) << row.file;
        EXPECT_EQ(echo.finish(), "") << row.file;
        EXPECT_EQ(new_file_text(), row.file);
        std::string datagram;
        ASSERT_TRUE(receiver_.receive(datagram)) << row.file;
        EXPECT_EQ(datagram, row.datagram);
    }
}

// The echo is the file's line without its priority field: time, ident, process id and text.
TEST_F(DispatchTest, PerrorEchoesEverythingAfterThePriority) {
    open_to_receiver("demo", LOG_PID | LOG_PERROR, LOG_LOCAL2);
    StdoutCapture echo;
    EXPECT_EQ(syslog(LOG_NOTICE, "Hello %d", 7), 0);
    EXPECT_EQ(mask_stamps(echo.finish()), "@ demo" + pid_text() + ": Hello 7\n");
}

// The mask is a highest level, not a set of level bits: mask AND 7 is compared with the level. So
// 8 lets only level 0 through, and 0x11, which is 17, passes levels 0 and 1.
TEST_F(DispatchTest, LevelFilterUsesTheMasksLowThreeBits) {
    const struct {
        int mask;
        int highest_level_passing;
    } rows[] = {{0xFF, 7}, {3, 3}, {0x0F, 7}, {0x3F, 7}, {8, 0}, {5, 5}, {0x11, 1}};
    // No daemon is wanted, so growth of the log file alone decides whether a message passed.
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    ASSERT_EQ(openlog("m", LOG_NDELAY, 0), 0);
    for (const auto &row : rows) {
        setlogmask(row.mask);
        for (int level = 0; level <= 7; ++level) {
            syslog_set_last_error("earlier");
            const std::size_t before = flushed_logfile_text().size();
            EXPECT_EQ(syslog(level, "level %d", level), 0);
            const bool written = flushed_logfile_text().size() > before;
            EXPECT_EQ(written, level <= row.highest_level_passing)
                << "mask " << row.mask << " level " << level;
            // Checked for written and dropped messages alike: both clear an earlier error text.
            EXPECT_STREQ(syslog_last_error(), "");
        }
    }
}

// LOG_INFO is 6 and the mask allows 3, so the message is dropped before the automatic opening: no
// path is chosen and no file is created. The earlier error text is cleared even so.
TEST_F(DispatchTest, DroppedMessageOpensNothing) {
    setlogmask(3);
    syslog_set_last_error("earlier");
    EXPECT_EQ(syslog(LOG_INFO, "dropped"), 0);
    EXPECT_EQ(syslog_state.opened, 0);
    EXPECT_EQ(syslog_state.logfile_path, nullptr);
    EXPECT_STREQ(syslog_last_error(), "");
    EXPECT_FALSE(std::filesystem::exists(logfile()));
}

TEST_F(DispatchTest, FirstMessageOpensTheLogAfterComposingItsLine) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    static const char ident[] = "demo";
    // Without LOG_NDELAY this only stores the settings; the opening is left to the first message.
    ASSERT_EQ(openlog(ident, LOG_PID | LOG_CONS, LOG_LOCAL2), 0);
    EXPECT_EQ(syslog(LOG_NOTICE, "first"), 0);
    EXPECT_EQ(syslog_state.opened, 1);
    // The automatic opening adds LOG_NDELAY to the stored options.
    EXPECT_EQ(syslog_state.options, LOG_PID | LOG_CONS | LOG_NDELAY);
    closelog();

    const std::string head = "demo" + pid_text() + ": ";
    // Built after the first message, because local_addr is known only once the opening has started
    // the network.
    const std::string started =
        "syslog client at " + std::string(minisyslog_platform.address_text(syslog_state.local_addr)) + " started.\n";
    const std::string logging = "Logging to host 127.0.0.1 (127.0.0.1)\n";
    // The file begins with an empty line. The two announcements are LOG_INFO, 144 + 6 = 150, and
    // come before the message that caused the opening.
    EXPECT_EQ(mask_stamps(logfile_text()),
              "\n<150>@ " + head + started + "<150>@ " + head + logging + "<149>@ " + head + "first\n");
    EXPECT_EQ(receiver_.receive_some(3), (std::vector<std::string>{"<150>" + head + started,
                                                                  "<150>" + head + logging,
                                                                  "<149>" + head + "first\n"}));
}

// Without openlog there is no ident and the facility is LOG_USER: 8 plus 4 for LOG_WARNING gives
// 12. The first two datagrams are the announcements, so the message is the third.
TEST_F(DispatchTest, NeverOpenedClientOpensWithItsDefaults) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    EXPECT_EQ(syslog(LOG_WARNING, "no openlog"), 0);
    EXPECT_EQ(syslog_state.options, LOG_NDELAY);
    closelog();
    const std::vector<std::string> datagrams = receiver_.receive_some(3);
    ASSERT_EQ(datagrams.size(), 3u);
    EXPECT_EQ(datagrams[2], "<12>no openlog\n");
    EXPECT_EQ(last_line(mask_stamps(logfile_text())), "< 12>@ no openlog\n");
}

TEST_F(DispatchTest, LongBodyIsCutToTheLineLimit) {
    open_to_receiver("demo", LOG_PID, LOG_LOCAL2);
    // Longer than any line, whatever the length of the process id (Wine's
    // have two or three digits).
    const std::string big(2047, '1');
    EXPECT_EQ(syslog(LOG_INFO, "Big string %s", big.c_str()), 0);

    const std::string head = "demo" + pid_text() + ": ";
    const std::string line = last_line(flushed_logfile_text());
    // The limit of 2047 includes the line end, which must survive the cut or the next line would
    // run on from this one.
    ASSERT_EQ(line.size(), 2047u);
    EXPECT_EQ(line.back(), '\n');
    const std::string body = "Big string " + big;
    // One byte goes to the line end and 25 to priority and time. With a four-digit process id the
    // head has 12 characters, which leaves 2047 - 1 - 25 - 12 = 2009 for the body.
    const std::size_t kept = 2047 - 1 - 25 - head.size();
    EXPECT_EQ(line.substr(25), head + body.substr(0, kept) + "\n");

    // The datagram has a bound of its own: 2048 bytes with its line end.
    std::string datagram;
    ASSERT_TRUE(receiver_.receive(datagram));
    ASSERT_EQ(datagram.size(), 2048u);
    // The datagram has no time stamp and so carries more of the body: with the same head, 2047 - 5
    // - 12 = 2030 characters.
    EXPECT_EQ(datagram, ("<150>" + head + body).substr(0, 2047) + "\n");
    // A terminator counted into the length would show up here as a null byte.
    EXPECT_EQ(datagram.find('\0'), std::string::npos);
}

// The ident alone exceeds the limit: after 25 bytes of priority and time there is room for 2021 of
// its 3000 characters and the line end. Process id, colon and body are dropped entirely.
TEST_F(DispatchTest, LongIdentIsCutAndTheLineStillEnds) {
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    // Static, so that the text outlives the test body for as long as the client may still point to
    // it.
    static std::string ident;
    ident.assign(3000, 'i');
    ASSERT_EQ(openlog(ident.c_str(), LOG_NDELAY | LOG_PID, 0), 0);
    EXPECT_EQ(syslog(LOG_INFO, "body"), 0);
    const std::string line = last_line(flushed_logfile_text());
    EXPECT_EQ(line, line.substr(0, 25) + std::string(2047 - 25 - 1, 'i') + "\n");
}

// The message must show the errno of the moment of the call, so the client has to save it before
// asking for process id or time, both of which change it here.
TEST_F(DispatchTest, PercentMShowsTheCallersErrno) {
    // Services that disturb errno while the line's head is composed.
    minisyslog_platform.process_id = [] {
        errno = EBADF;
        return minisyslog_platform_native.process_id();
    };
    minisyslog_platform.wall_clock = [](platform_wall_time *now) {
        errno = EINVAL;
        minisyslog_platform_native.wall_clock(now);
    };
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    ASSERT_EQ(openlog("demo", LOG_NDELAY | LOG_PID, 0), 0);
    // Set last, since the opening above may itself change errno.
    errno = ENOMEM;
    EXPECT_EQ(syslog(LOG_ERR, "Allocation failed; %m"), 0);
    EXPECT_EQ(last_line(mask_stamps(flushed_logfile_text())),
              "< 11>@ demo" + pid_text() + ": Allocation failed; " + std::strerror(ENOMEM) + "\n");
}

// The failed send closes the socket and then logs a report at LOG_ERR, 144 + 3 = 147. With the
// socket gone the report can only go to the file, so it cannot fail to send in turn and start
// another report.
TEST_F(DispatchTest, FailedSendClosesTheSocketAndIsReported) {
    open_to_receiver("demo", LOG_CONS, LOG_LOCAL2);
    const platform_socket sock = syslog_transport_socket();
    fail_sends_with(UNKNOWN_CODE);

    StdoutCapture echo;
    EXPECT_EQ(syslog(LOG_NOTICE, "lost"), -1);
    // Output capture ends before the checks, so their own failure messages do not mix with the
    // echo.
    const std::string echoed = echo.finish();
    EXPECT_STREQ(syslog_last_error(), UNKNOWN_REPORT);
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(closed_sockets, std::vector<platform_socket>{sock});
    // One attempt only: neither the report nor the later message is sent again.
    EXPECT_EQ(failed_sends(), 1);
    // The message is echoed once for LOG_CONS; the report, which reached
    // its sinks, is not.
    EXPECT_EQ(mask_stamps(echoed), "@ demo: lost\n");
    EXPECT_EQ(new_file_text(), std::string("<149>@ demo: lost\n<147>@ demo: ") + UNKNOWN_REPORT + "\n");

    // From now on the file carries the log alone.
    StdoutCapture quiet;
    // Without a socket the daemon no longer counts as a destination, so the file alone is enough
    // for a result of 0.
    EXPECT_EQ(syslog(LOG_NOTICE, "file only"), 0);
    EXPECT_EQ(quiet.finish(), "");
    EXPECT_EQ(failed_sends(), 1);
    EXPECT_STREQ(syslog_last_error(), "");
    EXPECT_EQ(last_line(new_file_text()), "<149>@ demo: file only\n");
}

// The report is logged in the middle of the message's own dispatch, after the file write and
// before the echo. On the console it therefore comes first, while in the file it comes second.
TEST_F(DispatchTest, FailedSendWithPerrorEchoesReportThenMessage) {
    open_to_receiver("demo", LOG_PERROR, LOG_LOCAL2);
    fail_sends_with(UNKNOWN_CODE);
    StdoutCapture echo;
    EXPECT_EQ(syslog(LOG_INFO, "lost"), -1);
    EXPECT_EQ(mask_stamps(echo.finish()), std::string("@ demo: ") + UNKNOWN_REPORT + "\n@ demo: lost\n");
}

// Mask 2 lets LOG_CRIT through but not the report at LOG_ERR, which is 3. The report is missing
// from the file, and last_error is the only place that shows it.
TEST_F(DispatchTest, ReportBelowTheMaskStillFillsLastError) {
    open_to_receiver("demo", 0, LOG_LOCAL2);
    setlogmask(2);
    fail_sends_with(UNKNOWN_CODE);
    EXPECT_EQ(syslog(LOG_CRIT, "critical"), -1);
    EXPECT_STREQ(syslog_last_error(), UNKNOWN_REPORT);
    EXPECT_EQ(new_file_text(), "<146>@ demo: critical\n");
}

// This error concerns one message and not the connection, so the socket stays open and no report
// is logged. The result is 0 because the file took the line; LOG_CONS has nothing to echo.
TEST_F(DispatchTest, TooLargeDatagramIsIgnored) {
    open_to_receiver("demo", LOG_CONS, LOG_LOCAL2);
    const platform_socket sock = syslog_transport_socket();
    fail_sends_with(PLATFORM_WSAEMSGSIZE);
    StdoutCapture echo;
    EXPECT_EQ(syslog(LOG_INFO, "too large"), 0);
    EXPECT_EQ(echo.finish(), "");
    EXPECT_EQ(syslog_transport_socket(), sock);
    EXPECT_TRUE(closed_sockets.empty());
    EXPECT_STREQ(syslog_last_error(), "");
    EXPECT_EQ(new_file_text(), "<150>@ demo: too large\n");
}

TEST_F(DispatchTest, FailedFileWriteGivesMinusOneWithTheLinesLost) {
    open_to_receiver("demo", LOG_CONS, LOG_LOCAL2);
    // Every message is written at once, and the writes are refused.
    syslog_set_flush_level(LOG_DEBUG);
    // Every write is refused from here on; the file was opened beforehand and stays open.
    minisyslog_platform.write_file = [](platform_file, const void *, int) { return -1; };

    StdoutCapture echo;
    // A lost file line gives -1 even though the datagram is delivered, and LOG_CONS echoes the
    // message.
    EXPECT_EQ(syslog(LOG_INFO, "not written"), -1);
    EXPECT_EQ(mask_stamps(echo.finish()), "@ demo: not written\n");
    // rfind from position 0 tests only the beginning, because the rest of the text comes from the
    // system.
    EXPECT_EQ(std::string(syslog_last_error()).rfind("1 lines lost: ", 0), 0u) << syslog_last_error();
    EXPECT_TRUE(logfile_open());
    // The datagram went out all the same.
    std::string datagram;
    ASSERT_TRUE(receiver_.receive(datagram));
    EXPECT_EQ(datagram, "<150>demo: not written\n");

    // The next message tries the file again.
    minisyslog_platform.write_file = minisyslog_platform_native.write_file;
    // The file was not given up after the failure, so one working write is enough for 0 again.
    EXPECT_EQ(syslog(LOG_INFO, "written"), 0);
    EXPECT_EQ(last_line(mask_stamps(logfile_text())), "<150>@ demo: written\n");
}

// The start-up failure appears at the first message, since openlog without LOG_NDELAY does not
// touch the network. The message returns -1 but is still written.
TEST_F(DispatchTest, FailedAutomaticOpeningStillWritesTheFile) {
    minisyslog_platform.socket_startup = [] { return 0; };
    minisyslog_platform.last_socket_error = [] { return UNKNOWN_CODE; };
    ASSERT_EQ(openlog("demo", LOG_CONS, LOG_LOCAL2), 0);
    StdoutCapture echo;
    EXPECT_EQ(syslog(LOG_INFO, "anyway"), -1);
    EXPECT_EQ(mask_stamps(echo.finish()), "@ demo: anyway\n");
    EXPECT_STREQ(syslog_last_error(), "Winsock init failed; Unknown error 0x00012FD1");
    closelog();
    // No announcements follow the empty first line when the opening has failed; the message stands
    // alone.
    EXPECT_EQ(mask_stamps(logfile_text()), "\n<150>@ demo: anyway\n");
}

TEST_F(DispatchTest, VsyslogTakesAnArgumentList) {
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    ASSERT_EQ(openlog("v", LOG_NDELAY, 0), 0);
    EXPECT_EQ(
        log_through_vsyslog(LOG_INFO, "%s=%d at %I", "answer", 42, platform_htonl(0x7f000001)), 0);
    EXPECT_EQ(last_line(mask_stamps(flushed_logfile_text())), "< 14>@ v: answer=42 at 127.0.0.1\n");
}

// A message that passes the mask and that no sink took returns -1, and
// LOG_CONS echoes it; one that the mask drops returns 0.
TEST_F(DispatchTest, MessageThatNoSinkTookReturnsMinusOne) {
    // The directory does not exist, so the file cannot be created and the opening fails with
    // ENOENT.
    const std::string missing = (temp_.path() / "missing" / "x.log").string();
    enum class sends { work, fail, too_large };
    // The result is -1 when no sink took the message, and the error text names the most specific
    // cause: the failed opening or send if there was one, else the general text. A too large
    // datagram counts as a loss only when no file took the line.
    const struct {
        const char *name;
        const char *logfile;  // for syslog_set_logfile; null: the default
        bool daemon;
        sends how;
        int mask;
        int result;
        std::string error, echo;
    } rows[] = {
        {"no file, no daemon", "", false, sends::work, 0xFF, -1, NOTHING_LOGGED, "@ demo: the message\n"},
        {"unopenable file, no daemon", missing.c_str(), false, sends::work, 0xFF, -1,
         "Failed to append to `" + missing + "': " + std::strerror(ENOENT),
         "@ demo: the message\n"},
        {"no file, daemon", "", true, sends::work, 0xFF, 0, "", ""},
        {"file, no daemon", nullptr, false, sends::work, 0xFF, 0, "", ""},
        // The report of the failed send reaches no sink either.
        {"no file, failed send", "", true, sends::fail, 0xFF, -1, UNKNOWN_REPORT,
         std::string("@ demo: ") + UNKNOWN_REPORT + "\n@ demo: the message\n"},
        {"no file, datagram too large", "", true, sends::too_large, 0xFF, -1, TOO_LONG,
         "@ demo: the message\n"},
        {"file, datagram too large", nullptr, true, sends::too_large, 0xFF, 0, "", ""},
        {"no file, no daemon, masked", "", false, sends::work, 3, 0, "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Undoes what the earlier row set. Mask 0xFF must be back before the opening, because the
        // announcements are LOG_INFO and open_to_receiver waits for both.
        closelog();
        restore_sends();
        setlogmask(0xFF);
        // An empty name means no log file, while null returns to the default one.
        syslog_set_logfile(row.logfile);
        if (row.daemon) {
            open_to_receiver("demo", LOG_CONS, LOG_LOCAL2);
        } else {
            ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
            // The result is not asserted, because the row with the missing directory has to get
            // past a failed opening.
            openlog("demo", LOG_CONS | LOG_NDELAY, LOG_LOCAL2);
        }
        if (row.how == sends::fail)
            fail_sends_with(UNKNOWN_CODE);
        if (row.how == sends::too_large)
            fail_sends_with(PLATFORM_WSAEMSGSIZE);
        // The row's own mask and send failure come only after the opening, so that the
        // announcements still go out.
        setlogmask(row.mask);

        StdoutCapture echo;
        EXPECT_EQ(syslog(LOG_INFO, "the message"), row.result);
        EXPECT_EQ(mask_stamps(echo.finish()), row.echo);
        EXPECT_EQ(std::string(syslog_last_error()), row.error);
        // Empties the receiver, or a datagram left over from this row would be taken for an
        // announcement of the next.
        receiver_.receive_all(50);
    }
}

// A null format logs nothing, whatever the mask, and says so.
TEST_F(DispatchTest, NullFormatReturnsMinusOneAndLogsNothing) {
    // log_through_vsyslog has the same signature as syslog, so one function pointer serves both
    // entry points.
    const struct {
        const char *name;
        bool opened;
        int mask;
        int (*call)(int, const char *, ...);
    } rows[] = {
        {"syslog", true, 0xFF, syslog},     {"vsyslog", true, 0xFF, log_through_vsyslog},
        {"syslog, masked", true, 3, syslog}, {"syslog, before any opening", false, 0xFF, syslog},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        closelog();
        if (row.opened)
            open_to_receiver("demo", LOG_CONS | LOG_PERROR, LOG_LOCAL2);
        // Set after the opening, as a mask of 3 would hold back the LOG_INFO announcements that
        // open_to_receiver waits for.
        setlogmask(row.mask);
        const std::string before = flushed_logfile_text();
        StdoutCapture echo;
        // LOG_PERROR is set in the opened rows, yet nothing is echoed: the null format is refused
        // before any output.
        EXPECT_EQ(row.call(LOG_ERR, nullptr), -1);
        EXPECT_EQ(echo.finish(), "");
        EXPECT_STREQ(syslog_last_error(), "No format: nothing logged");
        // In the row without an opening this stays 0, so the format is checked before the
        // automatic opening would start.
        EXPECT_EQ(syslog_state.opened, row.opened ? 1 : 0);
        // The text was read after the announcements, so equality means that not even an empty line
        // was added.
        EXPECT_EQ(flushed_logfile_text(), before);
        EXPECT_TRUE(receiver_.receive_all(100).empty());
    }
}

}  // namespace
