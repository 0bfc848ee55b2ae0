/* minisyslog: the bounded format engine and the buffered printer.
 *
 * Compiles as C and as C++. Every function may be called from any number of
 * threads at once: the printer is guarded by the library's process-wide
 * lock, and the engine takes no lock, as the texts behind %I, %m, %M, %S and
 * %t are made per thread.
 *
 * The format text is printf-like with the engine's own conversion set: %d %u
 * %o %x %X %p %c %s, %I (IPv4 address in network byte order), %m (text of
 * errno), %M (text of the last system error), %S (text of a code), %t (local
 * time stamp), %v and %q (raw bytes made visible or quoted) and %% (a percent
 * sign), with the 0 flag, a width and a precision ('*' takes either from the
 * arguments). There are no other flags, no length modifiers and no floating
 * point. Any other directive takes no argument and is echoed: a '%', then
 * the rest is read again as text, so "%ld" stays "%ld" and "%5z" gives
 * "%z". */
#ifndef MINISYSLOG_PRINTK_H
#define MINISYSLOG_PRINTK_H

#include <stdarg.h>
#include <stdio.h>

#include "minisyslog/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Formats into buf, the caller's buffer of size bytes: stores at most
 * size - 1 characters and always a terminating NUL. Returns the number of
 * characters stored (a cut text gives size - 1, never the length the uncut
 * text would have had), or -1 when size is below 1, buf is null or format
 * is null, storing nothing then. A null %s argument gives "(null)". The engine
 * keeps no pointer to buf, format or the arguments after it returns, and
 * uses no heap. args is read as vsnprintf reads it: the caller ends it. */
MINISYSLOG_API int printk_vsnprintf(char *buf, int size, const char *format, va_list args);

/* printk_vsnprintf with the arguments given directly after the format. */
MINISYSLOG_API int printk_snprintf(char *buf, int size, const char *format, ...);

/* Sets up the process's one printer: a heap buffer of size bytes (the
 * printer's own, kept for the life of the process, resized by a later call)
 * and the stream it writes to (null: stderr). Returns 1 when the buffer is
 * ready; 0 when it is not (allocation failed, with a message on stderr, or
 * size below 1), and the printer is then silent until a later call
 * succeeds. A stream other than stdout and stderr passes to the printer,
 * which closes it at exit: do not close it yourself while it is the
 * printer's. A later call replaces the stream without closing the earlier
 * one, which is then the caller's again. The first call registers
 * printk_exit with atexit, once per process. */
MINISYSLOG_API int printk_init(int size, FILE *stream);

/* Formats one message into the printer's buffer, cut to the buffer's
 * size - 1 characters, and writes it to the stream in one write (no newline
 * is added; stdio's own buffering applies). Does nothing before printk_init,
 * after printk_exit closed the stream, or with a null format. A failed write
 * is not reported. */
MINISYSLOG_API void printk(const char *format, ...);

/* Writes whatever is pending in the printer's buffer to its stream. Since
 * printk writes each message at once, nothing is pending between calls. */
MINISYSLOG_API void printk_flush(void);

/* The printer's exit handler, registered by printk_init: writes what is
 * pending and closes the stream unless it is stdout or stderr; printk then
 * does nothing until printk_init is called again. Keeps the buffer. Safe to
 * call directly and more than once. */
MINISYSLOG_API void printk_exit(void);

#ifdef __cplusplus
}
#endif

#endif
