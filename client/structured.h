// A message's MSGID and STRUCTURED-DATA in RFC 5424's notation: the rules
// for their names, the escaping of parameter values, and their text, which
// each format carries (RFC 5424 in its header, the others and the log line
// before the body).
#ifndef MINISYSLOG_CLIENT_STRUCTURED_H
#define MINISYSLOG_CLIENT_STRUCTURED_H

#include "minisyslog/syslog.h"

// RFC 5424's bound for an SD-ID, a PARAM-NAME and a MSGID.
constexpr int SYSLOG_SD_NAME_MOST = 32;

// What a caller gave; msgid null for none, count 0 for no parameters.
struct syslog_structured_data {
    const char *msgid;
    const syslog_param *params;
    int count;
};

// Whether there is anything to carry: a message id or a parameter.
bool syslog_has_structured(const syslog_structured_data &data);

// 0 when every field keeps RFC 5424's rules; -1 with the reason in
// last_error ("Bad SD-ID `NAME': ..." and the like).
int syslog_check_structured(const syslog_structured_data &data);

// Writes "MSGID SD" (each "-" when absent; no blank after it) at `at`,
// storing at most `room` bytes, and returns the length of the whole text,
// which may be more than was stored. Parameters with the same SD-ID form
// one element, in the order their SD-IDs first come; values are escaped.
int syslog_put_structured(char *at, int room, const syslog_structured_data &data);

#endif
