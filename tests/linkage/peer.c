/* Built against the system's <syslog.h>, as any other library in a program
 * is: its calls must reach the C library's syslog(3), never minisyslog's. */
#include "peer.h"

#include <stdarg.h>
#include <stddef.h>
#include <syslog.h>

static void peer_vlog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

void peer_log(void) {
    openlog("peer", LOG_PID, LOG_USER);
    setlogmask(LOG_UPTO(LOG_DEBUG));
    /* Formats that minisyslog's engine does not know: through it, %lu would
     * be echoed and %s would then take the number as a pointer. */
    syslog(LOG_ERR, "read %lu bytes from %s", 123456789UL, "device");
    syslog(LOG_WARNING, "size %zu ratio %.2f of %s", (size_t)42, 3.14159, "disk");
    peer_vlog(LOG_NOTICE, "took %.2f s for %lu items", 0.5, 7UL);
    closelog();
}
