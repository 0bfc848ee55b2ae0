// printf's formats as C99 has them, for code written for the C library's
// syslog(3): the C runtime's own C99 formatting, one directive at a time,
// after two steps of syslog's own. %m shows the text of the errno value
// given, with the flags, width and precision that %s would take, and %n
// takes its pointer and writes nothing through it.
#ifndef MINISYSLOG_FORMAT_C99_H
#define MINISYSLOG_FORMAT_C99_H

#include <cstdarg>

// Formats into buf (size bytes, at least 1): at most size - 1 characters
// and a NUL. Returns the number stored. args is read as vsnprintf reads it;
// the caller ends it. A directive that is not one of C99's is copied as it
// is written and takes no argument. No heap, no lock.
int minisyslog_c99_vformat(char *buf, int size, const char *format, int errno_value,
                           va_list args);

#endif
