/* minisyslog: the BSD syslog client interface.
 *
 * Compiles as C and as C++. Does not include, and is not compatible with,
 * the system's own <syslog.h>: include one or the other. Single-threaded by
 * design: the client's state is process-wide and unlocked. */
#ifndef MINISYSLOG_SYSLOG_H
#define MINISYSLOG_SYSLOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels: bits 0 to 2 of a priority. */
#define LOG_EMERG   0
#define LOG_ALERT   1
#define LOG_CRIT    2
#define LOG_ERR     3
#define LOG_WARNING 4
#define LOG_NOTICE  5
#define LOG_INFO    6
#define LOG_DEBUG   7

/* Facilities: a facility number times 8, bits 3 to 9 of a priority. */
#define LOG_KERN     (0 << 3)
#define LOG_USER     (1 << 3)
#define LOG_MAIL     (2 << 3)
#define LOG_DAEMON   (3 << 3)
#define LOG_AUTH     (4 << 3)
#define LOG_SYSLOG   (5 << 3)
#define LOG_LPR      (6 << 3)
#define LOG_NEWS     (7 << 3)
#define LOG_UUCP     (8 << 3)
#define LOG_CRON     (9 << 3)
#define LOG_AUTHPRIV (10 << 3)
#define LOG_FTP      (11 << 3)
#define LOG_LOCAL0   (16 << 3)
#define LOG_LOCAL1   (17 << 3)
#define LOG_LOCAL2   (18 << 3)
#define LOG_LOCAL3   (19 << 3)
#define LOG_LOCAL4   (20 << 3)
#define LOG_LOCAL5   (21 << 3)
#define LOG_LOCAL6   (22 << 3)
#define LOG_LOCAL7   (23 << 3)

/* Options of openlog. */
#define LOG_PID    0x01
#define LOG_CONS   0x02
#define LOG_NDELAY 0x08
#define LOG_PERROR 0x20

int openlog(const char *ident, int options, int facility);
int syslog(int priority, const char *format, ...);
int vsyslog(int priority, const char *format, va_list args);
int closelog(void);
int setlogmask(int mask);
const char *syslog_set_ident(const char *ident);
const char *syslog_set_loghost(const char *name);
const char *syslog_logfile_name(void);
const char *syslog_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
