// Opening the log: settings, the log file and the network destination.
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/dialect.h"
#include "client/shared_socket.h"
#include "minisyslog/syslog.h"

namespace {

constexpr int MODULE_PATH_SIZE = 260;
constexpr char UNKNOWN_LOGFILE[] = "$unknown.log";

void closelog_at_exit(void) { closelog(); }

void forget_parents_work(void) {
    syslog_socket_forget_senders();
    syslog_file_sink_forget_lines();
}

// Once per process, however often the log is opened: at exit closelog
// writes and closes what is open, and a child of fork starts with no sender
// and none of the lines that its parent buffered.
void register_handlers_once(void) {
    syslog_state_record &state = syslog_state;
    if (state.exit_registered)
        return;
    state.exit_registered = 1;
    minisyslog_platform.at_exit(closelog_at_exit);
    minisyslog_platform.at_fork_child(forget_parents_work);
}

bool facility_is_valid(int facility) { return facility != 0 && (facility & ~0x3F8) == 0; }

}  // namespace

char *syslog_default_logfile(void) {
    // Room for ".log" after the longest path.
    char name[MODULE_PATH_SIZE + 4] = {};
    if (!minisyslog_platform.module_path(name, MODULE_PATH_SIZE) || name[0] == '\0')
        return syslog_copy_text(UNKNOWN_LOGFILE);
    name[MODULE_PATH_SIZE - 1] = '\0';

    // Where executables carry no extension ("build/demo") the name is the
    // whole path's: "build/demo.log".
    if (!minisyslog_platform.executables_carry_extensions) {
        std::strcat(name, ".log");
        return syslog_copy_text(name);
    }
    // Only the file name's own extension counts: a dot in a directory
    // ("D:\tools.d\prog") is no extension.
    const char *file_name = name;
    for (const char *at = name; *at; ++at)
        if (*at == '/' || *at == '\\')
            file_name = at + 1;
    char *dot = std::strrchr(name, '.');
    if (dot && dot >= file_name && std::strlen(dot + 1) >= 3) {
        std::memcpy(dot, ".log", 5);
        return syslog_copy_text(name);
    }
    return syslog_copy_text(UNKNOWN_LOGFILE);
}

namespace {

// The path an opening uses: the one set by syslog_set_logfile, else the
// default name (BSD mode: none).
char *logfile_path_for_opening(int bsd) {
    const char *setting = syslog_state.logfile_setting;
    if (setting)
        return syslog_copy_text(setting);
    return bsd ? syslog_copy_text("") : syslog_default_logfile();
}

}  // namespace

int syslog_open_locked(const char *ident, int options, int facility, int bsd) {
    syslog_state_record &state = syslog_state;
    if (ident)
        state.ident = ident;
    state.options = options;
    // The C library takes LOG_KERN too: BSD mode's messages without
    // facility bits are then the kernel's.
    if (facility_is_valid(facility) || (bsd && facility == LOG_KERN))
        state.facility = facility;
    // An opening that opens the file takes the path set since; the earlier
    // file is written out and closed, so that it neither leaks nor holds
    // back what was logged to it.
    if (options & LOG_NDELAY) {
        syslog_file_sink_close();
        std::free(state.logfile_path);
        state.logfile_path = nullptr;
    }
    if (!state.logfile_path)
        state.logfile_path = logfile_path_for_opening(bsd);
    if (!(options & LOG_NDELAY))
        return 0;

    // Opened from here on, whatever fails below: nothing is retried until
    // closelog, but for the log file (file_sink.h).
    state.opened = 1;

    int result = 0;
    // "" asks for no log file.
    const bool file_wanted = !state.logfile_path || state.logfile_path[0] != '\0';
    char file_failure[SYSLOG_LAST_ERROR_SIZE] = "";
    if (file_wanted) {
        // Also when the file failed: the sink tries it again later.
        register_handlers_once();
        if (syslog_file_sink_open(state.logfile_path) != 0) {
            std::strcpy(file_failure, syslog_last_error());
            result = -1;
        }
    }

    if (!state.loghost) {
        state.loghost = syslog_copy_text(bsd ? syslog_bsd_default_loghost() : "127.0.0.1");
        if (!state.loghost)
            return result;
    }
    if (std::strcmp(state.loghost, "0.0.0.0") == 0)
        return result;
    if (syslog_open_destination(state.loghost) < 0)
        return -1;
    if (state.announce == 0 || (state.announce < 0 && bsd)) {
        register_handlers_once();
        if (file_failure[0] != '\0')
            syslog_set_last_error("%s", file_failure);
        return result;
    }

    syslog(LOG_INFO, "syslog client at %I started.", state.local_addr);
    // The destination as given, with its IPv4 address when it has one.
    if (state.dest_addr != 0)
        result = syslog(LOG_INFO, "Logging to host %s (%I)", state.loghost, state.dest_addr);
    else
        result = syslog(LOG_INFO, "Logging to host %s", state.loghost);
    register_handlers_once();
    // The announcements emptied the text; a file that failed still says so,
    // unless they failed themselves.
    if (file_failure[0] != '\0' && syslog_last_error()[0] == '\0')
        syslog_set_last_error("%s", file_failure);
    return result;
}

// The lock is held throughout, so that threads whose first messages race
// the automatic opening see one opening; the announcements re-enter the
// dispatch under it.
int openlog(const char *ident, int options, int facility) {
    minisyslog_platform.lock();
    const int result = syslog_open_locked(ident, options, facility, 0);
    minisyslog_platform.unlock();
    return result;
}
