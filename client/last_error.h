// The calling thread's last error text: each thread has its own, so these
// need no lock.
#ifndef MINISYSLOG_CLIENT_LAST_ERROR_H
#define MINISYSLOG_CLIENT_LAST_ERROR_H

constexpr int SYSLOG_LAST_ERROR_SIZE = 256;

// Writes a formatted text into it, cut to its bound.
void syslog_set_last_error(const char *format, ...);

// "WHAT `NAME': REASON", with the name cut in its middle where the whole
// would not fit, so that the reason is never lost.
void syslog_set_last_error_naming(const char *what, const char *name, const char *reason);

void syslog_clear_last_error(void);

#endif
