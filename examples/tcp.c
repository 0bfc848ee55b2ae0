/* Sends to a syslog daemon over TCP, each message one frame (its length, a
 * blank, the message), in the RFC 5424 format, which carries the time with
 * its zone, the host and the process id:
 *
 *   tcp [tcp://HOST[:PORT]]    (default tcp://127.0.0.1:514)
 *
 * rsyslog takes such frames with its imtcp module. */
#include <stdio.h>

#include <minisyslog/syslog.h>

int main(int argc, char **argv) {
    const char *host = argc > 1 ? argv[1] : "tcp://127.0.0.1:514";
    int failures = 0;

    if (!syslog_set_loghost(host)) {
        fprintf(stderr, "cannot log to %s: %s\n", host, syslog_last_error());
        return 1;
    }
    syslog_set_format(SYSLOG_FORMAT_RFC5424);
    /* LOG_NDELAY connects now, so that a daemon that is not there shows
     * here. Later, a lost connection is made again by the next message. */
    if (openlog("tcp-example", LOG_PID | LOG_NDELAY, LOG_LOCAL1) != 0) {
        fprintf(stderr, "openlog: %s\n", syslog_last_error());
        return 1;
    }
    failures += syslog(LOG_NOTICE, "order %d shipped", 1042) != 0;
    failures += syslog(LOG_WARNING, "stock of %s below %u", "widgets", 10u) != 0;

    printf("%s: %d messages not sent\n", host, failures);
    closelog();
    return failures == 0 ? 0 : 1;
}
