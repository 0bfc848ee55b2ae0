// The C runtime's C99 formatting on Win32. The system's own C runtime
// (msvcrt) knows neither %zu nor %lld nor the long double of this compiler,
// so MinGW's C99 implementation is used; other compilers' runtimes are C99.
#include "platform/win32/services.h"

#include <cstdio>

int minisyslog_os_c99_vsnprintf(char *buf, std::size_t size, const char *format, va_list args) {
#ifdef __MINGW32__
    return __mingw_vsnprintf(buf, size, format, args);
#else
    return std::vsnprintf(buf, size, format, args);
#endif
}
