// A message's way: the mask, the automatic opening, the composition, the
// sinks, the console.
#include <cerrno>
#include <cstdarg>

#include "client/call_guard.h"
#include "client/client.h"
#include "client/dispatch.h"
#include "client/emit.h"
#include "minisyslog/syslog.h"

int syslog_dispatch(int priority, const syslog_structured_data *structured, const char *format,
                    va_list args) {
    const int caller_errno = errno;
    const syslog_call_guard guard;
    if (!guard.entered())
        return -1;
    syslog_clear_last_error();
    if (!format) {
        syslog_set_last_error("No format: nothing logged");
        return -1;
    }

    const syslog_settings_view settings = syslog_read_settings();
    if ((priority & 7) > (settings.mask & 7))
        return 0;
    int result = syslog_session_enter();
    if ((priority & 0x3F8) == 0)
        priority |= settings.facility;

    const printk_clock_reading now = printk_read_clock();
    char line[SYSLOG_LINE_SIZE];
    // The body once more for the daemon's message, where the line cut it.
    va_list again;
    va_copy(again, args);
    const syslog_message message{
        syslog_compose_line(line, priority, settings, now, structured, caller_errno, format, args),
        {settings.format, priority, settings.facility, settings.ident, settings.options, &now},
        (priority & 7) <= settings.flush_level,
        structured,
        {format, &again, caller_errno}};
    if (syslog_emit(message, SYSLOG_TO_ALL) < 0)
        result = -1;
    va_end(again);
    syslog_session_leave();

    if ((settings.options & LOG_PERROR) || ((settings.options & LOG_CONS) && result == -1))
        syslog_echo(message.layout);
    return result;
}

int vsyslog(int priority, const char *format, va_list args) {
    return syslog_dispatch(priority, nullptr, format, args);
}

int syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vsyslog(priority, format, args);
    va_end(args);
    return result;
}
