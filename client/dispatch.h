// The one path of every message: syslog, vsyslog and the structured calls.
#ifndef MINISYSLOG_CLIENT_DISPATCH_H
#define MINISYSLOG_CLIENT_DISPATCH_H

#include <cstdarg>

#include "client/header.h"

// vsyslog with the text "MSGID STRUCTURED-DATA" of a call, checked and
// written (a null text: none).
int syslog_dispatch(int priority, syslog_text_span structured, const char *format, va_list args);

#endif
