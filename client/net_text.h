// The text of the calling thread's last socket error.
#ifndef MINISYSLOG_CLIENT_NET_TEXT_H
#define MINISYSLOG_CLIENT_NET_TEXT_H

// In a buffer of the thread's own, without the system's line end.
char *syslog_net_error_text(void);

#endif
