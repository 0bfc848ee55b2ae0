// The format engine: directive syntax, conversions, echo, field step, room.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "minisyslog/printk.h"
#include "platform/platform.h"
#include "support/format_check.h"
#include "support/platform_override.h"

namespace {

// The variadic call passes each argument as it stands, so %p needs a real pointer here; a plain
// integer could have another size.
void *pointer(std::uintptr_t value) { return reinterpret_cast<void *>(value); }

std::uint32_t address(unsigned a, unsigned b, unsigned c, unsigned d) {
    return platform_htonl((a << 24) | (b << 16) | (c << 8) | d);
}

// With one digit this makes 31 characters, the longest number text the rows below expect. A sign
// or prefix comes out of the same 31, so "-" leaves 29 zeros before the digit and "0x" leaves 28.
const std::string zeros30(30, '0');

}  // namespace

// Each ROW gives the expected text, the buffer size with its NUL, the format and the arguments.
// Precision is applied before width: in "%5.3d" with -4 the digits become 004, the sign makes
// -004, and one space fills the field of 5. "%40.40p" likewise pads its capped 31 characters with
// 9 spaces.
TEST(FormatEngine, IntegerConversions) {
    check_rows({
        ROW("42 -42 0", 64, "%d %d %d", 42, -42, 0),
        ROW("-2147483648", 64, "%d", INT_MIN),
        ROW("2147483647", 64, "%d", INT_MAX),
        ROW("4294967295", 64, "%u", UINT_MAX),
        ROW("10 37777777777", 64, "%o %o", 8u, UINT_MAX),
        ROW("ff FF deadbeef DEADBEEF", 64, "%x %X %x %X", 255u, 255u, 0xDEADBEEFu, 0xDEADBEEFu),
        ROW("0x0", 64, "%p", pointer(0)),
        ROW("0xABCDEF", 64, "%p", pointer(0xABCDEF)),
        ROW("000x1234", 64, "%08p", pointer(0x1234)),
        // Precision: a minimum digit count, at least one digit, never a cut.
        ROW("0", 64, "%.0d", 0),
        ROW("0", 64, "%.d", 0),
        ROW("00042", 64, "%.5d", 42),
        ROW(" -004", 64, "%5.3d", -4),
        ROW("12345", 64, "%3.2d", 12345),
        // The 0 flag puts its zeros before the sign and the prefix.
        ROW("00-42", 64, "%05d", -42),
        ROW("   42", 64, "%5d", 42),
        // The digit cap of the 32-byte scratch area.
        ROW((zeros30 + "1").c_str(), 64, "%.40u", 1u),
        ROW(("-" + zeros30.substr(1) + "1").c_str(), 64, "%.40d", -1),
        ROW(("0x" + zeros30.substr(2) + "1").c_str(), 64, "%.40p", pointer(1)),
        ROW((std::string(9, ' ') + "0x" + zeros30.substr(2) + "1").c_str(), 64, "%40.40p",
            pointer(1)),
    });
}

// Stars take their arguments from left to right, width, then precision, then the value. A negative
// width means no width, where C would align to the left, and a negative precision means no limit.
TEST(FormatEngine, StarWidthAndPrecision) {
    check_rows({
        ROW("   7", 64, "%*d", 4, 7),
        ROW("7", 64, "%*d", -3, 7),
        ROW("007", 64, "%.*d", 3, 7),
        ROW("7", 64, "%.*d", -1, 7),
        ROW("007", 64, "%0*d", 3, 7),
        ROW("   005", 64, "%*.*d", 6, 3, 5),
        ROW("ab", 64, "%.*s", 2, "abcdef"),
        ROW("abcdef", 64, "%.*s", -2, "abcdef"),
        // A width too large for an int still just fills the room.
        ROW("      1", 8, "%99999999999d", 1),
    });
}

// %c keeps the low byte, so 0x141 prints as 0x41, 'A'. A zero character adds nothing to the text
// and counts as empty for the width, hence three full spaces for "%3c". Precision also cuts the
// texts the engine supplies itself, such as "(null)" and "Unknown 7".
TEST(FormatEngine, TextConversions) {
    check_rows({
        ROW("A", 64, "%c", 'A'),
        ROW("A", 64, "%c", 0x141),
        ROW("[]", 64, "[%c]", 0),
        ROW("[   ]", 64, "[%3c]", 0),
        ROW("  x", 64, "%3c", 'x'),
        ROW("hello", 64, "%s", "hello"),
        ROW("000ab", 64, "%05s", "ab"),
        ROW("ab", 64, "%.2s", "abcdef"),
        ROW("    ab", 64, "%6.2s", "abcdef"),
        ROW("ab", 64, "%.5s", "ab"),
        ROW("", 64, "%s", ""),
        ROW("(null)", 64, "%s", static_cast<const char *>(nullptr)),
        ROW("(n", 64, "%.2s", static_cast<const char *>(nullptr)),
        ROW("127.0.0.1", 64, "%I", address(127, 0, 0, 1)),
        ROW("192.168.1.254", 64, "%I", address(192, 168, 1, 254)),
        ROW("   0.0.0.0", 64, "%10I", address(0, 0, 0, 0)),
        ROW("None", 64, "%S", 0),
        ROW("Unknown 7", 64, "%S", 7),
        ROW("Unknown -1", 64, "%S", -1),
        ROW(" None", 64, "%5S", 0),
        ROW("Unk", 64, "%.3S", 7),
    });
}

// The echo is '%' plus the first character that does not fit, without the width or precision read
// before it: "%5z" gives "%z". Scanning goes on behind that character, so in "%-5d" the "5d" is
// plain text and the 3 is left for the next %d.
TEST(FormatEngine, UnrecognisedDirectivesAreEchoedWithoutTakingArguments) {
    check_rows({
        ROW("%", 64, "%%"),
        ROW("100%", 64, "100%"),
        ROW("%", 64, "%5%"),
        ROW("%i 5", 64, "%i %d", 5),
        ROW("%ld 7", 64, "%ld %d", 7),
        ROW("%-5d|3", 64, "%-5d|%d", 3),
        ROW("%f %e %g %n %h %L %+d % d %#x", 64, "%f %e %g %n %h %L %+d % d %#x"),
        ROW("%z", 64, "%5z"),
        ROW("%k", 64, "%05.3k"),
        // A '*' argument already taken stays taken.
        ROW("%5d 9", 64, "%*5d %d", 3, 9),
        ROW("a%%b", 64, "a%%%%b"),
    });
}

// Width is reduced to the room before padding. "%10s" in 6 bytes has room for 5, so two spaces
// precede "abc"; in 3 bytes the width falls to 2, no padding remains and the text itself is cut.
TEST(FormatEngine, RoomAndTruncation) {
    check_rows({
        ROW("", 1, "abc"),
        ROW("", 1, "%d", 12345),
        ROW("abc", 4, "abcdef"),
        ROW("abc", 4, "abc%%"),
        ROW("abc", 4, "abc%d", 5),
        ROW("abcdef", 7, "abcdef"),
        // Pad characters give way first.
        ROW("  abc", 6, "%10s", "abc"),
        ROW("ab", 3, "%10s", "abc"),
        ROW("0-42", 5, "%05d", -42),
        ROW("-4", 3, "%05d", -42),
        ROW("0x", 3, "%p", pointer(0xFF)),
    });

    // Every size from 1 to 6 cuts the same text at size - 1.
    const std::string full = "ab12345cd";
    for (int size = 1; size <= 6; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Formatted f = format_into(size, "ab%dcd", 12345);
        EXPECT_EQ(f.text, full.substr(0, static_cast<std::size_t>(size - 1)));
        // The result counts the characters stored, not the 9 the full text needs, which is what
        // snprintf would return.
        EXPECT_EQ(f.result, size - 1);
        EXPECT_TRUE(f.canary);
        EXPECT_TRUE(f.terminated);
    }
}

TEST(FormatEngine, SizeBelowOneIsRefusedAndTouchesNothing) {
    // INT_MIN is included because size - 1 would overflow there, so the size has to be checked
    // before any arithmetic on it.
    for (int size : {0, -1, INT_MIN}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Formatted f = format_into(size, "abc");
        EXPECT_EQ(f.result, -1);
        EXPECT_TRUE(f.canary);
    }
    // With size 0 not even the terminating NUL may be stored, which would overwrite this byte.
    char byte = 'x';
    EXPECT_EQ(printk_snprintf(&byte, 0, "abc"), -1);
    EXPECT_EQ(byte, 'x');
}

TEST(FormatEngine, ErrnoTextsAreReadWhenTheDirectiveIsReached) {
    // Copied into a string because a later strerror call may reuse its buffer.
    const std::string no_memory = std::strerror(12);
    errno = 12;
    // errno is set directly before each call, as library calls in between, the checks included,
    // may change it.
    Formatted f = format_into(256, "%m");
    EXPECT_EQ(f.text, no_memory);

    // A Winsock code stored in errno has the system's text, not the fallback.
    errno = 10064;
    f = format_into(256, "%m");
    EXPECT_EQ(f.text, socket_error_text(10064, "Host is down"));

    errno = 10067;  // no POSIX counterpart and so no text
    f = format_into(256, "[%m]");
    EXPECT_EQ(f.text, "[" + socket_error_text(10067, "Unknown error 0x00002753") + "]");

    errno = 12;
    // The last %m still finds 12, so producing a text must leave errno as it was. The 0 is not
    // taken by any directive.
    f = format_into(256, "%m/%.6m/%m", 0);
    EXPECT_EQ(f.text, no_memory + "/" + no_memory.substr(0, 6) + "/" + no_memory);
}

TEST(FormatEngine, SystemErrorTextComesFromTheLastSystemError) {
    // The platform table is shared by the whole process, so the replacement below must not outlast
    // this test.
    PlatformOverride restore;
    minisyslog_platform.last_system_error = [] { return std::uint32_t{0x1234ABCD}; };
    errno = 12;
    // Both texts share one buffer; each is copied before the next directive.
    const Formatted f = format_into(256, "%m|%M", 0);
    // Different codes in the two sources show that %m reads errno and %M the platform's call. A
    // code without a text is written as eight hex digits.
    EXPECT_EQ(f.text, std::string(std::strerror(12)) + "|Unknown error 0x1234ABCD");

    minisyslog_platform.last_system_error = [] { return std::uint32_t{10040}; };
    EXPECT_EQ(format_into(256, "%M").text, socket_error_text(10040, std::strerror(EMSGSIZE)));
}

TEST(FormatEngine, TimeStampHasNineteenCharacters) {
    const Formatted f = format_into(64, "%t");
    // Stops the test on a short text, since the checks below index up to position 16.
    ASSERT_EQ(f.result, 19);
    EXPECT_EQ(f.text[4], '-');
    EXPECT_EQ(f.text[10], ' ');
    EXPECT_EQ(f.text[16], ':');
}
