// Composing a message's log line: "<pri>stamp ident[pid]: body\n", the
// pieces of which the daemon's formats take apart again.
#ifndef MINISYSLOG_CLIENT_COMPOSE_H
#define MINISYSLOG_CLIENT_COMPOSE_H

#include <cstdarg>

#include "client/dialect.h"
#include "client/header.h"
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
    int level_mask = 0xFF;  // the filter of both modes' setlogmask (dialect.h)
};

// The settings as the last change left them; takes the process lock only
// after a change.
syslog_settings_view syslog_read_settings(void);

// Under the process lock, by every writer of a field of the view.
void syslog_settings_changed(void);

// Composes the line into line (SYSLOG_LINE_SIZE bytes) without any lock;
// returns where its pieces are. %m in the body shows caller_errno.
syslog_line_layout syslog_compose_line(char *line, int priority, const syslog_settings_view &settings,
                                       const printk_clock_reading &now,
                                       syslog_text_span structured, int caller_errno,
                                       const char *format, va_list args);

// BSD mode's line (SYSLOG_BSD_LINE_SIZE bytes): the same head, the body in
// printf's C99 formats (format/c99.h).
syslog_line_layout syslog_compose_bsd_line(char *line, int priority,
                                           const syslog_settings_view &settings,
                                           const printk_clock_reading &now, int caller_errno,
                                           const char *format, va_list args);

// The same line from a body composed before (with printk_vsnprintf into
// SYSLOG_LINE_SIZE bytes): byte for byte what syslog_compose_line makes.
syslog_line_layout syslog_compose_line_from_body(char *line, int priority,
                                                 const syslog_settings_view &settings,
                                                 const printk_clock_reading &now,
                                                 syslog_text_span structured, const char *body,
                                                 int body_length);

#endif
