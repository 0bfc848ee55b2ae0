// Opening the log: settings, the log file and the network destination.
#include <cstdlib>
#include <cstring>


#include "client/call_guard.h"
#include "client/client.h"
#include "client/destination_list.h"
#include "client/dialect.h"
#include "client/delivery.h"
#include "client/emit.h"
#include "client/file_sink.h"
#include "client/spin_lock.h"
#include "client/tls_settings.h"
#include "client/transport.h"
#include "minisyslog/syslog.h"

namespace {

constexpr int MODULE_PATH_SIZE = 260;
constexpr char UNKNOWN_LOGFILE[] = "$unknown.log";

// Shared by each message's call, taken alone by an opening or a closing;
// see client.h for the order of locks.
syslog_shared_lock session_lock;

void closelog_at_exit(void) { closelog(); }

void forget_parents_work(void) {
    session_lock.reset();
    syslog_delivery_forget();
    syslog_transport_forget_senders();
    syslog_destinations_forget_senders();
    syslog_file_sink_forget_lines();
}

// Once per process, however often the log is opened: at exit closelog
// writes and closes what is open, and a child of fork starts with no sender
// and none of the lines that its parent buffered.
void register_handlers_once(void) {
    // The fork's once for the process's life: its handlers may not run
    // twice around one fork.
    static bool fork_registered = false;
    if (!fork_registered) {
        fork_registered = true;
        minisyslog_platform.at_fork(syslog_delivery_pause, syslog_delivery_resume, forget_parents_work);
    }
    syslog_state_record &state = syslog_state;
    if (state.exit_registered)
        return;
    state.exit_registered = 1;
    minisyslog_platform.at_exit(closelog_at_exit);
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
// default name. Under the process lock.
char *logfile_path_for_opening(int bsd) {
    const char *setting = syslog_state.logfile_setting;
    if (setting)
        return syslog_copy_text(setting);
    // BSD mode: no log file unless one is named.
    return bsd ? syslog_copy_text("") : syslog_default_logfile();
}

// What an opening that opens the file and the socket works with, copied
// under the process lock.
struct opening_plan {
    char *logfile = nullptr;  // heap; null or "": no log file
    char *loghost = nullptr;  // heap
    bool announce = true;     // the two announcements after the destination opened
};

// Under the process lock: the settings, and what to open.
bool take_settings(const char *ident, int options, int facility, int bsd, opening_plan *plan) {
    syslog_state_record &state = syslog_state;
    if (ident)
        state.ident = ident;
    state.options = options;
    // The C library takes LOG_KERN too: BSD mode's messages without
    // facility bits are then the kernel's.
    if (facility_is_valid(facility) || (bsd && facility == LOG_KERN))
        state.facility = facility;
    syslog_settings_changed();
    // An opening that opens the file takes the path set since.
    if (options & LOG_NDELAY) {
        std::free(state.logfile_path);
        state.logfile_path = nullptr;
    }
    if (!state.logfile_path)
        state.logfile_path = logfile_path_for_opening(bsd);
    if (!(options & LOG_NDELAY))
        return false;
    if (!state.loghost)
        state.loghost = syslog_copy_text(bsd ? syslog_bsd_default_loghost() : "127.0.0.1");
    plan->announce = state.announce < 0 ? !bsd : state.announce != 0;
    plan->logfile = state.logfile_path ? syslog_copy_text(state.logfile_path) : nullptr;
    plan->loghost = state.loghost ? syslog_copy_text(state.loghost) : nullptr;
    return true;
}

// Under the opening lock, without the process lock: the file, the
// destination's look-ups and connect, the announcements.
int open_sinks(const opening_plan &plan) {
    syslog_file_sink_close();
    syslog_close_destination();
    int result = 0;
    // "" asks for no log file.
    const bool file_wanted = !plan.logfile || plan.logfile[0] != '\0';
    char file_failure[SYSLOG_LAST_ERROR_SIZE] = "";
    if (file_wanted) {
        // Also when the file failed: the sink tries it again later.
        register_handlers_once();
        if (syslog_file_sink_open(plan.logfile) != 0) {
            std::strcpy(file_failure, syslog_last_error());
            result = -1;
        }
    }
    if (!plan.loghost || std::strcmp(plan.loghost, "0.0.0.0") == 0)
        return result;
    if (syslog_open_destination(plan.loghost) < 0)
        return -1;
    // What the start-up noted on the way (a netmask it could not read) is
    // no failure of the opening.
    syslog_clear_last_error();
    // A list whose first member failed says so, whatever the announcements;
    // its text stays when nothing else failed.
    char switched[SYSLOG_TRANSPORT_TEXT_SIZE];
    if (syslog_destinations_opening_report(switched))
        syslog_report(LOG_WARNING, SYSLOG_TO_ALL, "%s", switched);
    if (!plan.announce) {
        register_handlers_once();
        if (file_failure[0] != '\0')
            syslog_set_last_error("%s", file_failure);
        else if (switched[0] != '\0' && syslog_last_error()[0] == '\0')
            syslog_set_last_error("%s", switched);
        return result;
    }

    // A TLS destination whose server is not checked says so at once.
    syslog_tls_settings_copy tls;
    syslog_tls_settings_read(&tls);
    const bool unverified = std::strncmp(plan.loghost, "tls://", 6) == 0 && !tls.verify;
    syslog_report(LOG_INFO, SYSLOG_TO_ALL,
                  unverified ? "syslog client at %I started; TLS verification is off: the server is not checked."
                             : "syslog client at %I started.",
                  syslog_state.local_addr);
    // The destination in use as given (a list's member), with its IPv4
    // address when it has one.
    const char *in_use = syslog_destinations_in_use()->text;
    if (syslog_state.dest_addr != 0)
        result = syslog_report(LOG_INFO, SYSLOG_TO_ALL, "Logging to host %s (%I)", in_use,
                               syslog_state.dest_addr);
    else
        result = syslog_report(LOG_INFO, SYSLOG_TO_ALL, "Logging to host %s", in_use);
    register_handlers_once();
    // The announcements emptied the text; a file that failed still says so,
    // unless they failed themselves, and then a switch.
    if (file_failure[0] != '\0' && syslog_last_error()[0] == '\0') {
        syslog_set_last_error("%s", file_failure);
        result = -1;
    } else if (switched[0] != '\0' && syslog_last_error()[0] == '\0') {
        syslog_set_last_error("%s", switched);
    }
    return result;
}

// The opening of openlog and of a message's first call; with the opening
// lock held.
int open_locked(const char *ident, int options, int facility, int bsd) {
    opening_plan plan;
    minisyslog_platform.lock();
    const bool open_now = take_settings(ident, options, facility, bsd, &plan);
    minisyslog_platform.unlock();
    if (!open_now)
        return 0;
    const int result = open_sinks(plan);
    std::free(plan.logfile);
    std::free(plan.loghost);
    // Opened from here on, whatever failed: nothing is retried until
    // closelog, but for the log file (file_sink.h).
    minisyslog_platform.lock();
    syslog_state.opened = 1;
    minisyslog_platform.unlock();
    return result;
}

}  // namespace

namespace {

bool log_is_open(void) {
    minisyslog_platform.lock();
    const bool opened = syslog_state.opened != 0;
    minisyslog_platform.unlock();
    return opened;
}

}  // namespace

int syslog_session_enter(int bsd) {
    int result = 0;
    for (;;) {
        session_lock.lock_shared();
        if (log_is_open())
            return result;
        session_lock.unlock_shared();
        session_lock.lock();
        // Another thread's first message may have opened it meanwhile.
        if (!log_is_open()) {
            minisyslog_platform.lock();
            const syslog_state_record state = syslog_state;
            minisyslog_platform.unlock();
            result = open_locked(state.ident, state.options | LOG_NDELAY, state.facility, bsd);
        }
        session_lock.unlock();
    }
}

void syslog_session_leave(void) { session_lock.unlock_shared(); }

int syslog_open(const char *ident, int options, int facility, int bsd) {
    const syslog_call_guard guard;
    if (!guard.entered())
        return -1;
    session_lock.lock();
    const int result = open_locked(ident, options, facility, bsd);
    session_lock.unlock();
    return result;
}

int openlog(const char *ident, int options, int facility) { return syslog_open(ident, options, facility, 0); }

int closelog(void) {
    const syslog_call_guard guard;
    if (!guard.entered())
        return -1;
    // What is queued goes out first, within the bound.
    syslog_delivery_stop();
    session_lock.lock();
    syslog_file_sink_close();
    syslog_close_destination();
    minisyslog_platform.lock();
    std::free(syslog_state.logfile_path);
    std::free(syslog_state.loghost);
    syslog_state.logfile_path = nullptr;
    syslog_state.loghost = nullptr;
    syslog_state.opened = 0;
    minisyslog_platform.unlock();
    session_lock.unlock();
    syslog_clear_last_error();
    return 0;
}

int syslog_check_loghost_opening(const char *name) {
    session_lock.lock();
    const int result = syslog_check_loghost(name);
    session_lock.unlock();
    return result;
}
