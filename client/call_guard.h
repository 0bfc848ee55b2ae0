// Marks the calling thread as inside one of the library's calls, for the
// length of the call. A call that finds the mark set was made from within
// another on the same thread, as by a signal handler that interrupted it:
// it refuses at once instead of waiting for a lock its own thread holds.
#ifndef MINISYSLOG_CLIENT_CALL_GUARD_H
#define MINISYSLOG_CLIENT_CALL_GUARD_H

class syslog_call_guard {
public:
    syslog_call_guard();
    ~syslog_call_guard();
    syslog_call_guard(const syslog_call_guard &) = delete;
    syslog_call_guard &operator=(const syslog_call_guard &) = delete;

    // False for a call made from within another: it sets the text "called
    // again from within a call (a signal handler?)" and does nothing else.
    bool entered() const { return entered_; }

private:
    bool entered_;
};

#endif
