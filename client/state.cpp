// The client's settings and their small operations.
#include <cstdlib>
#include <cstring>

#include "client/call_guard.h"
#include "client/client.h"
#include "client/compose.h"
#include "minisyslog/syslog.h"

syslog_state_record syslog_state;

namespace {

// Swaps a heap text of the record under the lock; the earlier one is
// released by the caller, so that a caller may pass back what it was given.
char *swap_text(char *&field, char *value) {
    minisyslog_platform.lock();
    char *earlier = field;
    field = value;
    minisyslog_platform.unlock();
    return earlier;
}

}  // namespace

int setlogmask(int mask) {
    const syslog_call_guard guard;
    if (!guard.entered())
        return -1;
    minisyslog_platform.lock();
    const int previous = syslog_state.mask;
    // Zero only reads the mask.
    if (mask != 0) {
        syslog_state.mask = mask;
        syslog_state.level_mask = (2 << (mask & 7)) - 1;
    }
    syslog_settings_changed();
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
    const syslog_call_guard guard;
    if (!guard.entered())
        return nullptr;
    minisyslog_platform.lock();
    const char *previous = syslog_state.ident;
    syslog_state.ident = ident;
    syslog_settings_changed();
    minisyslog_platform.unlock();
    return previous;
}

int syslog_set_format(int format) {
    if (format != SYSLOG_FORMAT_BSD && format != SYSLOG_FORMAT_RFC3164 &&
        format != SYSLOG_FORMAT_RFC5424) {
        syslog_set_last_error("Unknown message format %d", format);
        return -1;
    }
    const syslog_call_guard guard;
    if (!guard.entered())
        return -1;
    minisyslog_platform.lock();
    const int previous = syslog_state.format;
    syslog_state.format = format;
    syslog_settings_changed();
    minisyslog_platform.unlock();
    return previous;
}

int syslog_set_flush_level(int level) {
    const syslog_call_guard guard;
    if (!guard.entered())
        return -1;
    minisyslog_platform.lock();
    const int previous = syslog_state.flush_level;
    syslog_state.flush_level = level;
    syslog_settings_changed();
    minisyslog_platform.unlock();
    return previous;
}

const char *syslog_logfile_name(void) {
    const syslog_call_guard guard;
    if (!guard.entered())
        return nullptr;
    minisyslog_platform.lock();
    const char *path = syslog_state.logfile_path;
    minisyslog_platform.unlock();
    return path;
}

const char *syslog_set_logfile(const char *path) {
    const syslog_call_guard guard;
    if (!guard.entered())
        return nullptr;
    char *copy = path ? syslog_copy_text(path) : nullptr;
    // Memory exhausted: the setting stays as it was.
    if (path && !copy)
        return nullptr;
    std::free(swap_text(syslog_state.logfile_setting, copy));
    return copy;
}

const char *syslog_set_loghost(const char *name) {
    const syslog_call_guard guard;
    if (!guard.entered())
        return nullptr;
    // A list of the wrong form changes nothing.
    if (name && syslog_check_loghost_form(name) != 0)
        return nullptr;
    char *copy = name ? syslog_copy_text(name) : nullptr;
    // Read and looked up without the process lock: a look-up may wait.
    const bool usable = copy && syslog_check_loghost_opening(name) == 0;
    std::free(swap_text(syslog_state.loghost, copy));
    return usable ? copy : nullptr;
}

char *syslog_copy_text(const char *text) {
    const std::size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}
