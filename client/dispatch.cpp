// Message dispatch: one line per message to the log file, the daemon and the
// console.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "client/dialect.h"
#include "client/header.h"
#include "client/loghost.h"
#include "client/transport.h"
#include "format/c99.h"
#include "format/clock.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace {

constexpr int LINE_SIZE = 2048;
constexpr int MESSAGE_SIZE = 2048;
static_assert(MESSAGE_SIZE > SYSLOG_HEADER_MAX, "the message buffer holds any header");
// The text before the newline stays below this, so that the newline and the
// NUL always fit.
constexpr int LINE_TEXT_LIMIT = LINE_SIZE - 2;
// BSD mode's buffers: a message of SYSLOG_BSD_MESSAGE_LIMIT bytes whole, and
// a line with room for it after the line's head.
constexpr int BSD_LINE_SIZE = SYSLOG_BSD_MESSAGE_LIMIT + 64;
constexpr int BSD_MESSAGE_SIZE = SYSLOG_BSD_MESSAGE_LIMIT + 1;

// The bounds of one call's buffers.
struct buffer_bounds {
    int line_size;
    int line_text_limit;
    int message_size;
};
constexpr buffer_bounds DEFAULT_BOUNDS{LINE_SIZE, LINE_TEXT_LIMIT, MESSAGE_SIZE};
constexpr buffer_bounds BSD_BOUNDS{BSD_LINE_SIZE, BSD_LINE_SIZE - 2, BSD_MESSAGE_SIZE};

// Appends one bounded piece at the end of the line and moves the end on.
void append_piece(char *line, int &length, const char *format, ...) {
    // The pieces are heads, far below either limit.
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

message_settings read_settings(int bsd, int level, bool &passes) {
    minisyslog_platform.lock();
    const syslog_state_record &state = syslog_state;
    const message_settings settings{bsd ? syslog_bsd_ident(state.ident) : state.ident,
                                    state.options, state.facility, state.mask, state.format};
    passes = syslog_level_passes(level);
    minisyslog_platform.unlock();
    return settings;
}

// Composes the line without the lock; returns where its pieces are.
syslog_line_layout compose_line(char *line, int bsd, int priority,
                                const message_settings &settings,
                                const printk_clock_reading &now, int caller_errno,
                                const char *format, va_list args) {
    const buffer_bounds &bounds = bsd ? BSD_BOUNDS : DEFAULT_BOUNDS;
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

    // A %m in the body shows the caller's errno, not one left by the
    // composition so far.
    errno = caller_errno;
    if (length < bounds.line_text_limit) {
        const int room = bounds.line_size - 1 - length;
        const int stored =
            bsd ? minisyslog_c99_vformat(line + length, room, format, caller_errno, args)
                : printk_vsnprintf(line + length, room, format, args);
        if (stored > 0)
            length += stored;
    }
    int newline_added = 0;
    if (length == 0 || line[length - 1] != '\n') {
        line[length++] = '\n';
        line[length] = '\0';
        newline_added = 1;
    }
    return {line, stamp_end, body_start, length, newline_added};
}

// Under the lock: the automatic opening, then the file. Returns the result
// so far; filed says what the file did with the line.
int open_and_write_file(int bsd, const char *line, int length, int level,
                        file_sink_result &filed) {
    syslog_state_record &state = syslog_state;
    int result = 0;
    if (!state.opened)
        result = syslog_open_locked(state.ident, state.options | LOG_NDELAY, state.facility, bsd);
    // A BSD mode line longer than the file's buffer is cut there.
    char cut[FILE_SINK_BUFFER_SIZE];
    if (length > FILE_SINK_BUFFER_SIZE) {
        std::memcpy(cut, line, FILE_SINK_BUFFER_SIZE - 1);
        cut[FILE_SINK_BUFFER_SIZE - 1] = '\n';
        line = cut;
        length = FILE_SINK_BUFFER_SIZE;
    }
    filed = syslog_file_sink_write(line, length, level);
    if (filed == file_sink_result::failed)
        result = -1;
    return result;
}

// Without the lock: the daemon's sink; true when it took the message. A
// failure is reported and sets result to -1. The body is the line's, known
// with its length, and copied as a block rather than formatted again.
bool send_message(const syslog_socket_use &use, const syslog_header_input &header,
                  const syslog_line_layout &layout, int &result) {
    const int message_size = header.bsd ? BSD_MESSAGE_SIZE : MESSAGE_SIZE;
    char message[BSD_MESSAGE_SIZE];
    int length = syslog_write_header(message, header);
    syslog_text_span body = syslog_message_body(header.format, layout);
    // BSD mode sends the message as the caller wrote it, without the line
    // end that the log line added.
    if (header.bsd && layout.newline_added && header.format != SYSLOG_FORMAT_RFC5424)
        --body.length;
    if (body.length > message_size - 1 - length)
        body.length = message_size - 1 - length;
    std::memcpy(message + length, body.text, static_cast<std::size_t>(body.length));
    length += body.length;
    const int sent = syslog_transport_send(use, message, length);
    if (sent < 0)
        result = -1;
    return sent > 0;
}

}  // namespace

// Two short holds of the lock: one for the settings, one for the opening,
// the file and taking the socket. The line is composed and sent outside it
// (but for a stream's frame, which the transport sends under a third).
int syslog_dispatch(int bsd, int priority, const char *format, va_list args) {
    const int caller_errno = errno;
    syslog_clear_last_error();
    if (!format) {
        syslog_set_last_error("No format: nothing logged");
        return -1;
    }

    bool passes = false;
    const message_settings settings = read_settings(bsd, priority & 7, passes);
    if (!passes)
        return 0;
    if ((priority & 0x3F8) == 0)
        priority |= settings.facility;

    // This call's own buffers: the dispatch re-enters itself through the
    // automatic opening and the report of a failed send.
    // A copy: nested calls read the clock again.
    const printk_clock_reading now = printk_read_clock();
    char line[BSD_LINE_SIZE];
    const syslog_line_layout layout =
        compose_line(line, bsd, priority, settings, now, caller_errno, format, args);

    minisyslog_platform.lock();
    file_sink_result filed;
    int result = open_and_write_file(bsd, line, layout.length, priority & 7, filed);
    syslog_socket_use use;
    if (syslog_transport_take(&use) < 0)
        result = -1;
    const int options = syslog_state.options;
    minisyslog_platform.unlock();

    bool sent = false;
    if (use.sock != PLATFORM_INVALID_SOCKET) {
        const syslog_header_input header{settings.format, priority,    settings.facility,
                                         settings.ident,  settings.options, &now,
                                         use.transport == SYSLOG_LOCAL, bsd};
        sent = send_message(use, header, layout, result);
    }
    // No silent loss: a message that no sink took says so.
    if (filed != file_sink_result::taken && !sent)
        result = -1;

    if (bsd && (options & LOG_PERROR)) {
        syslog_bsd_echo(line + layout.stamp_end, layout.length - layout.stamp_end);
    } else if ((options & LOG_PERROR) || ((options & LOG_CONS) && result == -1)) {
        const char *echo = std::strchr(line, '>');
        std::fputs(echo ? echo + 1 : line, stdout);
    }
    return result;
}

int vsyslog(int priority, const char *format, va_list args) {
    return syslog_dispatch(0, priority, format, args);
}

int syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int result = syslog_dispatch(0, priority, format, args);
    va_end(args);
    return result;
}
