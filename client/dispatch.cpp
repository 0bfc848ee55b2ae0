// Message dispatch: one line per message to the log file, the daemon and the
// console.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "client/dispatch.h"
#include "client/header.h"
#include "client/message.h"
#include "client/transport.h"
#include "client/visible_line.h"
#include "format/clock.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace {

constexpr int LINE_SIZE = 2048;
// The text before the newline stays below this, so that the newline and the
// NUL always fit.
constexpr int LINE_TEXT_LIMIT = LINE_SIZE - 2;

// Appends one bounded piece at the end of the line and moves the end on.
void append_piece(char *line, int &length, const char *format, ...) {
    if (length >= LINE_TEXT_LIMIT)
        return;
    va_list args;
    va_start(args, format);
    const int stored = printk_vsnprintf(line + length, LINE_TEXT_LIMIT + 1 - length, format, args);
    va_end(args);
    if (stored > 0)
        length += stored;
}

// Appends a text of known length, cut where the line's text must end.
void append_text(char *line, int &length, const char *text, std::size_t text_length) {
    const std::size_t room = static_cast<std::size_t>(LINE_TEXT_LIMIT - length);
    if (text_length > room)
        text_length = room;
    std::memcpy(line + length, text, text_length);
    length += static_cast<int>(text_length);
    line[length] = '\0';
}

// The line's head, "<pri>stamp ", the priority padded to three places as
// "%3d" pads it, written in place: through the engine the head would cost
// more than the body. A priority outside 0 to 999 (a caller's odd value)
// goes through the engine, which gives it the same text.
void put_line_head(char *line, int &length, int priority, const char *stamp) {
    if (priority < 0 || priority > 999) {
        append_piece(line, length, "<%3d>%s ", priority, stamp);
        return;
    }
    const int digits = priority >= 100 ? 3 : priority >= 10 ? 2 : 1;
    line[0] = '<';
    line[1] = line[2] = ' ';
    printk_put_digits(line + 4 - digits, priority, digits);
    line[4] = '>';
    const int stamp_length = static_cast<int>(std::strlen(stamp));
    std::memcpy(line + 5, stamp, static_cast<std::size_t>(stamp_length));
    length = 5 + stamp_length;
    line[length++] = ' ';
    line[length] = '\0';
}

// "[pid]" in place, as "[%d]" writes it; through the engine where the line
// is about to be cut.
void append_process_id(char *line, int &length, int id) {
    constexpr int MOST = 12;  // '[', ten digits, ']'
    if (id < 0 || LINE_TEXT_LIMIT - length < MOST) {
        append_piece(line, length, "[%d]", id);
        return;
    }
    line[length++] = '[';
    length += printk_put_decimal(line + length, id);
    line[length++] = ']';
    line[length] = '\0';
}

// What the composition takes from the client's state, read under the lock.
struct message_settings {
    const char *ident;
    int options;
    int facility;
    int mask;
    int format;
};

message_settings read_settings(void) {
    minisyslog_platform.lock();
    const syslog_state_record &state = syslog_state;
    const message_settings settings{state.ident, state.options, state.facility, state.mask,
                                    state.format};
    minisyslog_platform.unlock();
    return settings;
}

// Composes the line without the lock; returns where its pieces are.
syslog_line_layout compose_line(char *line, int priority, const message_settings &settings,
                                const printk_clock_reading &now,
                                const syslog_structured_data *structured, int caller_errno,
                                const char *format, va_list args) {
    int length = 0;
    line[0] = '\0';
    put_line_head(line, length, priority, now.stamp);
    const int stamp_end = length;
    // Copied as it is, never read as a format.
    if (settings.ident)
        append_text(line, length, settings.ident, std::strlen(settings.ident));
    if (settings.options & LOG_PID)
        append_process_id(line, length, minisyslog_platform.process_id());
    if (settings.ident)
        append_text(line, length, ": ", 2);
    const int body_start = length;
    if (structured && syslog_has_structured(*structured)) {
        const int whole = syslog_put_structured(line + length, LINE_TEXT_LIMIT - length, *structured);
        length = whole < LINE_TEXT_LIMIT - length ? length + whole : LINE_TEXT_LIMIT;
        append_text(line, length, " ", 1);
    }
    const int text_start = length;

    // A %m in the body shows the caller's errno, not one left by the
    // composition so far.
    errno = caller_errno;
    // A cut tag carries no text: the message then ends where the line does.
    bool text_cut = body_start < LINE_TEXT_LIMIT;
    if (length < LINE_TEXT_LIMIT) {
        const int room = LINE_SIZE - 1 - length;
        const int stored = printk_vsnprintf(line + length, room, format, args);
        if (stored > 0)
            length += stored;
        text_cut = stored == room - 1;
    }
    if (length == 0 || line[length - 1] != '\n') {
        line[length++] = '\n';
        line[length] = '\0';
    }
    return {line, stamp_end, body_start, text_start, length, text_cut};
}

// The line as the file and the console get it: its control characters
// escaped in `visible` when it has any, else the line itself.
syslog_text_span visible_line(const syslog_line_layout &layout, char *visible) {
    const int end = layout.length - 1;  // before the line end
    const char *tail = layout.line + layout.stamp_end;
    if (!syslog_has_control(tail, end - layout.stamp_end))
        return {layout.line, layout.length};
    std::memcpy(visible, layout.line, static_cast<std::size_t>(layout.stamp_end));
    int length = layout.stamp_end;
    length += syslog_put_visible(visible + length, LINE_TEXT_LIMIT - length, tail,
                                 end - layout.stamp_end);
    visible[length++] = '\n';
    visible[length] = '\0';
    return {visible, length};
}

// Under the lock: the automatic opening, then the file. Returns the result
// so far; filed says what the file did with the line.
int open_and_write_file(const char *line, int length, int level, file_sink_result &filed) {
    syslog_state_record &state = syslog_state;
    int result = 0;
    if (!state.opened)
        result = openlog(state.ident, state.options | LOG_NDELAY, state.facility);
    filed = syslog_file_sink_write(line, length, level);
    if (filed == file_sink_result::failed)
        result = -1;
    return result;
}

// Without the lock: the daemon's sink; true when it took the message. A
// failure is reported and sets result to -1. The body is the line's, known
// with its length, and copied as a block; formatted again only where the
// line cut it and the message has room for more.
bool send_message(const syslog_socket_use &use, const syslog_header_input &header,
                  const syslog_line_layout &layout, const syslog_structured_data *structured,
                  const syslog_body_source &body, int &result) {
    // The thread's own, too large for a small stack. Nothing logs between
    // its writing and its sending, so a nested call cannot overwrite it.
    thread_local char message[SYSLOG_MESSAGE_BUFFER_SIZE];
    const int length = syslog_write_message(message, syslog_max_message(use.transport), header,
                                            layout, structured, body);
    if (length < 0) {
        syslog_socket_give();
        result = -1;
        return false;
    }
    const int sent = syslog_transport_send(use, message, length);
    if (sent < 0)
        result = -1;
    return sent > 0;
}

}  // namespace

// Two short holds of the lock: one for the settings, one for the opening,
// the file and taking the socket. The line is composed and sent outside it
// (but for a stream's frame, which the transport sends under a third).
int syslog_dispatch(int priority, const syslog_structured_data *structured, const char *format,
                    va_list args) {
    const int caller_errno = errno;
    syslog_clear_last_error();
    if (!format) {
        syslog_set_last_error("No format: nothing logged");
        return -1;
    }

    const message_settings settings = read_settings();
    if ((priority & 7) > (settings.mask & 7))
        return 0;
    if ((priority & 0x3F8) == 0)
        priority |= settings.facility;

    // This call's own buffers: the dispatch re-enters itself through the
    // automatic opening and the report of a failed send.
    // A copy: nested calls read the clock again.
    const printk_clock_reading now = printk_read_clock();
    char line[LINE_SIZE];
    va_list again;
    va_copy(again, args);
    const syslog_line_layout layout =
        compose_line(line, priority, settings, now, structured, caller_errno, format, args);
    char visible[LINE_SIZE];
    const syslog_text_span shown = visible_line(layout, visible);

    minisyslog_platform.lock();
    file_sink_result filed;
    int result = open_and_write_file(shown.text, shown.length, priority & 7, filed);
    syslog_socket_use use;
    if (syslog_transport_take(&use) < 0)
        result = -1;
    const int options = syslog_state.options;
    minisyslog_platform.unlock();

    bool sent = false;
    if (use.sock != PLATFORM_INVALID_SOCKET) {
        const syslog_header_input header{settings.format, priority,    settings.facility,
                                         settings.ident,  settings.options, &now};
        sent = send_message(use, header, layout, structured, {format, &again, caller_errno},
                            result);
    }
    va_end(again);
    // No silent loss: a message that no sink took says so.
    if (filed != file_sink_result::taken && !sent)
        result = -1;

    if ((options & LOG_PERROR) || ((options & LOG_CONS) && result == -1)) {
        const char *echo = std::strchr(shown.text, '>');
        std::fputs(echo ? echo + 1 : shown.text, stdout);
    }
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
