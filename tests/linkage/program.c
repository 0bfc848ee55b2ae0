/* A program that logs through minisyslog and uses a library that logs
 * through the C library's syslog(3). Its own messages go to its log file
 * alone, "ours.log" in the working directory. */
#include <stdio.h>

#include <minisyslog/syslog.h>

#include "peer.h"

int main(void) {
    if (!syslog_set_loghost("0.0.0.0") || !syslog_set_logfile("ours.log"))
        return 2;
    if (openlog("ours", LOG_NDELAY, LOG_USER) != 0)
        return 3;
    if (syslog(LOG_INFO, "ours before the peer") != 0)
        return 4;
    peer_log();
    if (syslog(LOG_INFO, "ours after the peer, %d%%", 100) != 0)
        return 5;
    closelog();
    puts("done");
    return 0;
}
