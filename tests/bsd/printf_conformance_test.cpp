// BSD mode's formatting (format/c99.h) against a printf conformance table
// written by others (printf_cases.inc names its source), then what is
// syslog's own: %m, %n, the bound of the buffer, directives C99 lacks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "format/c99.h"

namespace {

std::string c99(const char *format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    const int stored = minisyslog_c99_vformat(buf, sizeof buf, format, 0, args);
    va_end(args);
    EXPECT_EQ(stored, static_cast<int>(std::strlen(buf)));
    return buf;
}

std::string c99_sized(int size, int errno_value, const char *format, ...) {
    char buf[64];
    va_list args;
    va_start(args, format);
    minisyslog_c99_vformat(buf, size, format, errno_value, args);
    va_end(args);
    return buf;
}

struct conformance_case {
    std::string got;
    const char *expected;
    int line;
};

TEST(PrintfConformance, EveryCaseOfTheTableGivesItsText) {
#define PRINT_TEST(call, expected) {c99 call, expected, __LINE__},
    const conformance_case cases[] = {
#include "printf_cases.inc"
    };
#undef PRINT_TEST
    ASSERT_GT(sizeof cases / sizeof cases[0], 300u);
    for (const conformance_case &c : cases)
        EXPECT_EQ(c.got, c.expected) << "printf_cases.inc line " << c.line;
}

TEST(PrintfConformance, PercentMIsTheErrnoTextWithTheFlagsOfS) {
    const std::string text = std::strerror(ENOENT);
    EXPECT_EQ(c99_sized(64, ENOENT, "%m"), text);
    EXPECT_EQ(c99_sized(64, ENOENT, "[%.2m]"), "[" + text.substr(0, 2) + "]");
    EXPECT_EQ(c99_sized(64, ENOENT, "[%30m]"), "[" + std::string(30 - text.size(), ' ') + text + "]");
    // No argument is taken for %m.
    EXPECT_EQ(c99_sized(64, EPERM, "%m %d", 5), std::string(std::strerror(EPERM)) + " 5");
    // A modifier before m is the caller's mistake and changes nothing.
    EXPECT_EQ(c99_sized(64, ENOENT, "%lm"), text);
}

TEST(PrintfConformance, PercentNTakesItsPointerAndWritesNothing) {
    int count = 57;
    short short_count = 57;
    long long_count = 57;
    EXPECT_EQ(c99("%na%hn%s%lnb%n", &count, &short_count, "ccc", &long_count, &count), "acccb");
    EXPECT_EQ(count, 57);
    EXPECT_EQ(short_count, 57);
    EXPECT_EQ(long_count, 57);
}

TEST(PrintfConformance, TheTextIsCutAtTheBuffer) {
    EXPECT_EQ(c99_sized(1, 0, "%s", "abc"), "");
    EXPECT_EQ(c99_sized(4, 0, "%s", "abcdef"), "abc");
    EXPECT_EQ(c99_sized(6, 0, "ab%dcd", 12345), "ab123");
    EXPECT_EQ(c99_sized(6, 0, "abcdefgh"), "abcde");
    // A width far beyond the buffer is cut like any text.
    EXPECT_EQ(c99_sized(8, 0, "%*d", 1000000, 1), "       ");
    EXPECT_EQ(c99_sized(8, 0, "%-*d|", 1000000, 1), "1      ");
}

TEST(PrintfConformance, WhatIsNoDirectiveIsText) {
    EXPECT_EQ(c99("%y and %d", 4), "%y and 4");
    EXPECT_EQ(c99("100%"), "100%");
    EXPECT_EQ(c99("%5%"), "%");
}

}  // namespace
