// The header of the daemon's message in each format (message.h puts the
// message together); any framing is the sender's.
#ifndef MINISYSLOG_CLIENT_HEADER_H
#define MINISYSLOG_CLIENT_HEADER_H

#include "format/clock.h"

// The longest header of any format (RFC 5424 with a host name of 255
// characters); a message buffer holds it and some body.
constexpr int SYSLOG_HEADER_MAX = 400;

// What a message's header is made of, taken while its line was composed.
struct syslog_header_input {
    int format;     // SYSLOG_FORMAT_...
    int priority;   // as completed with the default facility
    int facility;   // openlog's, for a facility no daemon reads
    const char *ident;
    int options;
    const printk_clock_reading *time;  // the reading the line's stamp came from
    int local = 0;  // the destination is a local socket: no host name in RFC 3164
    int bsd = 0;    // a BSD mode call: SYSLOG_FORMAT_BSD is the local daemon's form
};

// The composed log line and where its pieces begin.
struct syslog_line_layout {
    const char *line;
    int stamp_end;   // after "<pri>stamp "
    int body_start;  // after the ident, "[pid]" and ": "
    int text_start;  // after "MSGID STRUCTURED-DATA " when the message has them
    int length;      // the whole line, newline included
    bool text_cut;   // the line may hold less of the text than the format gave
    int newline_added = 0;  // the message had no line end of its own
};

struct syslog_text_span {
    const char *text;
    int length;
};

// The priority as a daemon can read it: the bits above 0x3FF (and a sign)
// cleared, then a facility beyond LOG_LOCAL7 replaced by `facility`; the
// level is kept.
int syslog_wire_priority(int priority, int facility);

// Writes the header into buf (at least SYSLOG_HEADER_MAX bytes, left
// unterminated) and returns its length: "<PRI>"; RFC 3164's up to and with
// the blank after HOSTNAME; RFC 5424's up to and with the blank after
// PROCID.
int syslog_write_header(char *buf, const syslog_header_input &in);

#endif
