/* Logs to a file alone, with no daemon (the log host 0.0.0.0):
 *
 *   file_only [PATH]    (default: next to the program, named after it)
 *
 * Lines wait in the library's buffer at most a second; a message at the
 * flush level or a more severe one reaches the file, with every line
 * before it, before its call returns. */
#include <stdio.h>

#include <minisyslog/syslog.h>

int main(int argc, char **argv) {
    if (argc > 1 && !syslog_set_logfile(argv[1])) {
        fprintf(stderr, "cannot log to %s\n", argv[1]);
        return 1;
    }
    if (!syslog_set_loghost("0.0.0.0"))
        return 1;
    syslog_set_flush_level(LOG_ERR);
    if (openlog("file-example", LOG_NDELAY, LOG_LOCAL3) != 0) {
        fprintf(stderr, "openlog: %s\n", syslog_last_error());
        return 1;
    }
    syslog(LOG_INFO, "job %d started", 7);
    syslog(LOG_ERR, "job %d failed: %s", 7, "disk full"); /* on disk now */

    printf("logged to %s\n", syslog_logfile_name());
    closelog();
    return 0;
}
