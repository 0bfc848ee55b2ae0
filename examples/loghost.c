/* Sends to the syslog daemon on the host given on the command line:
 *
 *   loghost [host]    (default 127.0.0.1; "0.0.0.0": the log file alone)
 *
 * For a daemon elsewhere, prefer a daemon on this machine that forwards
 * (see the README): the datagram carries no time stamp and no host name. */
#include <stdio.h>

#include <minisyslog/syslog.h>

int main(int argc, char **argv) {
    const char *host = argc > 1 ? argv[1] : "127.0.0.1";
    int result;

    /* Before the opening: the host is resolved and checked when the log is
     * opened. The client keeps its own copy until closelog. */
    if (!syslog_set_loghost(host)) {
        fprintf(stderr, "cannot log to %s: %s\n", host, syslog_last_error());
        return 1;
    }
    /* LOG_CONS: should a sink fail, the message is echoed to stdout. */
    result = openlog("loghost", LOG_NDELAY | LOG_CONS, LOG_DAEMON);
    if (result != 0)
        fprintf(stderr, "openlog: %s\n", syslog_last_error());
    else
        result = syslog(LOG_NOTICE, "hello, daemon on %s", host);

    printf("%s: result %d, log file %s\n", host, result, syslog_logfile_name());
    /* closelog also forgets the host: a later opening would use 127.0.0.1
     * unless syslog_set_loghost is called again. */
    closelog();
    return result == 0 ? 0 : 1;
}
