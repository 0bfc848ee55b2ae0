/* Sends to the syslog daemon of this machine through its local socket, as
 * the C library's syslog(3) does on Linux; datagram and stream sockets are
 * both taken:
 *
 *   local_socket [PATH]    (default /dev/log)
 *
 * Local sockets are Linux's; on Windows the destination is refused. */
#include <errno.h>
#include <stdio.h>

#include <minisyslog/syslog.h>

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "/dev/log";
    int failures = 0;

    if (!syslog_set_loghost(path)) {
        fprintf(stderr, "cannot log to %s: %s\n", path, syslog_last_error());
        return 1;
    }
    /* Without LOG_NDELAY the first message opens the log. */
    openlog("local-example", LOG_PID, LOG_AUTH);
    failures += syslog(LOG_INFO, "user %s logged in", "alice") != 0;
    errno = EACCES;
    failures += syslog(LOG_ERR, "cannot read %s: %m", "/etc/app.conf") != 0;

    printf("%s: %d messages not sent\n", path, failures);
    closelog();
    return failures == 0 ? 0 : 1;
}
