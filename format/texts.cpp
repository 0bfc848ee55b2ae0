// Texts behind %m, %M, %S and %t, each in a buffer of its own per thread,
// so that formatting needs no lock.
#include "format/texts.h"

#include <cstring>

#include "format/clock.h"
#include "minisyslog/printk.h"
#include "platform/platform.h"

namespace {

constexpr int error_text_size = 512;
thread_local char error_text[error_text_size];

thread_local char timestamp_text[PRINTK_STAMP_SIZE];

// "Unknown ", a signed decimal int of up to 11 characters, and the NUL.
thread_local char code_text[8 + 11 + 1];

}  // namespace

char *printk_error_text(std::uint32_t code, int system) {
    if (!system && code < static_cast<std::uint32_t>(minisyslog_platform.errno_text_count())) {
        const char *text = std::strerror(static_cast<int>(code));
        std::size_t length = std::strlen(text);
        if (length > error_text_size - 1)
            length = error_text_size - 1;
        std::memcpy(error_text, text, length);
        error_text[length] = '\0';
    } else {
        printk_system_text(code, error_text, error_text_size);
    }
    return minisyslog_strip_line_end(error_text);
}

void printk_system_text(std::uint32_t code, char *buf, int size) {
    if (!minisyslog_platform.system_error_text(code, buf, size - 1))
        printk_snprintf(buf, size, "Unknown error 0x%08X", static_cast<unsigned>(code));
}

char *minisyslog_strip_line_end(char *text) {
    if (char *line_feed = std::strrchr(text, '\n'))
        *line_feed = '\0';
    if (char *carriage_return = std::strrchr(text, '\r'))
        *carriage_return = '\0';
    return text;
}

char *printk_timestamp(void) {
    const printk_clock_reading now = printk_read_clock();
    std::memcpy(timestamp_text, now.stamp, sizeof timestamp_text);
    return timestamp_text;
}

const char *printk_code_text(int code) {
    if (code == 0)
        return "None";
    printk_snprintf(code_text, sizeof code_text, "Unknown %d", code);
    return code_text;
}
