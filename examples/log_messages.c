/* Logs a few messages through the syslog interface: each goes to the log file
 * named after the program, to the syslog daemon on 127.0.0.1 and, with
 * LOG_PERROR, to standard output. */
#include <errno.h>
#include <stdio.h>

#include <minisyslog/syslog.h>

int main(void) {
    int failures = 0;

    /* LOG_NDELAY opens the file and the socket now, so that a failure shows
     * here; without it the first message opens them. */
    if (openlog("example", LOG_PID | LOG_NDELAY | LOG_PERROR, LOG_LOCAL0) != 0) {
        /* Messages still go to whichever sinks did open. */
        fprintf(stderr, "openlog: %s\n", syslog_last_error());
        ++failures;
    }

    /* The mask is the highest level that passes, not a bit set: from here on
     * LOG_NOTICE and everything more severe is logged. */
    setlogmask(LOG_NOTICE);
    syslog(LOG_DEBUG, "not logged: above the mask");

    if (syslog(LOG_WARNING, "disk %s is %d%% full", "/var", 91) != 0) {
        fprintf(stderr, "syslog: %s\n", syslog_last_error());
        ++failures;
    }
    errno = ENOENT;
    if (syslog(LOG_ERR, "cannot open %s: %m", "settings.ini") != 0) {
        fprintf(stderr, "syslog: %s\n", syslog_last_error());
        ++failures;
    }

    /* The name lives in the client and is released by closelog. */
    printf("log file: %s\n", syslog_logfile_name());
    closelog();
    return failures == 0 ? 0 : 1;
}
