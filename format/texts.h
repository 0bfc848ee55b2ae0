// Texts behind the conversions %m, %M, %S and %t. Each operation returns a
// buffer of its own per thread, valid until the same operation runs again
// in the same thread.
#ifndef MINISYSLOG_FORMAT_TEXTS_H
#define MINISYSLOG_FORMAT_TEXTS_H

#include <cstdint>

// Text of an errno value (system == 0) or of a system error code (system != 0).
char *printk_error_text(std::uint32_t code, int system);

// The system's text for a system error code into buf, asking the system for
// at most size - 1 characters, or "Unknown error 0x%08lX" when it has none.
// The line end of the system's text is left for the caller to cut.
void printk_system_text(std::uint32_t code, char *buf, int size);

// Ends text at its last line feed, then at the last carriage return left.
char *minisyslog_strip_line_end(char *text);

// The local time as "YYYY-MM-DD hh:mm:ss" (19 characters).
char *printk_timestamp(void);

// "None" for 0, otherwise "Unknown " and the value in decimal.
const char *printk_code_text(int code);

#endif
