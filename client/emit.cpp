#include "client/emit.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/delivery.h"
#include "client/client.h"
#include "client/destination_list.h"
#include "client/dialect.h"
#include "client/file_sink.h"
#include "client/last_error.h"
#include "client/loghost.h"
#include "client/message_size.h"
#include "client/transport.h"
#include "client/visible_line.h"
#include "minisyslog/syslog.h"

namespace {

static_assert(SYSLOG_MESSAGE_MOST >= SYSLOG_BSD_MESSAGE_LIMIT, "a message buffer holds BSD mode's");

int vreport(int priority, int sinks, const char *format, va_list args) {
    // Each report's result is its own, as for a message's call.
    syslog_clear_last_error();
    const syslog_settings_view settings = syslog_read_settings();
    if (!syslog_level_passes(settings.level_mask, priority & 7))
        return 0;
    if ((priority & 0x3F8) == 0)
        priority |= settings.facility;
    const printk_clock_reading now = printk_read_clock();
    char line[SYSLOG_LINE_SIZE];
    const int caller_errno = errno;
    va_list again;
    va_copy(again, args);
    const syslog_message message{
        syslog_compose_line(line, priority, settings, now, {nullptr, 0}, caller_errno, format, args),
        {settings.format, priority, settings.facility, settings.ident, settings.options, &now},
        (priority & 7) <= settings.flush_level,
        false,
        {nullptr, 0},
        {nullptr, 0, format, &again, caller_errno}};
    const int result = syslog_emit(message, sinks);
    va_end(again);
    syslog_echo_as_asked(settings.options, result, message.layout);
    return result;
}

// The daemon's message within its transport's size (BSD mode's own bound
// for its calls). Under the session lock, which an opening takes alone.
int build_message(char *message, const syslog_message &in) {
    syslog_header_input header = in.header;
    header.local = syslog_transport_kind() == SYSLOG_LOCAL;
    const int most =
        in.header.bsd ? SYSLOG_BSD_MESSAGE_LIMIT : syslog_max_message(syslog_transport_kind());
    return syslog_write_message(message, most, header, in.layout, in.structured, in.body);
}

// The destination's part. -1: failed (reported to the file and the
// console, and in last_error); 0: nothing to send to, or dropped with
// nothing to report (why, in dropped); 1: sent. A list's switch on the way
// is reported, and its text stays in last_error when nothing failed.
int send_to_destination(const syslog_message &in, char dropped[SYSLOG_TRANSPORT_TEXT_SIZE]) {
    char switched[SYSLOG_TRANSPORT_TEXT_SIZE];
    if (syslog_destinations_try_preferred(switched))
        syslog_report(LOG_NOTICE, SYSLOG_TO_ALL, "%s", switched);
    syslog_reconnection reconnection;
    int connected = syslog_transport_reconnect(&reconnection);
    if (reconnection.made)
        syslog_report(LOG_WARNING, SYSLOG_TO_ALL, "Connected again to host %s; messages not sent: %u",
                      reconnection.host, reconnection.unsent);
    char report[SYSLOG_TRANSPORT_TEXT_SIZE];
    if (connected < 0 &&
        syslog_destinations_fail_over(syslog_destinations_serial(), syslog_last_error(), report)) {
        connected = 0;
        syslog_report(LOG_WARNING, SYSLOG_TO_ALL, "%s", report);
        std::memcpy(switched, report, SYSLOG_TRANSPORT_TEXT_SIZE);
    }
    // With a list the message is counted once, where it went in the end.
    const bool list = syslog_destinations_count() > 1;
    // The thread's own, too large for a small stack. Nothing is logged
    // between its writing and its sending, so no report overwrites it: a
    // switch's report goes before the message is written again.
    thread_local char message[SYSLOG_MESSAGE_BUFFER_SIZE];
    char failure[SYSLOG_TRANSPORT_TEXT_SIZE];
    int sent = -1;
    for (int tries = 0; tries < SYSLOG_DESTINATIONS_MOST; ++tries) {
        const unsigned serial = syslog_destinations_serial();
        // Each destination's own largest message.
        const int length = build_message(message, in);
        if (length < 0) {
            // Not sent, and counted so.
            if (in.counted)
                syslog_transport_count_lost(1);
            return -1;
        }
        sent = syslog_transport_send(message, length, in.counted && !list, failure);
        // A list's member without a socket, lost by another thread's send,
        // failed as well; a switch meanwhile sends the message again.
        const bool failed = sent < 0 || (list && sent == 0 &&
                                         (syslog_transport_socket() == PLATFORM_INVALID_SOCKET ||
                                          syslog_destinations_serial() != serial));
        if (!failed || !syslog_destinations_fail_over(serial, failure, report))
            break;
        if (report[0] != '\0') {
            syslog_report(LOG_WARNING, SYSLOG_TO_ALL, "%s", report);
            std::memcpy(switched, report, SYSLOG_TRANSPORT_TEXT_SIZE);
        }
    }
    if (list && in.counted) {
        if (sent == 1)
            syslog_transport_count_sent();
        else
            syslog_transport_count_lost(1);
    }
    if (sent == 0)
        std::memcpy(dropped, failure, SYSLOG_TRANSPORT_TEXT_SIZE);
    if (sent < 0) {
        // To the file and the console only: the socket is lost now.
        syslog_report(LOG_ERR, SYSLOG_TO_FILE, "%s", failure);
        syslog_set_last_error("%s", failure);
        return -1;
    }
    if (connected < 0)
        return -1;
    if (switched[0] != '\0')
        syslog_set_last_error("%s", switched);
    return sent;
}

}  // namespace

int syslog_emit(const syslog_message &message, int sinks) {
    file_sink_result filed = file_sink_result::no_file;
    if (sinks & SYSLOG_TO_FILE) {
        // A BSD mode line longer than the file's buffer is cut there.
        char visible[SYSLOG_BSD_LINE_SIZE];
        const syslog_text_span shown = syslog_visible_line(message.layout, visible, sizeof visible);
        const char *line = shown.text;
        int length = shown.length;
        char cut[FILE_SINK_BUFFER_SIZE];
        if (length > FILE_SINK_BUFFER_SIZE) {
            std::memcpy(cut, line, FILE_SINK_BUFFER_SIZE - 1);
            cut[FILE_SINK_BUFFER_SIZE - 1] = '\n';
            line = cut;
            length = FILE_SINK_BUFFER_SIZE;
        }
        filed = syslog_file_sink_write(line, length, message.flush, message.counted);
    }
    if (filed == file_sink_result::buffered)
        syslog_delivery_file_holds_lines();
    char file_failure[SYSLOG_LAST_ERROR_SIZE] = "";
    if (filed == file_sink_result::failed)
        std::strcpy(file_failure, syslog_last_error());

    int sent = 0;
    char dropped[SYSLOG_TRANSPORT_TEXT_SIZE] = "";
    if (sinks & SYSLOG_TO_DESTINATION)
        sent = send_to_destination(message, dropped);
    if (sent < 0)
        return -1;
    if (filed == file_sink_result::failed) {
        syslog_set_last_error("%s", file_failure);
        return -1;
    }
    // No silent loss: a message that no sink took says so.
    if (filed == file_sink_result::no_file && sent == 0) {
        if (dropped[0] != '\0')
            syslog_set_last_error("%s", dropped);
        else if (syslog_last_error()[0] == '\0')
            syslog_set_last_error("Nothing logged: no log file is open and no destination took the message");
        return -1;
    }
    return 0;
}

int syslog_report(int priority, int sinks, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vreport(priority, sinks, format, args);
    va_end(args);
    return result;
}

void syslog_echo_as_asked(int options, int result, const syslog_line_layout &layout) {
    if (!(options & LOG_PERROR) && !((options & LOG_CONS) && result == -1))
        return;
    char visible[SYSLOG_BSD_LINE_SIZE];
    const syslog_text_span line = syslog_visible_line(layout, visible, sizeof visible);
    const char *echo = std::strchr(line.text, '>');
    std::fputs(echo ? echo + 1 : line.text, stdout);
}
