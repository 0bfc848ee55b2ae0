// The C library's syslog(3), the benchmarks' peer and the BSD mode's
// reference, under names that this
// library's header does not take over.
#ifndef MINISYSLOG_BENCH_LIBC_SYSLOG_H
#define MINISYSLOG_BENCH_LIBC_SYSLOG_H

extern "C" void libc_openlog(const char *ident, int option, int facility) __asm__("openlog");
extern "C" void libc_syslog(int priority, const char *format, ...) __asm__("syslog");
extern "C" void libc_closelog(void) __asm__("closelog");
extern "C" int libc_setlogmask(int mask) __asm__("setlogmask");

#endif
