// The one path of every message: syslog, vsyslog and the structured calls.
#ifndef MINISYSLOG_CLIENT_DISPATCH_H
#define MINISYSLOG_CLIENT_DISPATCH_H

#include <cstdarg>

#include "client/structured.h"

// vsyslog with a MSGID and STRUCTURED-DATA, already checked; structured
// may be null.
int syslog_dispatch(int priority, const syslog_structured_data *structured, const char *format,
                    va_list args);

#endif
