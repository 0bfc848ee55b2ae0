/* A program written for BSD syslog, built unchanged as C against the
 * installed library: it keeps warnings and worse, and names each message's
 * facility and level itself from the parts of its priority. It prints the
 * lines of its log file with their time stamps left out. */
#ifdef __cplusplus
#error "this program must be compiled as C"
#endif
#include <stdio.h>
#include <string.h>

#include <minisyslog/syslog.h>

static const char *const level_names[] = {"emerg", "alert", "crit", "err",
                                          "warning", "notice", "info", "debug"};
static const char *facility_names[LOG_NFACILITIES];

static int report(int priority, const char *what) {
    const char *facility = facility_names[LOG_FAC(priority)];
    return syslog(priority, "%s (%s.%s)", what, facility ? facility : "?",
                  level_names[LOG_PRI(priority)]);
}

int main(void) {
    char path[512], line[2048];
    FILE *file;
    int failed = 0;

    facility_names[LOG_FAC(LOG_AUTH)] = "auth";
    facility_names[LOG_FAC(LOG_DAEMON)] = "daemon";
    facility_names[LOG_FAC(LOG_LOCAL3)] = "local3";
    if (!syslog_set_loghost("0.0.0.0"))
        return 2;
    if (openlog("ported", LOG_ODELAY | LOG_NOWAIT, LOG_DAEMON) != 0)
        return 3;
    setlogmask(LOG_UPTO(LOG_WARNING));
    if (setlogmask(0) != LOG_UPTO(LOG_WARNING))
        return 4;

    failed |= report(LOG_MAKEPRI(LOG_LOCAL3, LOG_ERR), "disk failed");
    failed |= report(LOG_MAKEPRI(LOG_LOCAL3, LOG_INFO), "disk checked");
    failed |= report(LOG_MAKEPRI(LOG_AUTH, LOG_CRIT), "login refused");
    failed |= report(LOG_MAKEPRI(LOG_AUTH, LOG_NOTICE), "login accepted");
    failed |= report(LOG_MAKEPRI(LOG_DAEMON, LOG_WARNING), "low on space");
    failed |= report(LOG_MAKEPRI(LOG_DAEMON, LOG_DEBUG), "tick");
    snprintf(path, sizeof path, "%s", syslog_logfile_name());
    closelog();

    /* The empty opening line, then the messages that passed, each printed
     * with its priority and the text after the 19-character time stamp. */
    file = fopen(path, "r");
    if (!file || !fgets(line, sizeof line, file) || strcmp(line, "\n") != 0)
        return 6;
    while (fgets(line, sizeof line, file))
        if (strlen(line) > 25)
            printf("%.5s%s", line, line + 25);
    fclose(file);
    return failed ? 1 : 0;
}
