// Formatting into a buffer guarded by a canary, for the engine's tests.
#ifndef MINISYSLOG_TEST_FORMAT_CHECK_H
#define MINISYSLOG_TEST_FORMAT_CHECK_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct Formatted {
    std::string text;     // the bytes stored before the terminating NUL
    int result = 0;       // what the engine returned
    bool canary = true;   // the bytes past the buffer are untouched
    bool terminated = true; // a NUL stands right after the result's count
};

// printk_vsnprintf into a buffer of `size` bytes followed by a canary.
// A size below 1 still checks that the (canary-filled) buffer is untouched.
Formatted format_into(int size, const char *format, ...);

// One row of a table: the text expected from a call of format_into, and the
// test line that states it.
struct Row {
    std::string expected;
    Formatted got;
    int line;
};

#define ROW(expected, ...) Row{expected, format_into(__VA_ARGS__), __LINE__}

// Each row stored exactly its expected text, counted it in the result, left
// the canary alone and ended with the NUL.
void check_rows(const std::vector<Row> &rows);

// The text a Winsock code gets from the system's message table: POSIX's
// text (posix_text) on Linux, and on Win32 whatever the system's table holds
// (Wine's has none for most Winsock codes), cut at its line end, or the
// fallback "Unknown error 0x" and eight hexadecimal digits.
std::string socket_error_text(std::uint32_t code, const char *posix_text);

inline std::ostream &operator<<(std::ostream &os, const Formatted &f) {
    return os << '"' << f.text << "\" result " << f.result << (f.canary ? "" : " CANARY HIT")
              << (f.terminated ? "" : " UNTERMINATED");
}

#endif
