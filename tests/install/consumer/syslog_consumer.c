/* Built as C against the installed headers and library: logs one message to
 * the log file alone and prints that line with its time stamp left out. */
#ifdef __cplusplus
#error "this program must be compiled as C"
#endif
#include <stdio.h>
#include <string.h>

#include <minisyslog/syslog.h>

int main(void) {
    char path[512], line[2048];
    FILE *file;
    int result;

    if (!syslog_set_loghost("0.0.0.0"))
        return 2;
    if (openlog("consumer", LOG_NDELAY, LOG_LOCAL0) != 0)
        return 3;
    result = syslog(LOG_INFO, "hello from C, %d%%", 42);
    snprintf(path, sizeof path, "%s", syslog_logfile_name());
    closelog();

    /* The empty opening line, then the message's line. */
    file = fopen(path, "r");
    if (!file || !fgets(line, sizeof line, file) || strcmp(line, "\n") != 0 ||
        !fgets(line, sizeof line, file) || strlen(line) < 25)
        return 4;
    fclose(file);
    /* "<134>" and the text after the 19-character time stamp and its blank. */
    printf("%d %.5s%s", result, line, line + 25);
    return result == 0 ? 0 : 1;
}
