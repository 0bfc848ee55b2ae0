// What the Linux files share beyond the service table's entries.
#ifndef MINISYSLOG_LINUX_SERVICES_H
#define MINISYSLOG_LINUX_SERVICES_H

#include "platform/os.h"

// For the socket files: the code last_socket_error gives next, and that
// code for the errno of a failed call.
void minisyslog_linux_set_socket_error(int code);
void minisyslog_linux_remember_socket_error(void);

// Waits for poll events on a socket until timeout_ms after start (a
// clock_ms reading). 1: they came; 0: the time ran out; -1: poll failed,
// with the reason remembered.
int minisyslog_linux_wait_for(int fd, short events, std::int64_t start, int timeout_ms);

#endif
