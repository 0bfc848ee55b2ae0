// MSGID and STRUCTURED-DATA in each format, the host name that was set, and
// the log line's escapes of control characters, through the real dispatch
// to a UDP receiver on 127.0.0.1 and the real log file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/client_fixture.h"

namespace {

// Asked of minisyslog_platform rather than of the system, so the expected texts follow the process
// id reported by the client's platform table.
std::string pid() { return std::to_string(minisyslog_platform.process_id()); }

class StructuredTest : public ClientTest {
protected:
    // Runs even when an ASSERT ends a test early, so a changed format, host name or delivery does
    // not reach the next test. The log is closed before the delivery is switched back.
    ~StructuredTest() override {
        syslog_set_format(SYSLOG_FORMAT_BSD);
        syslog_set_hostname(nullptr);
        closelog();
        syslog_set_delivery(SYSLOG_DELIVERY_SYNC);
    }

    // Closes first, so a test can call it repeatedly. LOG_NDELAY connects during openlog, and the
    // two announcements are taken off the receiver here; otherwise the next receive would return
    // one of them instead of the test's message. The ident must outlive the open log, as its
    // pointer is kept. A failing ASSERT leaves this helper, not the test that called it.
    void open(const char *ident) {
        ASSERT_TRUE(receiver_.ok()) << receiver_.error();
        closelog();
        ASSERT_EQ(openlog(ident, LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
        ASSERT_EQ(receiver_.receive_some(2).size(), 2u) << "the announcements";
    }

    // The lines the file holds after its opening's empty line.
    std::vector<std::string> lines() const {
        // The log is still open when tests call this, hence the flushed text. Just one leading
        // empty line is dropped; later ones stay and count.
        std::vector<std::string> all = split_lines(flushed_logfile_text());
        if (!all.empty() && all[0].empty())
            all.erase(all.begin());
        return all;
    }
};

// The pointers in msgid and params are borrowed, so the strings behind them must be declared
// before the rows and outlive them.
struct structured_row {
    const char *name;
    const char *msgid;
    std::vector<syslog_param> params;
    std::string carried;  // "MSGID STRUCTURED-DATA" as every format carries it
};

TEST_F(StructuredTest, EveryFormatAndTheLineCarryTheMsgidAndEveryElement) {
    // 32 characters is the longest name accepted; the refusal test uses 33.
    static const std::string id32(32, 'i'), name32(32, 'n');
    // Sequences of two, three and four bytes, which must pass through unescaped.
    const std::string utf8 = "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x8c\x8d";
    // Parameters with the same SD-ID share one element, placed where that ID first appears: a@1,
    // b@1, a@1, c@1 gives three elements, with z joining x in the first. In values the quote, the
    // backslash and ']' get a backslash, while '[' stays bare. A null msgid and "-" both come out
    // as "-", and so does an empty parameter list.
    const std::vector<structured_row> rows = {
        {"msgid alone", "ID47", {}, "ID47 -"},
        {"one element", nullptr, {{"exampleSDID@32473", "iut", "3"}},
         "- [exampleSDID@32473 iut=\"3\"]"},
        {"elements in the order of their first parameter, wherever the others stand",
         "TCPIN",
         {{"a@1", "x", "1"}, {"b@1", "y", "2"}, {"a@1", "z", "3"}, {"c@1", "w", ""}},
         "TCPIN [a@1 x=\"1\" z=\"3\"][b@1 y=\"2\"][c@1 w=\"\"]"},
        {"escaped values", "-", {{"e@1", "v", "q\"b\\s]e"}, {"e@1", "open", "[x"}},
         "- [e@1 v=\"q\\\"b\\\\s\\]e\" open=\"[x\"]"},
        {"UTF-8 values", nullptr, {{"u@1", "text", utf8.c_str()}}, "- [u@1 text=\"" + utf8 + "\"]"},
        {"names of 32 characters", id32.c_str(), {{id32.c_str(), name32.c_str(), "v"}},
         id32 + " [" + id32 + " " + name32 + "=\"v\"]"},
        {"a control character in a value", nullptr, {{"c@1", "v", "a\nb\tc"}},
         "- [c@1 v=\"a\nb\tc\"]"},
    };
    const std::string host = host_field();
    // Both deliveries: a queued message carries its structured text along.
    for (const int delivery : {SYSLOG_DELIVERY_SYNC, SYSLOG_DELIVERY_ASYNC})
    for (const structured_row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + (delivery == SYSLOG_DELIVERY_ASYNC ? ", queued" : ""));
        syslog_set_delivery(delivery);
        open("demo");
        const std::string tag = "demo[" + pid() + "]: ";
        for (int format : {SYSLOG_FORMAT_BSD, SYSLOG_FORMAT_RFC3164, SYSLOG_FORMAT_RFC5424}) {
            SCOPED_TRACE(format);
            syslog_set_format(format);
            // The count travels apart from the array; for a row without parameters it is 0, and
            // data() may then be null.
            ASSERT_EQ(syslog_structured(LOG_INFO, row.msgid, row.params.data(),
                                        static_cast<int>(row.params.size()), "body %d", 7),
                      0)
                << syslog_last_error();
            std::string datagram;
            ASSERT_TRUE(receiver_.receive(datagram));
            // RFC 5424 has the structured text in fields of its own ahead of the body, and no line
            // end. The time is not compared: the search finds the fields that follow it.
            if (format == SYSLOG_FORMAT_RFC5424) {
                const std::string head = "<14>1 ";
                const std::string after_time = " " + host + " demo " + pid() + " ";
                ASSERT_EQ(datagram.compare(0, head.size(), head), 0) << datagram;
                const std::size_t fields = datagram.find(after_time);
                ASSERT_NE(fields, std::string::npos) << datagram;
                EXPECT_EQ(datagram.substr(fields + after_time.size()), row.carried + " body 7");
            } else {
                // The other two formats put the same text after the tag, as the start of the
                // message, and end with a newline. Comparing the tail leaves out the time and host
                // name that RFC 3164 puts before the tag.
                const std::string end = tag + row.carried + " body 7\n";
                // Without this check a short datagram would make the subtraction below wrap
                // around, and substr would throw.
                ASSERT_GE(datagram.size(), end.size());
                EXPECT_EQ(datagram.substr(datagram.size() - end.size()), end);
                // rfind with position 0 tests how the text starts. In the BSD format the tag
                // follows the priority directly. 14 is LOG_USER, 8, plus LOG_INFO, 6.
                EXPECT_EQ(datagram.rfind(format == SYSLOG_FORMAT_BSD ? "<14>demo[" : "<14>", 0), 0u);
            }
            // Skips the 25 characters of the line's own prefix. The row with a newline and a tab
            // differs here: the file gets them escaped, the datagram had them raw.
            EXPECT_EQ(lines().back().substr(25), tag + visible(row.carried) + " body 7");
        }
        // Closed here so that the next round changes the delivery while no log is open.
        closelog();
    }
}

// Each row breaks one rule and keeps the rest valid, so the refusal can be put down to that rule.
// The row with a bad second parameter shows that the whole call is refused, not just the part from
// the fault on.
TEST_F(StructuredTest, AFieldThatBreaksARuleRefusesTheCallAndNothingIsLogged) {
    static const std::string long_name(33, 'l');
    const struct {
        const char *name;
        const char *msgid;
        std::vector<syslog_param> params;
        int count;  // -1: the size of params
    } rows[] = {
        {"SD-ID with a blank", nullptr, {{"a b", "n", "v"}}, -1},
        {"SD-ID with '='", nullptr, {{"a=b", "n", "v"}}, -1},
        {"SD-ID with ']'", nullptr, {{"a]", "n", "v"}}, -1},
        {"SD-ID with '\"'", nullptr, {{"a\"", "n", "v"}}, -1},
        {"SD-ID of 33 characters", nullptr, {{long_name.c_str(), "n", "v"}}, -1},
        {"empty SD-ID", nullptr, {{"", "n", "v"}}, -1},
        {"null SD-ID", nullptr, {{nullptr, "n", "v"}}, -1},
        {"SD-ID beyond US-ASCII", nullptr, {{"caf\xc3\xa9", "n", "v"}}, -1},
        {"SD-ID with a tab", nullptr, {{"a\tb", "n", "v"}}, -1},
        {"name with a blank", nullptr, {{"ok@1", "n m", "v"}}, -1},
        {"name with '='", nullptr, {{"ok@1", "n=", "v"}}, -1},
        {"name of 33 characters", nullptr, {{"ok@1", long_name.c_str(), "v"}}, -1},
        {"empty name", nullptr, {{"ok@1", "", "v"}}, -1},
        {"null value", nullptr, {{"ok@1", "n", nullptr}}, -1},
        {"a bad parameter after good ones", nullptr, {{"ok@1", "n", "v"}, {"ok@1", "b\"", "v"}}, -1},
        {"MSGID with a blank", "a b", {}, -1},
        {"MSGID of 33 characters", long_name.c_str(), {}, -1},
        {"empty MSGID", "", {}, -1},
        {"MSGID beyond US-ASCII", "\xc3\xa9", {}, -1},
        {"a negative count", nullptr, {}, -2},
        {"parameters counted but none given", nullptr, {}, 2},
    };
    open("demo");
    const std::size_t before = lines().size();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // As -1 is taken for the size of params, the negative count under test is -2.
        const int count = row.count == -1 ? static_cast<int>(row.params.size()) : row.count;
        // An empty list goes in as a null pointer. With count 2 that is the fault under test; in
        // the MSGID rows the count is 0, which leaves the MSGID as the sole cause.
        EXPECT_EQ(syslog_structured(LOG_INFO, row.msgid, row.params.empty() ? nullptr : row.params.data(),
                                    count, "refused"),
                  -1);
        EXPECT_EQ(std::string(syslog_last_error()).rfind("Bad ", 0), 0u) << syslog_last_error();
    }
    EXPECT_EQ(lines().size(), before);
    std::string datagram;
    // One wait after the loop covers all rows, since a datagram from an earlier one would still be
    // waiting at the receiver.
    EXPECT_FALSE(receiver_.receive(datagram, 200)) << datagram;
    // A good call afterwards is logged, and empties the text.
    const syslog_param good{"ok@1", "n", "v"};
    EXPECT_EQ(syslog_structured(LOG_INFO, nullptr, &good, 1, "taken"), 0);
    EXPECT_STREQ(syslog_last_error(), "");
    ASSERT_TRUE(receiver_.receive(datagram));
    EXPECT_EQ(datagram, "<14>demo[" + pid() + "]: - [ok@1 n=\"v\"] taken\n");
}

// The names are 18, 1 and 255 characters long, the last being the longest accepted.
TEST_F(StructuredTest, EachFormatSendsTheHostNameSetAndRefusesOneRfc5424DoesNotAllow) {
    const std::string longest(255, 'h');
    open("demo");
    for (const std::string &name : {std::string("web-01.example.com"), std::string("h"), longest}) {
        SCOPED_TRACE(name.substr(0, 20));
        ASSERT_EQ(syslog_set_hostname(name.c_str()), 0) << syslog_last_error();
        for (int format : {SYSLOG_FORMAT_BSD, SYSLOG_FORMAT_RFC3164, SYSLOG_FORMAT_RFC5424}) {
            syslog_set_format(format);
            EXPECT_EQ(syslog(LOG_INFO, "hello"), 0);
            std::string datagram;
            ASSERT_TRUE(receiver_.receive(datagram));
            // BSD carries no host name, so its datagram is compared whole. The offsets skip the
            // time: "<14>" and a 15-character time make 19, "<14>1 " and a 32-character time make
            // 38. What remains starts at the blank before the host name.
            if (format == SYSLOG_FORMAT_BSD)
                EXPECT_EQ(datagram, "<14>demo[" + pid() + "]: hello\n");
            else if (format == SYSLOG_FORMAT_RFC3164)
                EXPECT_EQ(datagram.substr(19), " " + name + " demo[" + pid() + "]: hello\n");
            else
                EXPECT_EQ(datagram.substr(38), " " + name + " demo " + pid() + " - - hello");
        }
    }
    // Refused: the name in use stays.
    for (const char *bad : {"my host", "", "tab\there", "caf\xc3\xa9", "\x7f"}) {
        EXPECT_EQ(syslog_set_hostname(bad), -1) << bad;
        EXPECT_EQ(std::string(syslog_last_error()).rfind("Bad host name", 0), 0u);
    }
    // One character past the limit: 256.
    EXPECT_EQ(syslog_set_hostname((longest + "h").c_str()), -1);
    syslog_set_format(SYSLOG_FORMAT_RFC5424);
    std::string datagram;
    // The last name accepted was the 255-character one, so it must show here after all the
    // refusals.
    EXPECT_EQ(syslog(LOG_INFO, "kept"), 0);
    ASSERT_TRUE(receiver_.receive(datagram));
    EXPECT_EQ(datagram.substr(38, 1 + longest.size()), " " + longest);
    // Null: the machine's name again.
    EXPECT_EQ(syslog_set_hostname(nullptr), 0);
    EXPECT_EQ(syslog(LOG_INFO, "machine"), 0);
    ASSERT_TRUE(receiver_.receive(datagram));
    EXPECT_EQ(datagram.substr(38), " " + host_field() + " demo " + pid() + " - - machine");
}

// The body is far too long, so the datagram is cut to 2048 bytes and its last byte must still be
// the newline. Raising the host name's length by one moves the cut through the body one byte at a
// time.
TEST_F(StructuredTest, Rfc3164EndsWithItsLineEndWhateverTheLengthOfTheHostName) {
    const std::string body(3000, 'x');
    open("ab");
    syslog_set_format(SYSLOG_FORMAT_RFC3164);
    for (std::size_t length = 1; length <= 64; ++length) {
        SCOPED_TRACE(length);
        const std::string host(length, 'h');
        ASSERT_EQ(syslog_set_hostname(host.c_str()), 0);
        EXPECT_EQ(syslog(LOG_INFO, "%s", body.c_str()), 0);
        std::string datagram;
        ASSERT_TRUE(receiver_.receive(datagram));
        // Just the length of this date matters; the comparison below starts at 19, behind it.
        const std::string head = "<14>Dec 25 00:00:00 " + host + " ab[" + pid() + "]: ";
        EXPECT_EQ(datagram.size(), 2048u);
        EXPECT_EQ(datagram.back(), '\n');
        EXPECT_EQ(datagram.substr(19, head.size() - 19), head.substr(19));
        // With a host name of 1 and a process id of 4 digits the head takes 20 + 1 + 4 + 4 + 3 =
        // 32 bytes, which leaves 2015 of the 3000 x and the newline.
        EXPECT_EQ(datagram.substr(head.size()), std::string(2047 - head.size(), 'x') + "\n");
    }
}

TEST_F(StructuredTest, EachControlCharacterIsOneEscapeInTheLineAndKeptInTheDatagram) {
    // Static because the client keeps the pointer and the fixture closes the log after the test's
    // locals are gone.
    static std::string ident;
    std::vector<unsigned char> controls;
    // Starts at 1, as a zero byte would end the C string. 127 is added below as the one control
    // character outside this range.
    for (unsigned char c = 1; c < 32; ++c)
        controls.push_back(c);
    controls.push_back(127);
    for (const bool in_ident : {false, true}) {
        for (const unsigned char c : controls) {
            SCOPED_TRACE(std::string(in_ident ? "ident" : "body") + " with " + std::to_string(c));
            const std::string odd(1, static_cast<char>(c));
            ident = in_ident ? "i" + odd + "d" : "id";
            open(ident.c_str());
            // Counted after the opening, which writes lines of its own.
            const std::size_t before = lines().size();
            const std::string body = in_ident ? "l1 l2" : "l1" + odd + "l2";
            EXPECT_EQ(syslog(LOG_INFO, "%s", body.c_str()), 0);
            const std::vector<std::string> now = lines();
            // An unescaped newline would add two lines here.
            ASSERT_EQ(now.size(), before + 1) << "one line for one message";
            // For character 10 in the body the line holds l1#012l2, while the datagram checked
            // below keeps the raw newline between l1 and l2.
            EXPECT_EQ(now.back().substr(25), visible(ident) + "[" + pid() + "]: " + visible(body));
            std::string datagram;
            ASSERT_TRUE(receiver_.receive(datagram));
            EXPECT_EQ(datagram, "<14>" + ident + "[" + pid() + "]: " + body + "\n");
        }
    }
    // A body that would otherwise make a line of its own.
    open("root");
    const std::size_t before = lines().size();
    // The text after the newline is shaped like an entry of the log, so written raw it would read
    // as a second message.
    EXPECT_EQ(syslog(LOG_INFO, "l1\nFAKE< 0>2020-01-01 00:00:00 root: l2"), 0);
    const std::vector<std::string> now = lines();
    ASSERT_EQ(now.size(), before + 1);
    // Spelled out instead of built with visible(), so the form of the escape is checked
    // independently of that helper.
    EXPECT_EQ(now.back().substr(25),
              "root[" + pid() + "]: l1#012FAKE< 0>2020-01-01 00:00:00 root: l2");
}

}  // namespace
