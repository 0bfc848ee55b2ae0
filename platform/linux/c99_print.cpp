// The C runtime's C99 formatting on Linux: the C library's own vsnprintf.
#include "platform/linux/services.h"

#include <cstdio>

int minisyslog_os_c99_vsnprintf(char *buf, std::size_t size, const char *format, va_list args) {
    return std::vsnprintf(buf, size, format, args);
}
