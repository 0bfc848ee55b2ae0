// What a call of BSD mode (syslog.h) does otherwise than one of the default
// mode. The dispatch and the opening take a `bsd` flag and ask here; the
// BSD mode's entry points are in bsd.cpp.
#ifndef MINISYSLOG_CLIENT_DIALECT_H
#define MINISYSLOG_CLIENT_DIALECT_H

#include <cstdarg>

#include "client/header.h"

// The longest message that BSD mode sends whole; the line has room for it
// after its own head.
constexpr int SYSLOG_BSD_MESSAGE_LIMIT = 8192;

// BSD mode's line: room for a whole message after the line's head.
constexpr int SYSLOG_BSD_LINE_SIZE = SYSLOG_BSD_MESSAGE_LIMIT + 64;

// One message of either mode: the default mode's syslog is
// syslog_dispatch(0, ...). structured: the "MSGID STRUCTURED-DATA" text of
// a structured call, checked and written (a null text: none).
int syslog_dispatch(int bsd, int priority, syslog_text_span structured, const char *format,
                    va_list args);

// openlog, with the defaults of the mode for the log file, the daemon,
// the announcements and the facility.
int syslog_open(const char *ident, int options, int facility, int bsd);

// Whether a message at level passes the mask, which both modes' setlogmask
// keep as a bit set of levels (level_mask).
inline bool syslog_level_passes(int level_mask, int level) { return (level_mask >> (level & 7)) & 1; }

// The ident of a BSD mode message: the one set, else the program's short
// name (the C library's default), else none.
const char *syslog_bsd_ident(const char *ident);

// The daemon a BSD mode opening uses unless one was named: the local
// socket, or UDP to this machine where there are no local sockets.
const char *syslog_bsd_default_loghost(void);

// LOG_PERROR's echo in BSD mode: "ident[pid]: message" and its line end,
// the line after its head, to stderr.
void syslog_bsd_echo(const char *line, int stamp_end, int length);

#endif
