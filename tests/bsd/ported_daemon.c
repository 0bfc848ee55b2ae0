/* A small interface-watching daemon as it is written for the C library's
 * syslog(3), ported by one line: <minisyslog/syslog.h> in place of
 * <syslog.h>, built in BSD mode (minisyslog::bsd). It uses the usual idioms:
 * a message before openlog, LOG_PID and LOG_NDELAY, printf's length
 * modifiers and %m, a vsyslog wrapper checked by the compiler, masks made
 * of LOG_MASK and LOG_UPTO. Built with -Wall -Wextra -Wformat=2 -Werror.
 *
 * With "-r HOST:PORT" it logs to that daemon over UDP, through the one call
 * that is the library's own; otherwise to the local daemon's /dev/log. Its
 * exit status says which of its own checks failed, 0 when none did. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <minisyslog/syslog.h> /* was: #include <syslog.h> */

#ifndef MINISYSLOG_BSD
#error "the ported daemon is built in BSD mode"
#endif

struct interface_stats {
    const char *name;
    long lost;
    size_t bytes;
    long long total;
    double load;
    unsigned flags;
    int delta;
};

static struct interface_stats interfaces[] = {
    {"eth0", 42L, (size_t)1 << 33, 9000000000LL, 0.257, 0x1043u, -3},
    {"wlan1", 0L, 512, 77LL, 99.5, 0x0u, 12},
};

static int failures;

/* The daemon's own wrapper, as such code has it: checked like printf. */
static void report(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

static void report(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

static void expect_mask(int expected, int check) {
    const int mask = setlogmask(0);
    if (mask != expected) {
        fprintf(stderr, "mask %#x, expected %#x\n", (unsigned)mask, (unsigned)expected);
        failures |= check;
    }
}

static void watch(const struct interface_stats *stats) {
    if (stats->lost > 0)
        syslog(LOG_ERR, "lost %ld packets from %s", stats->lost, stats->name);
    report(LOG_INFO, "%zu %ld %lld %5.2f %#x %-6s %+d", stats->bytes, stats->lost, stats->total,
           stats->load, stats->flags, stats->name, stats->delta);
    syslog(LOG_DEBUG, "%s: checked, %u flags", stats->name, stats->flags);
}

static void read_config(const char *path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        syslog(LOG_WARNING, "cannot read %s: %m", path);
        return;
    }
    close(fd);
}

static const char *remote_from(int argc, char **argv) {
    int i;
    for (i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-r") == 0)
            return argv[i + 1];
    return NULL;
}

int main(int argc, char **argv) {
    const char *remote = remote_from(argc, argv);
    const int old_mask = LOG_MASK(LOG_ERR) | LOG_MASK(LOG_WARNING);
    size_t i;

    if (remote && !syslog_set_loghost(remote))
        return 100;

    /* Before openlog: the program's name is the ident. */
    syslog(LOG_NOTICE, "starting, %d interfaces", (int)(sizeof interfaces / sizeof interfaces[0]));

    openlog("portd", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    setlogmask(LOG_UPTO(LOG_INFO));
    expect_mask(LOG_UPTO(LOG_INFO), 1);

    for (i = 0; i < sizeof interfaces / sizeof interfaces[0]; ++i)
        watch(&interfaces[i]);
    read_config("/nonexistent/portd.conf");

    /* Only errors and warnings for a while. */
    if (setlogmask(old_mask) != LOG_UPTO(LOG_INFO))
        failures |= 2;
    syslog(LOG_NOTICE, "not logged: notices are masked");
    syslog(LOG_WARNING, "only errors and warnings now");
    expect_mask(old_mask, 4);

    /* Emergencies alone. */
    setlogmask(LOG_UPTO(LOG_EMERG));
    syslog(LOG_ALERT, "not logged: alerts are masked");
    syslog(LOG_EMERG, "emergencies alone");
    expect_mask(LOG_UPTO(LOG_EMERG), 8);

    setlogmask(LOG_UPTO(LOG_DEBUG));
    syslog(LOG_LOCAL3 | LOG_INFO, "a facility of its own, %s", "local3");
    errno = ENOSPC;
    report(LOG_CRIT, "spool: %m (%s)", "disk full");
    syslog(LOG_INFO, "100%% done, %lu bytes in %.1f s", (unsigned long)1536, 0.25);
    closelog();
    return failures;
}
