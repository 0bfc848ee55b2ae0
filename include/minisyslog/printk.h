/* minisyslog: the bounded format engine and the buffered printer.
 *
 * Compiles as C and as C++. Not safe for concurrent callers: the printer and
 * the texts behind %m, %M, %S and %t are process-wide and unlocked. */
#ifndef MINISYSLOG_PRINTK_H
#define MINISYSLOG_PRINTK_H

#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Formats into buf, storing at most size - 1 characters and a terminating
 * NUL. Returns the number of characters stored (never the length an uncut
 * text would have had), or -1 when size is below 1 (buf is then untouched).
 * format must not be null. */
int printk_vsnprintf(char *buf, int size, const char *format, va_list args);

/* printk_vsnprintf with the arguments given directly. */
int printk_snprintf(char *buf, int size, const char *format, ...);

/* Sets up the printer with a heap buffer of size bytes writing to stream
 * (null: stderr). Returns 1 when the buffer is ready, 0 when it is not. The
 * printer closes a stream other than stdout and stderr at exit. */
int printk_init(int size, FILE *stream);

/* Formats one message into the printer's buffer, cut to its size - 1
 * characters, and writes it to the stream in one write. */
void printk(const char *format, ...);

/* Writes whatever is pending. */
void printk_flush(void);

/* The printer's exit handler: flushes and closes a stream of the caller's.
 * Safe to call more than once. */
void printk_exit(void);

#ifdef __cplusplus
}
#endif

#endif
