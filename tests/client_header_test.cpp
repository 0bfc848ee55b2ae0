// The daemon's message in each format, through the real dispatch to a UDP
// receiver on 127.0.0.1, under a replaced clock so that every byte of the
// header is known: the headers themselves, the rule for idents that RFC
// 5424's header cannot carry, the priorities no daemon reads, and the cut at
// the limit. The log file line keeps its format throughout.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "client/compose.h"
#include "client/visible_line.h"
#include "support/client_fixture.h"

namespace {

// The scripted time: a second of its own for each case (a second is worked
// out once per thread), and the calendar the case gives it.
platform_wall_time scripted_now;
platform_local_time scripted_local;
// Never set back, not even between tests, so a second that a thread worked out for one case cannot
// be met again in a later one with another calendar.
std::int64_t next_second = 1700000000;

void scripted_clock(platform_wall_time *now) { *now = scripted_now; }
int scripted_calendar(std::int64_t, platform_local_time *local) {
    *local = scripted_local;
    // Reports success even for a calendar of zeros, so the nil time some rows expect comes from
    // the fields themselves and not from a failed conversion.
    return 1;
}

// The second and the calendar need not agree: the calendar ignores the second it is asked for, and
// the second serves just to differ from the one before.
void set_time(const platform_local_time &local, std::int32_t microseconds) {
    scripted_now = {next_second++, microseconds};
    scripted_local = local;
}

std::string pid() { return std::to_string(minisyslog_platform.process_id()); }

// The last field is the offset from UTC in seconds, so 3600 is written +01:00. The one-digit day
// shows the padding of RFC 3164, "Dec  3", against the "03" of RFC 5424.
const platform_local_time DEC_3 = {2026, 12, 3, 7, 8, 9, 3600};

// Puts the scripted clock and calendar into the platform table before a test starts. A test then
// calls open() for a fresh connection with an empty receiver, sets the format and the time if it
// needs others, and calls log() for the two outputs of one message.
class HeaderTest : public ClientTest {
protected:
    HeaderTest() {
        minisyslog_platform.wall_clock = scripted_clock;
        minisyslog_platform.local_calendar = scripted_calendar;
        set_time(DEC_3, 4567);
    }
    // The format outlives closelog() and the fixture object, so it is put back here for the tests
    // that count on starting from BSD.
    ~HeaderTest() override { syslog_set_format(SYSLOG_FORMAT_BSD); }

    // Starts afresh under the given ident, keeping the format in force. The ident is cleared by
    // hand first, so that a case with a null ident cannot log under the one of the case before. An
    // ASSERT that fails in here ends this helper and not the test that called it.
    void open(const char *ident, int options, int facility = LOG_USER) {
        ASSERT_TRUE(receiver_.ok()) << receiver_.error();
        closelog();
        syslog_state.ident = nullptr;
        syslog_settings_changed();
        ASSERT_EQ(openlog(ident, options | LOG_NDELAY, facility), 0) << syslog_last_error();
        // Opening sends two datagrams of its own. They are taken out here, as log() would
        // otherwise receive one of them in place of its message.
        ASSERT_EQ(receiver_.receive_some(2).size(), 2u) << "the announcements";
    }

    // Logs one message and gives its datagram and its file line.
    void log(int priority, const char *format, const char *argument, std::string &datagram,
             std::string &line) {
        EXPECT_EQ(syslog(priority, format, argument), 0) << syslog_last_error();
        ASSERT_TRUE(receiver_.receive(datagram));
        // The file is buffered, so it is flushed before its last line is taken for this message's.
        line = last_line(flushed_logfile_text());
    }
};

TEST_F(HeaderTest, EachFormatsHeaderAroundTheSameLine) {
    const std::string host = host_field();
    // Each row gives one message and the exact datagram expected of it. The offset is the last
    // number in local: 19800 seconds are 5 * 3600 + 30 * 60, thus +05:30, and -(17 * 60 + 30)
    // loses its 30 seconds towards zero and gives -00:17.
    const struct {
        int format;
        const char *ident;
        int options, priority;
        const char *body;
        platform_local_time local;
        std::int32_t microseconds;
        std::string datagram;
    } rows[] = {
        {SYSLOG_FORMAT_BSD, "demo", LOG_PID, LOG_LOCAL2 | LOG_NOTICE, "Hello", DEC_3, 4567,
         "<149>demo[" + pid() + "]: Hello\n"},
        {SYSLOG_FORMAT_RFC3164, "demo", LOG_PID, LOG_LOCAL2 | LOG_NOTICE, "Hello", DEC_3, 4567,
         "<149>Dec  3 07:08:09 " + host + " demo[" + pid() + "]: Hello\n"},
        {SYSLOG_FORMAT_RFC3164, "demo", 0, LOG_INFO, "two-digit day",
         {2027, 5, 23, 23, 59, 59, 0}, 0, "<14>May 23 23:59:59 " + host + " demo: two-digit day\n"},
        {SYSLOG_FORMAT_RFC3164, nullptr, 0, LOG_INFO, ": colon first", DEC_3, 0,
         "<14>Dec  3 07:08:09 " + host + " : colon first\n"},
        {SYSLOG_FORMAT_RFC5424, "demo", LOG_PID, LOG_LOCAL2 | LOG_NOTICE, "Hello", DEC_3, 4567,
         "<149>1 2026-12-03T07:08:09.004567+01:00 " + host + " demo " + pid() + " - - Hello"},
        {SYSLOG_FORMAT_RFC5424, "demo", 0, LOG_INFO, "no pid", DEC_3, 999999,
         "<14>1 2026-12-03T07:08:09.999999+01:00 " + host + " demo - - - no pid"},
        {SYSLOG_FORMAT_RFC5424, "demo", 0, LOG_INFO, "ends with its newline\n", DEC_3, 0,
         "<14>1 2026-12-03T07:08:09.000000+01:00 " + host + " demo - - - ends with its newline"},
        {SYSLOG_FORMAT_RFC5424, "demo", 0, LOG_INFO, "", DEC_3, 0,
         "<14>1 2026-12-03T07:08:09.000000+01:00 " + host + " demo - - - "},
        {SYSLOG_FORMAT_RFC5424, "demo", 0, LOG_INFO, "[not structured data]", DEC_3, 0,
         "<14>1 2026-12-03T07:08:09.000000+01:00 " + host + " demo - - - [not structured data]"},
        // The offset: half and three-quarter hours, west, UTC, and an old
        // zone's odd seconds (cut to the minute).
        {SYSLOG_FORMAT_RFC5424, "z", 0, LOG_INFO, "", {2027, 1, 1, 0, 0, 0, 19800}, 1,
         "<14>1 2027-01-01T00:00:00.000001+05:30 " + host + " z - - - "},
        {SYSLOG_FORMAT_RFC5424, "z", 0, LOG_INFO, "", {2027, 1, 1, 0, 0, 0, -12600}, 1,
         "<14>1 2027-01-01T00:00:00.000001-03:30 " + host + " z - - - "},
        {SYSLOG_FORMAT_RFC5424, "z", 0, LOG_INFO, "", {2027, 1, 1, 0, 0, 0, 45900}, 1,
         "<14>1 2027-01-01T00:00:00.000001+12:45 " + host + " z - - - "},
        {SYSLOG_FORMAT_RFC5424, "z", 0, LOG_INFO, "", {2027, 1, 1, 0, 0, 0, 0}, 1,
         "<14>1 2027-01-01T00:00:00.000001+00:00 " + host + " z - - - "},
        {SYSLOG_FORMAT_RFC5424, "z", 0, LOG_INFO, "", {1850, 1, 1, 0, 0, 0, -(17 * 60 + 30)}, 1,
         "<14>1 1850-01-01T00:00:00.000001-00:17 " + host + " z - - - "},
        // A time beyond the calendar is the nil value.
        {SYSLOG_FORMAT_RFC5424, "z", 0, LOG_INFO, "", {0, 0, 0, 0, 0, 0, 0}, 1,
         "<14>1 - " + host + " z - - - "},
        {SYSLOG_FORMAT_RFC3164, "z", 0, LOG_INFO, "x", {0, 0, 0, 0, 0, 0, 0}, 1,
         "<14>- " + host + " z: x\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.datagram);
        open(row.ident, row.options);
        // Set after open(), so that the message falls in a second the announcements have not used
        // and the row's calendar is asked for.
        set_time(row.local, row.microseconds);
        // open() leaves the format alone, so this is the one the row before had set, and the
        // setter must return it.
        const int previous = syslog_state.format;
        EXPECT_EQ(syslog_set_format(row.format), previous);
        std::string datagram, line;
        log(row.priority, "%s", row.body, datagram, line);
        EXPECT_EQ(datagram, row.datagram);
        // The line as in every format: padded priority, stamp, then the
        // ident, the pid and the body.
        std::string rest = row.ident ? row.ident : "";
        if (row.options & LOG_PID)
            rest += "[" + pid() + "]";
        // A null ident drops the ": " as well, so the body that begins with a colon follows the
        // stamp directly.
        if (row.ident)
            rest += ": ";
        rest += row.body;
        // A body with its own newline gets no second one. The test for empty guards back(), which
        // must not be called on an empty string.
        if (rest.empty() || rest.back() != '\n')
            rest += '\n';
        // The first 25 bytes are five of priority and twenty of stamp and space; the ident starts
        // right after them.
        EXPECT_EQ(line.substr(25), rest);
        // The rows use two priorities: LOG_INFO with the default LOG_USER is 8 + 6 = 14, padded to
        // three places in the file, and LOG_LOCAL2 | LOG_NOTICE is 144 + 5 = 149.
        EXPECT_EQ(line.substr(0, 5), row.priority == LOG_INFO ? "< 14>" : "<149>");
    }
}

// An APP-NAME is printable ASCII without spaces, at most 48 characters. Each byte outside that
// becomes an underscore, so the two bytes of the accented letter give two, and the name of sixty
// is cut. An empty or null ident becomes the nil value "-". The file line and the RFC 3164
// message, checked for the same ident, show that the replacement stays in the one header.
TEST_F(HeaderTest, IdentsThatRfc5424CannotCarryAreMadeToFitInTheHeaderOnly) {
    static const std::string sixty(60, 'n');
    const std::string host = host_field();
    const struct {
        const char *ident;
        const char *app_name;
    } rows[] = {
        {"", "-"},
        {nullptr, "-"},
        {"my app", "my_app"},
        {"  ", "__"},
        {sixty.c_str(), "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {"caf\xc3\xa9", "caf__"},
        {"tab\there\x7f", "tab_here_"},
        {"-", "-"},
        {"a[1]:b", "a[1]:b"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ident ? row.ident : "(null)");
        open(row.ident, LOG_PID);
        std::string datagram, line;
        syslog_set_format(SYSLOG_FORMAT_RFC5424);
        log(LOG_INFO, "body %s", "unchanged", datagram, line);
        EXPECT_EQ(datagram, "<14>1 2026-12-03T07:08:09.004567+01:00 " + host + " " + row.app_name +
                                " " + pid() + " - - body unchanged");
        const std::string ident = row.ident ? row.ident : "";
        // Null and empty idents differ here: null gives "[pid]" with the body straight after it,
        // empty gives "[pid]: ".
        const std::string tag = ident + "[" + pid() + "]" + (row.ident ? ": " : "");
        // The file line holds the ident's control characters in the form visible() gives them,
        // while the RFC 3164 datagram below carries the tag's bytes as they are.
        EXPECT_EQ(line.substr(25), visible(tag) + "body unchanged\n");
        // RFC 3164 carries the ident as the BSD format does, in its TAG.
        syslog_set_format(SYSLOG_FORMAT_RFC3164);
        log(LOG_INFO, "body %s", "unchanged", datagram, line);
        EXPECT_EQ(datagram, "<14>Dec  3 07:08:09 " + host + " " + tag + "body unchanged\n");
    }
}

// A priority without facility bits first gets the facility given to openlog(), here LOG_LOCAL2 or
// 144, and the file line shows that result: 0x400 | 6 is 1030, and 1030 + 144 is 1174. The message
// keeps the level but has a facility beyond LOG_LOCAL7 replaced by the same default: 196 is
// facility 24 with level 4, sent as 144 + 4 = 148. A valid priority such as 187 passes through
// both unchanged.
TEST_F(HeaderTest, PrioritiesNoDaemonReadsAreMendedInTheMessageOnly) {
    const struct {
        int priority;
        const char *line_priority;
        const char *wire;
    } rows[] = {
        {INT_MAX, "<2147483647>", "<151>"},                  // LOG_LOCAL2 | LOG_DEBUG
        {-1, "< -1>", "<151>"},
        {1023, "<1023>", "<151>"},
        {0x400 | LOG_INFO, "<1174>", "<150>"},               // facility bits 0: completed first
        {(24 << 3) | LOG_WARNING, "<196>", "<148>"},         // facility 24, beyond LOG_LOCAL7
        {LOG_LOCAL7 | LOG_ERR, "<187>", "<187>"},
        {LOG_KERN | LOG_EMERG, "<144>", "<144>"},            // completed: LOG_LOCAL2
        {INT_MIN, "<-2147483504>", "<144>"},
    };
    for (int format : {SYSLOG_FORMAT_BSD, SYSLOG_FORMAT_RFC3164, SYSLOG_FORMAT_RFC5424}) {
        open("demo", 0, LOG_LOCAL2);
        syslog_set_format(format);
        for (const auto &row : rows) {
            SCOPED_TRACE(std::to_string(row.priority) + " in format " + std::to_string(format));
            std::string datagram, line;
            log(row.priority, "%s", "p", datagram, line);
            EXPECT_EQ(datagram.substr(0, datagram.find('>') + 1), row.wire);
            EXPECT_EQ(line.substr(0, line.find('>') + 1), row.line_priority);
        }
    }
}

// The two limits cut the same body at different places. With a pid of five digits the file line
// has room for 2046 - 25 - 8 - 5 = 2008 of its characters, while the BSD datagram, whose header
// takes 17 bytes, carries 2047 - 17 = 2030. The datagram therefore cannot be made from the line
// already cut.
TEST_F(HeaderTest, EveryFormatCarriesTheBodyWithinTheDatagramsBoundAndTheLineWithinItsOwn) {
    const std::string body(3000, 'x');
    const std::string host = host_field();
    for (int format : {SYSLOG_FORMAT_BSD, SYSLOG_FORMAT_RFC3164, SYSLOG_FORMAT_RFC5424}) {
        SCOPED_TRACE(format);
        open("demo", LOG_PID);
        syslog_set_format(format);
        std::string datagram, line;
        log(LOG_INFO, "%s", body.c_str(), datagram, line);
        EXPECT_EQ(line.size(), 2047u);
        // The 8 counts the characters of "demo[" and "]: " around the pid; the newline is the last
        // of the 2047 bytes.
        EXPECT_EQ(line.substr(25), "demo[" + pid() + "]: " +
                                       body.substr(0, 2046 - 25 - 8 - pid().size()) + "\n");
        const std::string head = format == SYSLOG_FORMAT_BSD ? "<14>demo[" + pid() + "]: "
                                 : format == SYSLOG_FORMAT_RFC3164
                                     ? "<14>Dec  3 07:08:09 " + host + " demo[" + pid() + "]: "
                                     : "<14>1 2026-12-03T07:08:09.004567+01:00 " + host + " demo " +
                                           pid() + " - - ";
        // 2048 bytes, the line end of the formats that have one included,
        // whatever the header's length.
        EXPECT_EQ(datagram, format == SYSLOG_FORMAT_RFC5424 ? (head + body).substr(0, 2048)
                                                            : (head + body).substr(0, 2047) + "\n");
    }
}

// The first check needs BSD to be in force when the test starts.
TEST_F(HeaderTest, SetFormatReturnsThePreviousAndRefusesUnknownValues) {
    EXPECT_EQ(syslog_set_format(SYSLOG_FORMAT_RFC5424), SYSLOG_FORMAT_BSD);
    EXPECT_EQ(syslog_set_format(SYSLOG_FORMAT_RFC3164), SYSLOG_FORMAT_RFC5424);
    for (int unknown : {3, -1, INT_MAX}) {
        EXPECT_EQ(syslog_set_format(unknown), -1);
        EXPECT_EQ(std::string(syslog_last_error()), "Unknown message format " + std::to_string(unknown));
    }
    closelog();
    // Still RFC 3164: neither the three refused values nor closelog() changed the format.
    EXPECT_EQ(syslog_set_format(SYSLOG_FORMAT_BSD), SYSLOG_FORMAT_RFC3164);
}

TEST_F(HeaderTest, ThreadsSendingAtOnceShareOneHostName) {
    const std::string host = host_field();
    // Opened without LOG_PID, hence the "-" in the pid's place in the expected head.
    open("t", 0);
    syslog_set_format(SYSLOG_FORMAT_RFC5424);
    constexpr int THREADS = 4, EACH = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < EACH; ++i)
                syslog(LOG_INFO, "m %d", i);
        });
    for (std::thread &t : threads)
        t.join();
    const std::vector<std::string> datagrams = receiver_.receive_some(THREADS * EACH);
    ASSERT_EQ(datagrams.size(), static_cast<std::size_t>(THREADS * EACH));
    // One head fits all the messages because the scripted time is not moved after the threads
    // start. It ends before the number, as the threads' messages may arrive in any order.
    const std::string head = "<14>1 2026-12-03T07:08:09.004567+01:00 " + host + " t - - - m ";
    for (const std::string &d : datagrams)
        EXPECT_EQ(d.substr(0, head.size()), head);
}

}  // namespace

// The look for control characters goes eight bytes a step: each byte value
// at each place of a run, and in the tail past the last whole step, is
// found exactly when it is one.
TEST(VisibleLine, EveryControlCharacterIsFoundAtEveryPlace) {
    // Lengths on both sides of the eight-byte step: 1 and 7 are all tail, 8 and 16 are whole steps
    // with no tail, 9 leaves one byte over and 23 leaves seven.
    for (int length : {1, 7, 8, 9, 16, 23}) {
        for (int at = 0; at < length; ++at) {
            for (int value = 0; value < 256; ++value) {
                std::string text(static_cast<std::size_t>(length), 'a');
                // UTF-8 bytes around it must not be taken for one.
                if (at > 0)
                    text[static_cast<std::size_t>(at - 1)] = static_cast<char>(0xC3);
                // Written after its neighbour and over the filler, so the text holds at most this
                // one control character and the answer depends on it alone.
                text[static_cast<std::size_t>(at)] = static_cast<char>(value);
                // Bytes from 0x80 up are not control characters here, or the UTF-8 text around
                // them would be reported.
                const bool control = value < 0x20 || value == 0x7F;
                ASSERT_EQ(syslog_has_control(text.data(), length), control)
                    << "byte " << value << " at " << at << " of " << length;
            }
        }
    }
}
