// What the Linux files share beyond the service table's entries.
#ifndef MINISYSLOG_LINUX_SERVICES_H
#define MINISYSLOG_LINUX_SERVICES_H

#include "platform/os.h"

// For the socket files: the code last_socket_error gives next, and that
// code for the errno of a failed call.
void minisyslog_linux_set_socket_error(int code);
void minisyslog_linux_remember_socket_error(void);

#endif
