// A message's way: the mask, the automatic opening, the composition, the
// sinks, the console. BSD mode's calls (bsd.cpp) take the same way with
// their own formats, ident, buffers and echo (dialect.h), and are
// delivered by their own thread whatever the delivery chosen: the queue
// carries the default mode's bodies.
#include <cerrno>
#include <cstdarg>

#include "client/call_guard.h"
#include "client/client.h"
#include "client/dialect.h"
#include "client/delivery.h"
#include "client/emit.h"
#include "client/message_size.h"
#include "client/transport.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

int syslog_dispatch(int bsd, int priority, syslog_text_span structured, const char *format,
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

    syslog_settings_view settings = syslog_read_settings();
    if (!syslog_level_passes(settings.level_mask, priority & 7))
        return 0;
    if (bsd)
        settings.ident = syslog_bsd_ident(settings.ident);
    if ((priority & 0x3F8) == 0)
        priority |= settings.facility;
    const printk_clock_reading now = printk_read_clock();
    const bool flush = (priority & 7) <= settings.flush_level;

    // Asynchronously the caller composes the body and queues it; the
    // opening, the line, the sinks and the console are the background's.
    // The body as long as the line or the transport's largest message
    // wants it, in the thread's own buffer: too large for a small stack.
    if (!bsd && syslog_delivery_is_async()) {
        thread_local char body[SYSLOG_MESSAGE_BUFFER_SIZE];
        const int most = syslog_max_message(syslog_transport_kind());
        const int size = most < SYSLOG_LINE_SIZE ? SYSLOG_LINE_SIZE : most + 1;
        errno = caller_errno;
        const int stored = printk_vsnprintf(body, size, format, args);
        return syslog_delivery_queue(priority, settings, now, structured, body,
                                     stored > 0 ? stored : 0, flush);
    }

    syslog_delivery_count_queued();
    int result = syslog_session_enter(bsd);
    // Room for either mode's line.
    char line[SYSLOG_BSD_LINE_SIZE];
    // The body once more for the daemon's message, where the line cut it
    // (BSD mode's line holds all it sends).
    va_list again;
    va_copy(again, args);
    syslog_message message{
        bsd ? syslog_compose_bsd_line(line, priority, settings, now, caller_errno, format, args)
            : syslog_compose_line(line, priority, settings, now, structured, caller_errno, format,
                                  args),
        {settings.format, priority, settings.facility, settings.ident, settings.options, &now},
        flush,
        true,
        structured,
        {nullptr, 0, bsd ? nullptr : format, &again, caller_errno}};
    message.header.bsd = bsd;
    if (syslog_emit(message, SYSLOG_TO_ALL) < 0)
        result = -1;
    va_end(again);
    syslog_session_leave();

    if (bsd && (settings.options & LOG_PERROR))
        syslog_bsd_echo(line, message.layout.stamp_end, message.layout.length);
    else
        syslog_echo_as_asked(settings.options, result, message.layout);
    return result;
}

int vsyslog(int priority, const char *format, va_list args) {
    return syslog_dispatch(0, priority, {nullptr, 0}, format, args);
}

int syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int result = syslog_dispatch(0, priority, {nullptr, 0}, format, args);
    va_end(args);
    return result;
}
