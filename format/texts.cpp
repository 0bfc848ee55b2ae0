// Texts behind %m, %M, %S and %t, each in a buffer of its own per thread,
// so that formatting needs no lock.
#include "format/texts.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int error_text_size = 512;
thread_local char error_text[error_text_size];

// Room for a bogus time too: the formatting is bounded by the buffer.
constexpr int timestamp_size = 49;
thread_local char timestamp_text[timestamp_size];

// "Unknown ", a signed decimal int of up to 11 characters, and the NUL.
thread_local char code_text[8 + 11 + 1];

}  // namespace

char *printk_error_text(std::uint32_t code, int system) {
    if (!system && code < static_cast<std::uint32_t>(platform.errno_text_count())) {
        const char *text = std::strerror(static_cast<int>(code));
        std::size_t length = std::strlen(text);
        if (length > error_text_size - 1)
            length = error_text_size - 1;
        std::memcpy(error_text, text, length);
        error_text[length] = '\0';
    } else {
        printk_system_text(code, error_text, error_text_size);
    }
    return strip_line_end(error_text);
}

void printk_system_text(std::uint32_t code, char *buf, int size) {
    if (!platform.system_error_text(code, buf, size - 1))
        std::snprintf(buf, static_cast<std::size_t>(size), "Unknown error 0x%08lX",
                      static_cast<unsigned long>(code));
}

char *strip_line_end(char *text) {
    if (char *line_feed = std::strrchr(text, '\n'))
        *line_feed = '\0';
    if (char *carriage_return = std::strrchr(text, '\r'))
        *carriage_return = '\0';
    return text;
}

namespace {

// Stores value (0 to 10^digits - 1) in exactly `digits` decimal places.
void put_digits(char *at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

char *printk_timestamp(void) {
    platform_local_time now{};
    platform.local_time(&now);
    // Every message takes a time stamp, and the C library's snprintf costs
    // more than the rest of the line's composition: a time of the calendar's
    // ranges is written digit by digit. Anything else (a bogus time) goes
    // through snprintf, which gives such values the same text.
    const bool in_range = now.year >= 0 && now.year <= 9999 && now.month >= 0 &&
                          now.month <= 99 && now.day >= 0 && now.day <= 99 && now.hour >= 0 &&
                          now.hour <= 99 && now.minute >= 0 && now.minute <= 99 &&
                          now.second >= 0 && now.second <= 99;
    if (!in_range) {
        std::snprintf(timestamp_text, sizeof timestamp_text, "%04d-%02d-%02d %02d:%02d:%02d",
                      now.year, now.month, now.day, now.hour, now.minute, now.second);
        return timestamp_text;
    }
    char *const t = timestamp_text;
    put_digits(t, now.year, 4);
    t[4] = '-';
    put_digits(t + 5, now.month, 2);
    t[7] = '-';
    put_digits(t + 8, now.day, 2);
    t[10] = ' ';
    put_digits(t + 11, now.hour, 2);
    t[13] = ':';
    put_digits(t + 14, now.minute, 2);
    t[16] = ':';
    put_digits(t + 17, now.second, 2);
    t[19] = '\0';
    return timestamp_text;
}

const char *printk_code_text(int code) {
    if (code == 0)
        return "None";
    std::snprintf(code_text, sizeof code_text, "Unknown %d", code);
    return code_text;
}
