// Error, time and code texts, and their use through %m, %M, %S and %t.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "format/texts.h"
#include "minisyslog/printk.h"
#include "platform/platform.h"
#include "support/format_check.h"
#include "support/platform_override.h"

namespace {

// Eight upper-case hex digits, padded with zeros: 12 gives 0x0000000C. The cast makes the argument
// match %lX whatever type uint32_t is.
std::string fallback(std::uint32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown error 0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// What the system's own service gives for a code, line end removed.
std::string native_system_text(std::uint32_t code) {
    char text[512];
    // Goes to the native table, since tests put their own functions into minisyslog_platform.
    if (!minisyslog_platform_native.system_error_text(code, text, 511))
        return fallback(code);
    std::string result = text;
    // When no line feed is found, rfind gives npos and substr keeps the whole text. The carriage
    // return is cut second, because in a "\r\n" ending it comes before the line feed.
    result = result.substr(0, result.rfind('\n'));
    return result.substr(0, result.rfind('\r'));
}

}  // namespace

// The second argument chooses the lookup: 0 takes the code as an errno value, 1 as a system code.
TEST(ErrorText, ErrnoValuesTakeTheLibraryText) {
    EXPECT_STREQ(printk_error_text(12, 0), std::strerror(12));
    EXPECT_STREQ(printk_error_text(1, 0), std::strerror(1));
    // As a system code, 12 takes the system's text for it.
    EXPECT_EQ(printk_error_text(12, 1), native_system_text(12));
    // Without this check the comparison above would also pass if both sides had merely given the
    // fallback.
    EXPECT_NE(printk_error_text(12, 1), fallback(12));
}

TEST(ErrorText, WinsockCodesHaveRealTexts) {
    EXPECT_EQ(printk_error_text(10064, 0), socket_error_text(10064, "Host is down"));
    EXPECT_EQ(printk_error_text(10064, 1), socket_error_text(10064, "Host is down"));
    EXPECT_EQ(printk_error_text(10040, 1), socket_error_text(10040, std::strerror(EMSGSIZE)));
    EXPECT_EQ(printk_error_text(10061, 0), socket_error_text(10061, std::strerror(ECONNREFUSED)));
#ifdef _WIN32
    // The skip leaves the test here, so the loop below does not run on Win32, but the four checks
    // above have already run.
    GTEST_SKIP() << "the texts of Winsock codes are the system's own on Win32";
#endif
    // On Linux every Winsock code the client meets has a text of its own.
    for (std::uint32_t code : {10004u, 10040u, 10064u, 10065u, 11001u, 11004u}) {
        SCOPED_TRACE(code);
        EXPECT_STRNE(printk_error_text(code, 1), fallback(code).c_str());
    }
}

TEST(ErrorText, CodesWithoutTextGiveTheFallback) {
    // The first value past the library's errno texts: from here on, even a lookup with 0 goes to
    // the system.
    const std::uint32_t first_unknown = static_cast<std::uint32_t>(minisyslog_platform.errno_text_count());
    EXPECT_EQ(printk_error_text(first_unknown, 0), native_system_text(first_unknown));
    EXPECT_EQ(printk_error_text(10067, 1), socket_error_text(10067, "Unknown error 0x00002753"));
    EXPECT_STREQ(printk_error_text(0xDEADBEEFu, 1), "Unknown error 0xDEADBEEF");
    // A negative errno is looked up as a system code.
    EXPECT_STREQ(printk_error_text(static_cast<std::uint32_t>(-1), 0), "Unknown error 0xFFFFFFFF");
}

TEST(ErrorText, SystemTextsLoseTheirLineEndAndAreAskedForWithin511) {
    PlatformOverride restore;
    // Static because the replacement function captures nothing and can reach no local variable.
    static int size_asked;
    minisyslog_platform.system_error_text = [](std::uint32_t, char *buf, int size) {
        size_asked = size;
        std::strcpy(buf, "The operation %1 failed.\r\n");
        return 1;
    };
    // The %1 must come out untouched: a system text is data and is not read as a format.
    EXPECT_STREQ(printk_error_text(77, 1), "The operation %1 failed.");
    EXPECT_EQ(size_asked, 511);
    // An errno value below the library's count never asks the system.
    size_asked = 0;
    EXPECT_STREQ(printk_error_text(12, 0), std::strerror(12));
    // The counter was cleared before the call, so 0 shows that the replacement was not entered.
    EXPECT_EQ(size_asked, 0);

    // A return of 0 means the system has no text, which leads to the fallback even for 12, a code
    // with an errno text.
    minisyslog_platform.system_error_text = [](std::uint32_t, char *, int) { return 0; };
    EXPECT_STREQ(printk_error_text(12, 1), "Unknown error 0x0000000C");
    // Set directly before the call, as %m reads errno and library calls in between may change it.
    // 12345 is 0x3039 and lies past the library's texts, so the system is asked and has none.
    errno = 12345;
    EXPECT_EQ(format_into(128, "%m").text, "Unknown error 0x00003039");
}

TEST(ErrorText, StripLineEnd) {
    struct Row {
        const char *text, *expected;
    };
    // The cut falls at the last line feed, then at a carriage return in what remains, wherever
    // they stand: "a\rb\nc" becomes "a\rb" and then "a". Of two line feeds at the end just one
    // goes.
    const Row rows[] = {
        {"abc\r\n", "abc"}, {"ab\ncd", "ab"},  {"ab\n\n", "ab\n"}, {"abc", "abc"},
        {"", ""},           {"a\rb", "a"},     {"a\rb\nc", "a"},   {"\r\n", ""},
    };
    for (const Row &row : rows) {
        // A writable copy, because the text is shortened in place and the same pointer is
        // returned.
        char text[32];
        std::strcpy(text, row.text);
        EXPECT_EQ(minisyslog_strip_line_end(text), text);
        EXPECT_STREQ(text, row.expected) << "from \"" << row.text << '"';
    }
}

TEST(TimeStamp, RealClockGivesNineteenCharacters) {
    const std::string stamp = printk_timestamp();
    // Ten characters of date, a space and eight of time. The assertion ends the test on another
    // length, so the indexes below stay in range.
    ASSERT_EQ(stamp.size(), 19u);
    for (std::size_t i : {4u, 7u})
        EXPECT_EQ(stamp[i], '-');
    EXPECT_EQ(stamp[10], ' ');
    for (std::size_t i : {13u, 16u})
        EXPECT_EQ(stamp[i], ':');
}

TEST(TimeStamp, FieldsArePaddedWithZeros) {
    PlatformOverride restore;
    // Each case at a second of its own: a second is worked out once.
    static std::int64_t second;
    static platform_local_time scripted;
    static bool record_was_zeroed;
    minisyslog_platform.wall_clock = [](platform_wall_time *now) { *now = {second, 0}; };
    minisyslog_platform.local_calendar = [](std::int64_t, platform_local_time *time) {
        // Must look at the record before the scripted values overwrite it.
        record_was_zeroed = time->year == 0 && time->month == 0 && time->day == 0 &&
                            time->hour == 0 && time->minute == 0 && time->second == 0 &&
                            time->utc_offset == 0;
        *time = scripted;
        return 1;
    };
    second = 1000000001;
    scripted = {2027, 1, 5, 0, 0, 0, 0};
    EXPECT_STREQ(printk_timestamp(), "2027-01-05 00:00:00");
    EXPECT_TRUE(record_was_zeroed);
    // Still the same second, so this repeats the stamp already worked out; a changed record would
    // not show until the second changes.
    EXPECT_EQ(format_into(64, "[%t]").text, "[2027-01-05 00:00:00]");
    EXPECT_EQ(format_into(64, "%.10t").text, "2027-01-05");

    second = 1000000002;
    // The year is padded to four digits and the other fields to two: 999 gives 0999 and second 9
    // gives 09.
    scripted = {999, 12, 31, 23, 59, 9, 0};
    EXPECT_STREQ(printk_timestamp(), "0999-12-31 23:59:09");
}

TEST(CodeText, NoneOrUnknownAndTheNumber) {
    EXPECT_STREQ(printk_code_text(0), "None");
    EXPECT_STREQ(printk_code_text(42), "Unknown 42");
    EXPECT_STREQ(printk_code_text(-1), "Unknown -1");
    // INT_MIN has no positive counterpart in int, so a conversion that simply negated the number
    // would fail here.
    EXPECT_STREQ(printk_code_text(INT_MIN), "Unknown -2147483648");
    EXPECT_STREQ(printk_code_text(INT_MAX), "Unknown 2147483647");
}
