// Opening the log: settings, the log file and the network destination.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/shared_socket.h"
#include "minisyslog/syslog.h"

namespace {

constexpr int MODULE_PATH_SIZE = 260;
constexpr char UNKNOWN_LOGFILE[] = "$unknown.log";

void closelog_at_exit(void) { closelog(); }

// Once per process, however often the log is opened: at exit closelog
// writes and closes what is open, and a child of fork starts with no sender.
void register_handlers_once(void) {
    syslog_state_record &state = syslog_state;
    if (state.exit_registered)
        return;
    state.exit_registered = 1;
    platform.at_exit(closelog_at_exit);
    platform.at_fork_child(syslog_socket_forget_senders);
}

bool facility_is_valid(int facility) { return facility != 0 && (facility & ~0x3F8) == 0; }

}  // namespace

char *syslog_default_logfile(void) {
    char path[MODULE_PATH_SIZE] = {};
    if (!platform.module_path(path, MODULE_PATH_SIZE) || path[0] == '\0')
        return syslog_copy_text(UNKNOWN_LOGFILE);
    path[MODULE_PATH_SIZE - 1] = '\0';
    char *copy = syslog_copy_text(path);
    if (!copy)
        return syslog_copy_text(UNKNOWN_LOGFILE);

    // Only the file name's own extension counts: a dot in a directory
    // ("/home/u/.local/bin/prog", "D:\tools.d\prog") is no extension.
    const char *file_name = copy;
    for (const char *at = copy; *at; ++at)
        if (*at == '/' || *at == '\\')
            file_name = at + 1;
    char *dot = std::strrchr(copy, '.');
    if (dot && dot >= file_name && std::strlen(dot + 1) >= 3) {
        std::memcpy(dot, ".log", 5);
        return copy;
    }
    std::free(copy);
    return syslog_copy_text(UNKNOWN_LOGFILE);
}

namespace {

int openlog_locked(const char *ident, int options, int facility) {
    syslog_state_record &state = syslog_state;
    if (ident)
        state.ident = ident;
    state.options = options;
    if (facility_is_valid(facility))
        state.facility = facility;
    if (!state.logfile_path)
        state.logfile_path = syslog_default_logfile();
    if (!(options & LOG_NDELAY))
        return 0;

    // Opened from here on, whatever fails below: nothing is retried until
    // closelog.
    state.opened = 1;

    // A second opening replaces the stream; the earlier one is closed so
    // that it neither leaks nor holds back what was written to it.
    if (state.logfile) {
        std::fclose(state.logfile);
        state.logfile = nullptr;
    }
    int result = 0;
    std::FILE *file = state.logfile_path ? platform.open_append(state.logfile_path) : nullptr;
    if (file && std::fputs("\n", file) >= 0) {
        state.logfile = file;
        register_handlers_once();
    } else {
        const int error = errno;
        if (file)
            std::fclose(file);
        syslog_set_last_error("Failed to append to `%s': %s",
                              state.logfile_path ? state.logfile_path : "", std::strerror(error));
        result = -1;
    }

    if (!state.loghost) {
        state.loghost = syslog_copy_text("127.0.0.1");
        if (!state.loghost)
            return result;
    }
    if (std::strcmp(state.loghost, "0.0.0.0") == 0)
        return result;
    if (syslog_open_destination(state.loghost) < 0)
        return -1;

    syslog(LOG_INFO, "syslog client at %I started.", state.local_addr);
    // The destination as given, with its IPv4 address when it has one.
    if (state.dest_addr != 0)
        result = syslog(LOG_INFO, "Logging to host %s (%I)", state.loghost, state.dest_addr);
    else
        result = syslog(LOG_INFO, "Logging to host %s", state.loghost);
    register_handlers_once();
    return result;
}

}  // namespace

// The lock is held throughout, so that threads whose first messages race
// the automatic opening see one opening; the announcements re-enter the
// dispatch under it.
int openlog(const char *ident, int options, int facility) {
    platform.lock();
    const int result = openlog_locked(ident, options, facility);
    platform.unlock();
    return result;
}
