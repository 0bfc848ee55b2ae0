// The message path as one library build offers it, packed in a module of
// its own so that the file sink benchmark can load two builds of the library
// (the one before the log file had a sink of its own, and this one) into one
// process: the module keeps its library's symbols to itself.
//
// Compiled once per build, against that build's headers.
#include <cstdint>
#include <cstdio>
#include <unistd.h>

// Next to this file, whichever library's headers the module is built with.
#include "bench.h"
#include "file_sink_module.h"
#include "minisyslog/syslog.h"
#include "platform/platform.h"

namespace {

std::uint16_t receiver_port = 0;  // network order
char module_path[512];

int open_log(const char *dir, std::uint16_t port, int with_daemon, int flush_level) {
    closelog();
    receiver_port = port;
    std::snprintf(module_path, sizeof module_path, "%s/sink-bench", dir);
    minisyslog_platform.service_port = [](const char *, const char *, std::uint16_t *found) {
        *found = receiver_port;
        return 1;
    };
    minisyslog_platform.module_path = [](char *buf, int size) {
        return std::snprintf(buf, static_cast<std::size_t>(size), "%s", module_path) < size ? 1 : 0;
    };
#ifdef FILE_SINK_MODULE_HAS_FLUSH_LEVEL
    syslog_set_flush_level(flush_level);
#else
    if (flush_level != -1)
        return -1;
#endif
    if (!with_daemon && !syslog_set_loghost("0.0.0.0"))
        return -1;
    return openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER);
}

// The message of the message path's line49 case.
int log_one(void) {
    return syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS);
}

// The client appends, so it goes on at the file's new end.
int trim(void) { return truncate(syslog_logfile_name(), 0); }

const file_sink_module module = {open_log, log_one, trim, closelog, syslog_last_error};

}  // namespace

extern "C" __attribute__((visibility("default"))) const file_sink_module *file_sink_module_entry(void) {
    return &module;
}
