// The largest message each kind of network sink sends
// (syslog_set_max_message). The log file's line has a bound of its own.
#ifndef MINISYSLOG_CLIENT_MESSAGE_SIZE_H
#define MINISYSLOG_CLIENT_MESSAGE_SIZE_H

// The largest that any kind allows: a message buffer holds it whole.
constexpr int SYSLOG_MESSAGE_MOST = 65536;

// The largest message of a syslog_transport_kind, in bytes as sent (a
// stream's frame adds its length in front).
int syslog_max_message(int transport);

#endif
