/* A program built in BSD mode against the installed library, through the
 * CMake target minisyslog::bsd or the pkg-config package minisyslog-bsd: a
 * mask of single levels and printf's formats. It logs to a file of its own
 * and prints the mask it read back and the line, its time stamp left out. */
#include <stdio.h>
#include <string.h>

#include <minisyslog/syslog.h>

#ifndef MINISYSLOG_BSD
#error "built in BSD mode: minisyslog::bsd or minisyslog-bsd.pc define MINISYSLOG_BSD"
#endif

int main(void) {
    char line[512];
    FILE *file;
    int mask;

    if (!syslog_set_loghost("0.0.0.0") || !syslog_set_logfile("bsd_mode.log"))
        return 2;
    setlogmask(LOG_MASK(LOG_ERR) | LOG_MASK(LOG_WARNING));
    mask = setlogmask(0);
    syslog(LOG_INFO, "masked %d", 1);
    syslog(LOG_ERR, "lost %ld packets, %5.2f%%", 42L, 0.257);
    closelog();

    file = fopen("bsd_mode.log", "r");
    if (!file)
        return 3;
    /* The first line that is not the opening's empty one. */
    do {
        if (!fgets(line, sizeof line, file)) {
            fclose(file);
            return 4;
        }
    } while (line[0] == '\n');
    fclose(file);
    /* "<pri>", then the 19 characters of the time stamp and a blank. */
    if (strlen(line) < 26)
        return 5;
    printf("%#x %.5s%s", (unsigned)mask, line, line + 25);
    return 0;
}
