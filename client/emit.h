// The one way down: a composed message to the sinks, for the callers'
// messages and for the client's own reports alike. Nothing here calls back
// into syslog(), and no lock is held on the way.
#ifndef MINISYSLOG_CLIENT_EMIT_H
#define MINISYSLOG_CLIENT_EMIT_H

#include "client/compose.h"
#include "client/message.h"

// Which sinks a message goes to.
enum syslog_sink_set { SYSLOG_TO_FILE = 1, SYSLOG_TO_DESTINATION = 2, SYSLOG_TO_ALL = 3 };

struct syslog_message {
    syslog_line_layout layout;  // the log line and its pieces
    syslog_header_input header; // what the daemon's header is made of
    bool flush;                 // at the flush level: written and sent before the call returns
    bool counted;               // a caller's message, which the stats count (not a report)
    syslog_text_span structured;  // "MSGID STRUCTURED-DATA", or a null text
    syslog_body_source body;    // the body again, where the line cut it
    // The asynchronous delivery's: the message may wait, queued, for a
    // connection to the destination.
    bool may_wait = false;
};

// What syslog_emit gives for a message that may wait when no connection
// takes it now: the file's part is done, the destination's is to be tried
// again.
constexpr int SYSLOG_EMIT_LATER = 1;

// Hands the message to the sinks. 0: taken; -1: a sink failed or none took
// it, with the reason in last_error; SYSLOG_EMIT_LATER as above.
int syslog_emit(const syslog_message &message, int sinks);

// The client's own report (an announcement, a failed send, a connection
// made again), composed with the settings as they are now, to the sinks
// named, and echoed to the console as the options ask. 0 or -1 as above.
int syslog_report(int priority, int sinks, const char *format, ...);

// The console's echo of a composed line, as the options ask: every line
// with LOG_PERROR, one whose sinks failed (result -1) with LOG_CONS. What
// follows its priority, with its control characters escaped as in the file.
void syslog_echo_as_asked(int options, int result, const syslog_line_layout &layout);

#endif
