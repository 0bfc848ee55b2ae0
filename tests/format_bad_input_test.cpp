// Hostile input to the format engine and the printer: extreme star widths
// and precisions, sizes of 0, 1 and below, formats holding every byte value,
// null texts, a null format or buffer, a null printer format. Each case has
// one expected text, and every output buffer is followed by guard bytes that
// must stay untouched.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "minisyslog/printk.h"
#include "support/typed_call.h"

namespace {

constexpr int GUARD = 64;
constexpr unsigned char FILL = 0xA5;

typed_arg num(int value) { return {false, value, nullptr}; }
typed_arg ptr(const void *text) { return {true, 0, static_cast<const char *>(text)}; }

struct guarded_result {
    int result;
    std::string text;         // the buffer up to its first NUL
    bool guard_intact;
    bool untouched;           // the whole buffer still holds the fill
};

guarded_result format_guarded(int size, const char *format, const std::vector<typed_arg> &args) {
    const int capacity = size > 0 ? size : 0;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity + GUARD), FILL);
    char *out = reinterpret_cast<char *>(buffer.data());
    guarded_result r;
    r.result = typed_call([&](auto... a) { return printk_snprintf(out, size, format, a...); },
                          args.data(), args.size());
    r.guard_intact = true;
    for (int i = capacity; i < capacity + GUARD; ++i)
        r.guard_intact = r.guard_intact && buffer[static_cast<std::size_t>(i)] == FILL;
    r.untouched = true;
    for (unsigned char b : buffer)
        r.untouched = r.untouched && b == FILL;
    if (capacity > 0 && std::memchr(out, 0, static_cast<std::size_t>(capacity)))
        r.text = out;
    return r;
}

struct bad_input_row {
    const char *name;
    int size;
    const char *format;
    std::vector<typed_arg> args;
    std::string expected;
};

void PrintTo(const bad_input_row &row, std::ostream *os) { *os << row.name; }

class BadInput : public ::testing::TestWithParam<bad_input_row> {};

TEST_P(BadInput, StoresTheExpectedTextAndNothingPastTheSize) {
    const bad_input_row &row = GetParam();
    const guarded_result r = format_guarded(row.size, row.format, row.args);
    EXPECT_TRUE(r.guard_intact) << "stored past the size";
    EXPECT_EQ(r.text, row.expected);
    EXPECT_EQ(r.result, static_cast<int>(row.expected.size()));
}

const std::string zeros29(29, '0');
const void *const null_text = nullptr;

INSTANTIATE_TEST_SUITE_P(
    StarsAndNulls, BadInput,
    ::testing::Values(
        // A width larger than the room is reduced to the room.
        bad_input_row{"width_int_max", 16, "%*d", {num(INT_MAX), num(42)}, std::string(13, ' ') + "42"},
        bad_input_row{"width_int_min", 64, "%*d", {num(INT_MIN), num(42)}, "42"},
        bad_input_row{"width_int_max_text", 8, "%*s", {num(INT_MAX), ptr("abc")}, "    abc"},
        bad_input_row{"width_int_min_text", 64, "%*s", {num(INT_MIN), ptr("abc")}, "abc"},
        bad_input_row{"zero_width_int_max_pointer", 12, "%0*p", {num(INT_MAX), ptr(reinterpret_cast<const void *>(0x1234))},
                      "000000x1234"},
        // A precision is capped by the digit area; a negative one is no limit.
        bad_input_row{"precision_int_max", 64, "%.*d", {num(INT_MAX), num(42)}, zeros29 + "42"},
        bad_input_row{"precision_int_max_negative", 64, "%.*d", {num(INT_MAX), num(-1)},
                      "-" + zeros29 + "1"},
        bad_input_row{"precision_int_min", 64, "%.*d", {num(INT_MIN), num(42)}, "42"},
        bad_input_row{"precision_int_min_zero", 64, "%.*u", {num(INT_MIN), num(0)}, "0"},
        bad_input_row{"precision_int_min_hex", 64, "%.*X", {num(INT_MIN), num(-1)}, "FFFFFFFF"},
        bad_input_row{"both_int_max", 40, "%*.*x", {num(INT_MAX), num(INT_MAX), num(255)},
                      std::string(8, ' ') + zeros29 + "ff"},
        bad_input_row{"both_int_min", 40, "%*.*o", {num(INT_MIN), num(INT_MIN), num(8)}, "10"},
        bad_input_row{"precision_int_max_text", 64, "%.*s", {num(INT_MAX), ptr("abc")}, "abc"},
        bad_input_row{"precision_int_min_text", 64, "%.*s", {num(INT_MIN), ptr("abc")}, "abc"},
        // With the 0 flag only a precision above 0 is a byte count.
        bad_input_row{"raw_count_int_min_quoted", 64, "%0.*q", {num(INT_MIN), ptr("a\n")}, "a\\n"},
        bad_input_row{"raw_count_int_min_visible", 64, "%0.*v", {num(INT_MIN), ptr("a\n")}, "a^J"},
        bad_input_row{"render_width_int_max", 64, "%*q", {num(INT_MAX), ptr("ab")}, "ab"},
        bad_input_row{"render_precision_int_max", 64, "%.*v", {num(INT_MAX), ptr("ab\x01")}, "ab^A"},
        // Widths written as digits, up to and past the largest int.
        bad_input_row{"digits_width_int_max", 10, "%2147483647d", {num(7)}, std::string(8, ' ') + "7"},
        bad_input_row{"digits_precision_int_max", 64, "%.2147483647u", {num(5)}, zeros29 + "05"},
        // A directive cut by the format's end takes its stars and echoes '%'.
        bad_input_row{"star_at_end", 64, "x%0.*", {num(5)}, "x%"},
        bad_input_row{"width_star_at_end", 64, "%*", {num(5)}, "%"},
        // Null texts read as "(null)", never past it.
        bad_input_row{"null_s", 64, "%s", {ptr(null_text)}, "(null)"},
        bad_input_row{"null_s_width", 64, "%8s", {ptr(null_text)}, "  (null)"},
        bad_input_row{"null_v", 64, "%v", {ptr(null_text)}, "(null)"},
        bad_input_row{"null_q", 64, "%q", {ptr(null_text)}, "(null)"},
        bad_input_row{"null_q_raw_count", 64, "%0.10q", {ptr(null_text)}, "(null)"},
        bad_input_row{"null_v_raw_count", 64, "[%0.*v]", {num(100), ptr(null_text)}, "[(null)]"},
        // Size 1 holds only the NUL, whatever the format.
        bad_input_row{"size_one_text", 1, "abc", {}, ""},
        bad_input_row{"size_one_number", 1, "%d", {num(12345)}, ""},
        bad_input_row{"size_one_padded", 1, "%*s", {num(INT_MAX), ptr("abc")}, ""},
        bad_input_row{"size_one_quoted", 1, "%q", {ptr("\x01")}, ""},
        bad_input_row{"size_one_percent", 1, "%%", {}, ""}),
    [](const ::testing::TestParamInfo<bad_input_row> &info) { return std::string(info.param.name); });

TEST(BadInputSize, BelowOneGivesMinusOneAndLeavesTheBufferAlone) {
    for (int size : {0, -1, -2, INT_MIN}) {
        const guarded_result r = format_guarded(size, "abc%d", {num(1)});
        EXPECT_EQ(r.result, -1) << "size " << size;
        EXPECT_TRUE(r.untouched) << "size " << size;
    }
    EXPECT_EQ(printk_snprintf(nullptr, 0, "abc"), -1);
    EXPECT_EQ(printk_snprintf(nullptr, -5, "%s", "abc"), -1);
}

int format_through_va_list(char *buf, int size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int stored = printk_vsnprintf(buf, size, format, args);
    va_end(args);
    return stored;
}

struct null_row {
    const char *name;
    bool null_buffer;
    int size;
    const char *format;
};

TEST(BadInputNull, NullFormatOrBufferGivesMinusOneAndStoresNothing) {
    const null_row rows[] = {
        {"null_format", false, 64, nullptr},
        {"null_format_size_one", false, 1, nullptr},
        {"null_format_size_zero", false, 0, nullptr},
        {"null_buffer_size_one", true, 1, "abc%d"},
        {"null_buffer", true, 64, "abc%d"},
        {"null_buffer_int_max", true, INT_MAX, "abc%d"},
        {"null_buffer_null_format", true, 64, nullptr},
    };
    for (const null_row &row : rows) {
        for (bool through_va_list : {false, true}) {
            std::vector<unsigned char> buffer(static_cast<std::size_t>(GUARD), FILL);
            char *out = row.null_buffer ? nullptr : reinterpret_cast<char *>(buffer.data());
            const int result = through_va_list
                                   ? format_through_va_list(out, row.size, row.format, 7)
                                   : printk_snprintf(out, row.size, row.format, 7);
            EXPECT_EQ(result, -1) << row.name << (through_va_list ? " (va_list)" : "");
            for (unsigned char b : buffer)
                EXPECT_EQ(b, FILL) << row.name << ": stored into the buffer";
        }
    }
}

TEST(BadInputFormat, EveryByteValueInTheFormatIsCopiedOrEchoed) {
    // Bytes 1 to 255 in order: '%' is followed by '&', which is no conversion,
    // so the '%' is echoed and the whole format comes out as it went in.
    std::string all;
    for (int b = 1; b <= 255; ++b)
        all += static_cast<char>(b);
    const guarded_result whole = format_guarded(512, all.c_str(), {});
    EXPECT_TRUE(whole.guard_intact);
    EXPECT_EQ(whole.result, 255);
    EXPECT_EQ(whole.text, all);

    const guarded_result cut = format_guarded(100, all.c_str(), {});
    EXPECT_TRUE(cut.guard_intact);
    EXPECT_EQ(cut.result, 99);
    EXPECT_EQ(cut.text, all.substr(0, 99));
}

TEST(BadInputFormat, EveryByteAfterPercentThatTakesNoArgument) {
    // Conversions that take an argument or a text of the system's are left to
    // the other tests; every other byte is echoed with its '%'.
    const std::string special = "duoxXpcsImMStvq0123456789.*";
    for (int b = 1; b <= 255; ++b) {
        const char c = static_cast<char>(b);
        if (special.find(c) != std::string::npos)
            continue;
        const std::string format = std::string("%") + c + "|";
        const std::string expected = c == '%' ? "%|" : format;
        const guarded_result r = format_guarded(16, format.c_str(), {});
        EXPECT_TRUE(r.guard_intact) << "byte " << b;
        EXPECT_EQ(r.text, expected) << "byte " << b;
    }
}

TEST(BadInputPrinter, NullFormatWritesNothing) {
    std::FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(printk_init(64, stream), 1);
    printk(nullptr);
    printk("x%d", 1);
    printk(nullptr);
    printk_flush();
    std::fflush(stream);
    std::rewind(stream);
    char content[16] = {};
    const std::size_t length = std::fread(content, 1, sizeof content - 1, stream);
    EXPECT_EQ(std::string(content, length), "x1");
    printk_exit();  // closes the caller's stream, as it is the printer's now
}

}  // namespace
