/*
 * Runs the formatter into a buffer with guard bytes behind it and turns the outcome into plain
 * values that table tests compare. format_into asserts nothing itself, so a whole table of rows is
 * built before check_rows goes through it and reports each mismatch with the row's own line.
 * socket_error_text supplies the expected text for a socket error on the platform at hand.
 */
#include "support/format_check.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "minisyslog/printk.h"
#include "platform/platform.h"

namespace {
constexpr unsigned char canary_byte = 0xA5;
constexpr int canary_size = 32;
}  // namespace

Formatted format_into(int size, const char *format, ...) {
    const int capacity = size > 0 ? size : 0;
    // The buffer part starts as canary bytes too, so a size of 0 or -1 gives 32 bytes that must
    // all still be 0xA5 afterwards.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(capacity + canary_size), canary_byte);
    char *buf = reinterpret_cast<char *>(bytes.data());

    va_list args;
    va_start(args, format);
    Formatted f;
    f.result = printk_vsnprintf(buf, size, format, args);
    va_end(args);

    for (int i = capacity; i < capacity + canary_size; ++i)
        f.canary = f.canary && bytes[static_cast<std::size_t>(i)] == canary_byte;
    // With a size of 8, results 0 to 7 leave room for the NUL; 8 or more goes to the last branch,
    // where text stays empty.
    if (f.result >= 0 && f.result < capacity) {
        f.text.assign(buf, static_cast<std::size_t>(f.result));
        f.terminated = buf[f.result] == '\0';
    } else if (f.result < 0) {
        // A refused size stores nothing at all.
        for (int i = 0; i < capacity; ++i)
            f.canary = f.canary && bytes[static_cast<std::size_t>(i)] == canary_byte;
    } else {
        f.terminated = false;  // a count past the buffer
    }
    return f;
}

std::string socket_error_text(std::uint32_t code, const char *posix_text) {
#ifdef _WIN32
    (void)posix_text;
    char text[512];
    if (!minisyslog_platform_native.system_error_text(code, text, 511))
        std::snprintf(text, sizeof text, "Unknown error 0x%08lX", static_cast<unsigned long>(code));
    if (char *end = std::strrchr(text, '\n'))
        *end = '\0';
    if (char *end = std::strrchr(text, '\r'))
        *end = '\0';
    return text;
#else
    (void)code;
    return posix_text;
#endif
}

void check_rows(const std::vector<Row> &rows) {
    for (const Row &row : rows) {
        SCOPED_TRACE("row at line " + std::to_string(row.line));
        EXPECT_EQ(row.got.text, row.expected);
        EXPECT_EQ(row.got.result, static_cast<int>(row.expected.size()));
        EXPECT_TRUE(row.got.canary);
        EXPECT_TRUE(row.got.terminated);
    }
}
