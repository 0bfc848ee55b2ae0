// BSD mode's entry points (syslog.h) and what its messages take otherwise
// than the default mode's: the program's name as the ident, the local
// daemon, the mask as a bit set, LOG_PERROR's echo on stderr.
#include <cstdarg>
#include <cstdio>

#include "client/call_guard.h"

#include "client/client.h"
#include "client/compose.h"
#include "client/dialect.h"
#include "minisyslog/syslog.h"

namespace {

constexpr int PROGRAM_NAME_SIZE = 256;

// Read once, under the lock: the name does not change while the program
// runs. Empty when the system does not tell it.
char program_name[PROGRAM_NAME_SIZE];
bool program_name_known = false;

}  // namespace

const char *syslog_bsd_ident(const char *ident) {
    if (ident)
        return ident;
    minisyslog_platform.lock();
    if (!program_name_known) {
        program_name_known = true;
        if (!minisyslog_platform.program_name(program_name, PROGRAM_NAME_SIZE))
            program_name[0] = '\0';
    }
    minisyslog_platform.unlock();
    return program_name[0] ? program_name : nullptr;
}

const char *syslog_bsd_default_loghost(void) {
    return minisyslog_platform.has_local_sockets() ? "/dev/log" : "127.0.0.1";
}

void syslog_bsd_echo(const char *line, int stamp_end, int length) {
    std::fwrite(line + stamp_end, 1, static_cast<std::size_t>(length - stamp_end), stderr);
}

void minisyslog_bsd_openlog(const char *ident, int options, int facility) {
    syslog_open(ident, options, facility, 1);
}

void minisyslog_bsd_vsyslog(int priority, const char *format, va_list args) {
    syslog_dispatch(1, priority, {nullptr, 0}, format, args);
}

void minisyslog_bsd_syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    syslog_dispatch(1, priority, {nullptr, 0}, format, args);
    va_end(args);
}

int minisyslog_bsd_setlogmask(int mask) {
    const syslog_call_guard guard;
    if (!guard.entered())
        return -1;
    minisyslog_platform.lock();
    syslog_state_record &state = syslog_state;
    const int previous = state.level_mask;
    if (mask != 0) {
        state.level_mask = mask;
        // The default mode's reading: the highest level that passes.
        for (int level = 7; level >= 0; --level)
            if ((mask >> level) & 1) {
                state.mask = LOG_UPTO(level);
                break;
            }
        syslog_settings_changed();
    }
    minisyslog_platform.unlock();
    return previous;
}
