// Composing a message's log line: "<pri>stamp ident[pid]: body\n", the
// pieces of which the daemon's formats take apart again.
#ifndef MINISYSLOG_CLIENT_COMPOSE_H
#define MINISYSLOG_CLIENT_COMPOSE_H

#include <cstdarg>

#include "client/header.h"
#include "client/structured.h"
#include "format/clock.h"

constexpr int SYSLOG_LINE_SIZE = 2048;

// What a message takes from the client's settings, read at once.
struct syslog_settings_view {
    const char *ident;
    int options;
    int facility;
    int mask;
    int format;
    int flush_level;
};

// Under the process lock for the length of one copy.
syslog_settings_view syslog_read_settings(void);

// Composes the line into line (SYSLOG_LINE_SIZE bytes) without any lock;
// returns where its pieces are. The MSGID and STRUCTURED-DATA come before
// the body when there are any (structured may be null). %m in the body
// shows caller_errno.
syslog_line_layout syslog_compose_line(char *line, int priority, const syslog_settings_view &settings,
                                       const printk_clock_reading &now,
                                       const syslog_structured_data *structured, int caller_errno,
                                       const char *format, va_list args);

#endif
