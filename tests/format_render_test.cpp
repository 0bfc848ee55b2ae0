// %v (caret notation) and %q (backslash escapes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/format_check.h"

namespace {

// Every byte value once, for the whole-table checks below.
std::string all_bytes() {
    std::string bytes;
    // Starts at 1 because the callers pass the result as a C string, which a NUL byte would end at
    // once.
    for (int b = 1; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// No terminator is added, so these four bytes are all there is to read. The 0 flag with a
// precision makes the count exact and carries reading across the NULs: %0.4v gives a^@b^@, while
// %05v, which has no precision, stops after the a.
const char nul_bytes[] = {'a', 0, 'b', 0};

}  // namespace

// A byte from 128 up gives M- and then the rendering of the byte less 128: 0x8a becomes 10, a line
// feed, hence M-^J. Tab stays as it is in both halves.
TEST(RenderVisible, CaretNotation) {
    check_rows({
        ROW("^Aa^?", 64, "%v", "\x01" "a\x7f"),
        ROW("M-i", 64, "%v", "\xe9"),
        ROW("M-\t", 64, "%v", "\x89"),
        ROW("M-^J", 64, "%v", "\x8a"),
        ROW("M-^?", 64, "%v", "\xff"),
        ROW("M- ", 64, "%v", "\xa0"),
        ROW("^H\t^J^L^M^[^\\^]^^^_", 64, "%v", "\b\t\n\f\r\x1b\x1c\x1d\x1e\x1f"),
        ROW("say \"a\\b\"", 64, "%v", "say \"a\\b\""),
        ROW("a^@b^@", 64, "%0.4v", nul_bytes),
        ROW("a^@", 64, "%0.*v", 2, nul_bytes),
        // The 0 flag alone, and any width, have no effect.
        ROW("a", 64, "%05v", nul_bytes),
        ROW("ab", 64, "%10v", "ab"),
        ROW("ab|7", 64, "%*v|%d", 10, "ab", 7),
        ROW("ab", 64, "%.2v", "abcdef"),
        ROW("[]", 64, "[%v]", ""),
        ROW("(null)", 64, "%v", static_cast<const char *>(nullptr)),
    });
}

// Precision counts bytes of the source, not of the output: %.2q of three line feeds gives two
// whole escapes, four characters. Bytes 0x80 to 0x9f are escaped, while those from 0xa0 up pass
// unchanged.
TEST(RenderQuoted, BackslashEscapes) {
    check_rows({
        ROW("\\x0d", 64, "%q", "\r"),
        ROW("\\x9b", 64, "%q", "\x9b"),
        ROW("\xe9", 64, "%q", "\xe9"),
        ROW("\xa0\xff", 64, "%q", "\xa0\xff"),
        ROW("\\x7f\\x80\\x9f", 64, "%q", "\x7f\x80\x9f"),
        ROW("\\b\\t\\n\\f\\x0b\\x01\\x1f", 64, "%q", "\b\t\n\f\v\x01\x1f"),
        ROW("say \\\"a\\\\b\\\"", 64, "%q", "say \"a\\b\""),
        ROW("\\n\\n", 64, "%.2q", "\n\n\n"),
        ROW("a\\x00b\\x00", 64, "%0.*q", 4, nul_bytes),
        ROW("\\x00", 64, "%0.1q", nul_bytes + 1),
        ROW("ab", 64, "%*q", 5, "ab"),
        ROW("[] 5", 64, "[%q] %d", "", 5),
        ROW("(null)", 64, "%q", static_cast<const char *>(nullptr)),
    });
}

TEST(RenderBoth, EveryByteValue) {
    // Built independently of the engine, byte by byte from the rules.
    std::string visible, quoted;
    const char *hex = "0123456789abcdef";
    for (int b = 1; b < 256; ++b) {
        int v = b;
        if (v >= 128) {
            visible += "M-";
            v -= 128;
        }
        // The caret letter is the byte with bit 64 flipped: 10 gives 74, J, and 127 gives 63, the
        // question mark.
        if ((v >= 32 && v <= 126) || v == 9)
            visible += static_cast<char>(v);
        else
            visible += {'^', static_cast<char>(v ^ 64)};

        // Quote and backslash are tested first, since the printable range below would let them
        // through bare. In "btn f" the blank stands at index 3 for byte 11, which has no short
        // form and falls through to \x0b.
        if (b == '"' || b == '\\')
            quoted += {'\\', static_cast<char>(b)};
        else if ((b >= 32 && b <= 126) || b >= 160)
            quoted += static_cast<char>(b);
        else if (b == 8 || b == 9 || b == 10 || b == 12)
            quoted += {'\\', "btn f"[b - 8]};
        else
            quoted += {'\\', 'x', hex[b >> 4], hex[b & 15]};
    }
    const std::string bytes = all_bytes();
    // A byte renders to four characters at most, so 255 of them take at most 1020 and size 2048
    // cuts nothing.
    check_rows({
        ROW(visible, 2048, "%v", bytes.c_str()),
        ROW(quoted, 2048, "%q", bytes.c_str()),
    });
}

// The size includes the terminator, so size 4 keeps three characters, even when that splits an
// escape. Once the room is used up, later directives add nothing, as in the last row.
TEST(RenderBoth, CutInTheMiddleOfARendering) {
    check_rows({
        ROW("\\x0", 4, "%q", "\x01"),
        ROW("\\", 2, "%q", "\""),
        ROW("M", 2, "%v", "\xc8"),
        ROW("M-", 3, "%v", "\x8a"),
        ROW("M-^", 4, "%v", "\x8a"),
        ROW("ab^", 4, "%v", "ab\x01" "cd"),
        ROW("x\\", 3, "%q|%d", "x\n", 5),
    });
    // Sizes 1 to 6 over one text cut it at size - 1, wherever that falls.
    const std::string full = "a\\x01\\n";
    for (int size = 1; size <= 6; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Formatted f = format_into(size, "%q", "a\x01\n");
        EXPECT_EQ(f.text, full.substr(0, static_cast<std::size_t>(size - 1)));
        // The result counts the characters stored, unlike standard snprintf, which returns the
        // length the uncut text would have.
        EXPECT_EQ(f.result, size - 1);
        EXPECT_TRUE(f.canary);
        EXPECT_TRUE(f.terminated);
    }
}
