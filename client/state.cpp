// The client's process-wide record and the small operations on it.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/transport.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

syslog_state_record syslog_state;

namespace {

thread_local char last_error[SYSLOG_LAST_ERROR_SIZE];

}  // namespace

void syslog_set_last_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    printk_vsnprintf(last_error, SYSLOG_LAST_ERROR_SIZE, format, args);
    va_end(args);
}

void syslog_clear_last_error(void) { last_error[0] = '\0'; }

int closelog(void) {
    minisyslog_platform.lock();
    syslog_state_record &state = syslog_state;
    syslog_file_sink_close();
    syslog_transport_close();
    std::free(state.logfile_path);
    std::free(state.loghost);
    state.logfile_path = nullptr;
    state.loghost = nullptr;
    state.opened = 0;
    minisyslog_platform.unlock();
    syslog_clear_last_error();
    return 0;
}

int setlogmask(int mask) {
    minisyslog_platform.lock();
    const int previous = syslog_state.mask;
    // Zero only reads the mask.
    if (mask != 0) {
        syslog_state.mask = mask;
        syslog_state.level_mask = (2 << (mask & 7)) - 1;
    }
    minisyslog_platform.unlock();
    return previous;
}

int syslog_set_announce(int on) {
    minisyslog_platform.lock();
    const int previous = syslog_state.announce;
    syslog_state.announce = on ? 1 : 0;
    minisyslog_platform.unlock();
    return previous;
}

const char *syslog_set_ident(const char *ident) {
    minisyslog_platform.lock();
    const char *previous = syslog_state.ident;
    syslog_state.ident = ident;
    minisyslog_platform.unlock();
    return previous;
}

const char *syslog_logfile_name(void) {
    minisyslog_platform.lock();
    const char *path = syslog_state.logfile_path;
    minisyslog_platform.unlock();
    return path;
}

const char *syslog_last_error(void) { return last_error; }

char *syslog_copy_text(const char *text) {
    const std::size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}
