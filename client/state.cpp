// The client's process-wide record and the small operations on it.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

syslog_state_record syslog_state;

void syslog_set_last_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    printk_vsnprintf(syslog_state.last_error, SYSLOG_LAST_ERROR_SIZE, format, args);
    va_end(args);
}

int closelog(void) {
    syslog_state_record &state = syslog_state;
    if (state.logfile)
        std::fclose(state.logfile);
    if (state.sock != PLATFORM_INVALID_SOCKET)
        platform.close_socket(state.sock);
    std::free(state.logfile_path);
    std::free(state.loghost);
    state.last_error[0] = '\0';
    state.sock = PLATFORM_INVALID_SOCKET;
    state.logfile = nullptr;
    state.logfile_path = nullptr;
    state.loghost = nullptr;
    state.opened = 0;
    return 0;
}

int setlogmask(int mask) {
    const int previous = syslog_state.mask;
    // Zero only reads the mask.
    if (mask != 0)
        syslog_state.mask = mask;
    return previous;
}

const char *syslog_set_ident(const char *ident) {
    const char *previous = syslog_state.ident;
    syslog_state.ident = ident;
    return previous;
}

const char *syslog_logfile_name(void) { return syslog_state.logfile_path; }

const char *syslog_last_error(void) { return syslog_state.last_error; }

char *syslog_copy_text(const char *text) {
    const std::size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}
