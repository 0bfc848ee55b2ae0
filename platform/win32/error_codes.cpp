// Error codes on Win32. Socket errors are Winsock codes already, and the
// system's message table has their texts, so only the C runtime's own errno
// table needs a word: its length.
#include "platform/win32/services.h"

#include <cstdlib>

int minisyslog_os_errno_text_count(void) {
#ifdef _MSC_VER
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
    return _sys_nerr;
#ifdef _MSC_VER
#pragma warning(pop)
#endif
}
