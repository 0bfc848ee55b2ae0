// What the Win32 files share: the service table's entries and the wait.
#ifndef MINISYSLOG_WIN32_SERVICES_H
#define MINISYSLOG_WIN32_SERVICES_H

#include "platform/os.h"

// Waits until a socket can be read (for_writing 0) or written, or has
// failed, until timeout_ms after start (a GetTickCount reading). 1: it
// can; 0: the time ran out; -1: select failed.
int minisyslog_win32_wait(platform_socket sock, int for_writing, unsigned long start, int timeout_ms);

#endif
