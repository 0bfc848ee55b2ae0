#include "client/emit.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/delivery.h"
#include "client/client.h"
#include "client/dialect.h"
#include "client/file_sink.h"
#include "client/last_error.h"
#include "client/transport.h"
#include "minisyslog/syslog.h"

namespace {

constexpr int MESSAGE_SIZE = 2048;
static_assert(MESSAGE_SIZE > SYSLOG_HEADER_MAX, "the message buffer holds any header");
// BSD mode's: a message of SYSLOG_BSD_MESSAGE_LIMIT bytes whole.
constexpr int BSD_MESSAGE_SIZE = SYSLOG_BSD_MESSAGE_LIMIT + 1;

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
    syslog_message message{syslog_compose_line(line, priority, settings, now, errno, format, args),
                           {settings.format, priority, settings.facility, settings.ident,
                            settings.options, &now},
                           (priority & 7) <= settings.flush_level, false};
    const int result = syslog_emit(message, sinks);
    if ((settings.options & LOG_PERROR) || ((settings.options & LOG_CONS) && result == -1))
        syslog_echo(message.layout);
    return result;
}

// The daemon's message: its header, then the part of the line the format
// carries, as a block.
int build_datagram(char *message, const syslog_message &in) {
    const int message_size = in.header.bsd ? BSD_MESSAGE_SIZE : MESSAGE_SIZE;
    // Under the session lock, which an opening takes alone.
    syslog_header_input header = in.header;
    header.local = syslog_state.dest_local;
    int length = syslog_write_header(message, header);
    syslog_text_span body = syslog_message_body(in.header.format, in.layout);
    // BSD mode sends the message as the caller wrote it, without the line
    // end that the log line added (RFC 5424's body has none).
    if (in.header.bsd && in.layout.newline_added && in.header.format != SYSLOG_FORMAT_RFC5424)
        --body.length;
    if (body.length > message_size - 1 - length)
        body.length = message_size - 1 - length;
    std::memcpy(message + length, body.text, static_cast<std::size_t>(body.length));
    return length + body.length;
}

// The destination's part. -1: failed (reported to the file and the
// console, and in last_error); 0: nothing to send to, or dropped with
// nothing to report (why, in dropped); 1: sent.
int send_to_destination(const syslog_message &in, char dropped[SYSLOG_TRANSPORT_TEXT_SIZE]) {
    syslog_reconnection reconnection;
    const int connected = syslog_transport_reconnect(&reconnection);
    if (reconnection.made)
        syslog_report(LOG_WARNING, SYSLOG_TO_ALL, "Connected again to host %s; messages not sent: %u",
                      reconnection.host, reconnection.unsent);
    char message[BSD_MESSAGE_SIZE];
    const int length = build_datagram(message, in);
    char failure[SYSLOG_TRANSPORT_TEXT_SIZE];
    const int sent = syslog_transport_send(message, length, in.counted, failure);
    if (sent == 0)
        std::memcpy(dropped, failure, SYSLOG_TRANSPORT_TEXT_SIZE);
    if (sent < 0) {
        // To the file and the console only: the socket is lost now.
        syslog_report(LOG_ERR, SYSLOG_TO_FILE, "%s", failure);
        syslog_set_last_error("%s", failure);
        return -1;
    }
    return connected < 0 ? -1 : sent;
}

}  // namespace

int syslog_emit(const syslog_message &message, int sinks) {
    file_sink_result filed = file_sink_result::no_file;
    if (sinks & SYSLOG_TO_FILE) {
        // A BSD mode line longer than the file's buffer is cut there.
        const char *line = message.layout.line;
        int length = message.layout.length;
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

void syslog_echo(const syslog_line_layout &layout) {
    const char *echo = std::strchr(layout.line, '>');
    std::fputs(echo ? echo + 1 : layout.line, stdout);
}
