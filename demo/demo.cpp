// The library's example and smoke run: logs a fixed series of messages that
// use the special conversions of the format engine and reports each step on
// stderr. Usage: demo [-h | --help] [LOGHOST]. Only the public interface,
// and the system's own calls for %I's byte order and the pauses.
#include <cerrno>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
static void pause_ms(unsigned ms) { Sleep(ms); }
#else
#include <arpa/inet.h>
#include <time.h>
static void pause_ms(unsigned ms) {
    const timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}
#endif
#include "minisyslog/syslog.h"
static constexpr unsigned STEP_PAUSE_MS = 250;
static constexpr int BIG_TEXT_SIZE = 2000;
static constexpr int WSAEHOSTDOWN_CODE = 10064;  // beyond the C library's error texts
static void demo_report(int failed, int line) {
    const char *text = syslog_last_error();
    std::fprintf(stderr, failed ? "demo failed at line %d: %s\n" : "demo result at line %d: %s\n",
                 line, failed || *text ? text : "<ok>");
}
// Each step reports the line its call stands on, and these numbers are part
// of the demo's output: keep every DEMO_STEP on one line and where it is.
#define DEMO_STEP(call) \
    do { demo_report((call) < 0, __LINE__); pause_ms(STEP_PAUSE_MS); } while (0)
static constexpr int DEMO_RUN = 1;  // demo_arguments: log the series
static int demo_arguments(int argc, char **argv);  // after main, whose lines count
int main(int argc, char **argv) {
    if (const int status = demo_arguments(argc, argv); status != DEMO_RUN)
        return status;
    DEMO_STEP(openlog("demo", LOG_PID | LOG_CONS, LOG_LOCAL2));

    DEMO_STEP(syslog(LOG_NOTICE, "Time now %t. file %s at line %d\n", __FILE__, __LINE__));

    errno = ENOMEM;
    DEMO_STEP(syslog(LOG_ERR, "Allocation failed; %m"));
    DEMO_STEP(syslog(LOG_INFO, "Loopback address = %I", htonl(0x7f000001)));

    errno = WSAEHOSTDOWN_CODE;
    DEMO_STEP(syslog(LOG_ERR, "Connection failed; %m"));
    char big_text[BIG_TEXT_SIZE];
    std::memset(big_text, '1', sizeof big_text);
    big_text[BIG_TEXT_SIZE - 1] = '\0';
    DEMO_STEP(syslog(LOG_INFO, "Big string %s", big_text));

    DEMO_STEP(syslog(LOG_INFO, "Leaving main()"));

    std::printf("Done. Look at %s\n", syslog_logfile_name());

    DEMO_STEP(closelog());
    return 0;
}

static const char USAGE[] =
    "usage: demo [-h | --help] [LOGHOST]\n"
    "Logs a series of messages to demo.log next to the program and to the syslog\n"
    "daemon at LOGHOST, reporting each step on stderr. LOGHOST is 127.0.0.1 by\n"
    "default; 0.0.0.0 means the log file alone. Its forms: HOST[:PORT],\n"
    "[IPV6-ADDRESS][:PORT], udp://HOST[:PORT], tcp://HOST[:PORT], /SOCKET-PATH.\n"
    "  -h, --help  print this text and exit\n";

// DEMO_RUN to log the series, with the log host set when one is named; else
// the exit status: 0 after the help, 2 for an unknown option (both before
// any name is looked up; a log host never begins with '-'), -1 for a log
// host that cannot be used.
static int demo_arguments(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "demo: unknown option `%s'\n%s", argv[i], USAGE);
            return 2;
        }
    }
    if (argc > 1 && !syslog_set_loghost(argv[1])) {
        std::fprintf(stderr, "Failed to log to daemon %s; %s\n", argv[1], syslog_last_error());
        return -1;
    }
    return DEMO_RUN;
}
