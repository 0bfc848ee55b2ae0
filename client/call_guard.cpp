#include "client/call_guard.h"

#include "client/last_error.h"

namespace {

// Plain and of the thread's own: a signal handler reads what the thread it
// interrupted wrote.
thread_local volatile bool in_call = false;

}  // namespace

syslog_call_guard::syslog_call_guard() : entered_(!in_call) {
    if (entered_)
        in_call = true;
    else
        syslog_set_last_error("called again from within a call (a signal handler?)");
}

syslog_call_guard::~syslog_call_guard() {
    if (entered_)
        in_call = false;
}
