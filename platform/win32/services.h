// What the Win32 files share: the service table's entries.
#ifndef MINISYSLOG_WIN32_SERVICES_H
#define MINISYSLOG_WIN32_SERVICES_H

#include "platform/os.h"

#endif
