// Hostile input to the client: bodies at and past the line limit (2046
// characters before the newline), idents of thousands of characters and
// idents full of '%'. Each message goes through the real file and a real
// loopback socket; the expected line follows from the one rule that every
// piece is cut at the limit and the newline always ends the line. The
// datagram has a bound of its own (2048 bytes, line end included): it
// carries the whole tag and as much of the body as fits, unless the line
// already cut the tag.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/client_fixture.h"

namespace {

constexpr std::size_t LINE_LIMIT = 2046;  // characters before the newline
constexpr std::size_t HEAD = 25;          // "< 14>" and the time stamp and its blank

struct bad_client_row {
    const char *name;
    std::string ident;
    bool has_ident;
    int options;
    std::string body;
    bool body_as_format;  // the body is the format itself (it holds no '%')
};

void PrintTo(const bad_client_row &row, std::ostream *os) { *os << row.name; }

std::string pid_piece() { return "[" + std::to_string(minisyslog_platform.process_id()) + "]"; }

// The line after its head, as the rule gives it.
std::string expected_text(const bad_client_row &row) {
    std::string text = row.has_ident ? row.ident : "";
    if (row.options & LOG_PID)
        text += pid_piece();
    if (row.has_ident)
        text += ": ";
    text += row.body;
    text = text.substr(0, LINE_LIMIT - HEAD);
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return text;
}

// The default format's datagram, within the UDP default of 2048 bytes.
std::string expected_datagram(const bad_client_row &row) {
    std::string tag = row.has_ident ? row.ident : "";
    if (row.options & LOG_PID)
        tag += pid_piece();
    if (row.has_ident)
        tag += ": ";
    if (tag.size() >= LINE_LIMIT - HEAD)
        return "<14>" + expected_text(row);
    std::string body = row.body;
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
    return ("<14>" + tag + body).substr(0, 2047) + "\n";
}

class ClientBadInput : public ClientTest, public ::testing::WithParamInterface<bad_client_row> {};

TEST_P(ClientBadInput, LineAndDatagramAreCutAtTheLimitAndEnd) {
    const bad_client_row &row = GetParam();
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    static std::string ident;  // the client keeps the pointer, not a copy
    ident = row.ident;
    ASSERT_EQ(openlog(row.has_ident ? ident.c_str() : nullptr, row.options | LOG_NDELAY, 0), 0)
        << syslog_last_error();
    if (!row.has_ident)
        syslog_set_ident(nullptr);
    ASSERT_EQ(receiver_.receive_some(2).size(), 2u) << "the two announcements";
    const int result = row.body_as_format ? syslog(LOG_INFO, row.body.c_str())
                                          : syslog(LOG_INFO, "%s", row.body.c_str());
    EXPECT_EQ(result, 0) << syslog_last_error();
    closelog();

    const std::string expected = expected_text(row);
    const std::string file = logfile_text();
    const std::size_t start = file.rfind("\n< 14>", file.size() - 2);
    ASSERT_NE(start, std::string::npos);
    const std::string line = file.substr(start + 1);
    EXPECT_LE(line.size(), LINE_LIMIT + 1);
    EXPECT_TRUE(is_stamp_at(line, 5));
    EXPECT_EQ(line.substr(HEAD), expected);

    std::string datagram;
    ASSERT_TRUE(receiver_.receive(datagram));
    EXPECT_EQ(datagram, expected_datagram(row));
    EXPECT_LE(datagram.size(), 2048u);
}

std::string repeat(const std::string &piece, std::size_t length) {
    std::string text;
    while (text.size() < length)
        text += piece;
    return text.substr(0, length);
}

const std::size_t room = LINE_LIMIT - HEAD;  // 2021: the body's share without an ident

INSTANTIATE_TEST_SUITE_P(
    Limits, ClientBadInput,
    ::testing::Values(
        bad_client_row{"body_one_short", "", false, 0, std::string(room - 1, 'b'), false},
        bad_client_row{"body_exactly_fits", "", false, 0, std::string(room, 'b'), false},
        bad_client_row{"body_one_over", "", false, 0, std::string(room + 1, 'b'), false},
        bad_client_row{"body_2046", "x", true, LOG_PID, std::string(2046, 'b'), false},
        bad_client_row{"body_2047", "x", true, LOG_PID, std::string(2047, 'b'), false},
        bad_client_row{"body_2048", "x", true, LOG_PID, std::string(2048, 'b'), false},
        bad_client_row{"format_2048", "x", true, 0, std::string(2048, 'f'), true},
        // A newline that fits ends the line; one that is cut off is replaced.
        bad_client_row{"newline_at_the_limit", "", false, 0, std::string(room - 1, 'b') + "\n", false},
        bad_client_row{"newline_past_the_limit", "", false, 0, std::string(room, 'b') + "\n", false},
        bad_client_row{"empty_body", "e", true, 0, "", false},
        // Idents are copied, never read as a format, and cut like any piece.
        bad_client_row{"ident_of_percents", repeat("%s%n%d%%%", 3000), true, LOG_PID, "unseen", false},
        bad_client_row{"ident_cuts_the_pid", std::string(room - 2, 'i'), true, LOG_PID, "unseen", false},
        bad_client_row{"ident_fills_to_the_separator", std::string(room - 1, 'i'), true, 0, "unseen",
                       false},
        bad_client_row{"ident_short_with_percent", "a%sb%n%", true, LOG_PID, "body %d", false}),
    [](const ::testing::TestParamInfo<bad_client_row> &info) { return std::string(info.param.name); });

}  // namespace
