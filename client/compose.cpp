#include "client/compose.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "client/client.h"
#include "format/c99.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace {

constexpr int LINE_SIZE = SYSLOG_LINE_SIZE;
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

}  // namespace

namespace {

// Each thread keeps the settings it last read, and reads them again only
// once a setter counted a change: a message takes no lock for them.
std::atomic<unsigned> settings_generation{1};
thread_local syslog_settings_view settings_seen;
thread_local unsigned generation_seen = 0;

}  // namespace

void syslog_settings_changed(void) { settings_generation.fetch_add(1, std::memory_order_release); }

syslog_settings_view syslog_read_settings(void) {
    if (settings_generation.load(std::memory_order_acquire) != generation_seen) {
        minisyslog_platform.lock();
        const syslog_state_record &state = syslog_state;
        settings_seen = {state.ident, state.options, state.facility,
                         state.mask,  state.format,  state.flush_level, state.level_mask};
        generation_seen = settings_generation.load(std::memory_order_relaxed);
        minisyslog_platform.unlock();
    }
    return settings_seen;
}

namespace {

// The line's head, ident, "[pid]" and ": "; the body goes after.
syslog_line_layout compose_head(char *line, int priority, const syslog_settings_view &settings,
                                const printk_clock_reading &now, syslog_text_span structured) {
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
    if (structured.text) {
        append_text(line, length, structured.text, static_cast<std::size_t>(structured.length));
        append_text(line, length, " ", 1);
    }
    // A cut tag carries no text: the message then ends where the line does.
    return {line, stamp_end, body_start, length, length, body_start < LINE_TEXT_LIMIT, 0};
}

syslog_line_layout end_line(char *line, syslog_line_layout layout) {
    int &length = layout.length;
    if (length == 0 || line[length - 1] != '\n') {
        line[length++] = '\n';
        line[length] = '\0';
        layout.newline_added = 1;
    }
    return layout;
}

}  // namespace

syslog_line_layout syslog_compose_line(char *line, int priority, const syslog_settings_view &settings,
                                       const printk_clock_reading &now,
                                       syslog_text_span structured, int caller_errno,
                                       const char *format, va_list args) {
    syslog_line_layout layout = compose_head(line, priority, settings, now, structured);
    // A %m in the body shows the caller's errno, not one left by the
    // composition so far.
    errno = caller_errno;
    if (layout.length < LINE_TEXT_LIMIT) {
        const int room = LINE_SIZE - 1 - layout.length;
        const int stored = printk_vsnprintf(line + layout.length, room, format, args);
        if (stored > 0)
            layout.length += stored;
        layout.text_cut = stored == room - 1;
    }
    return end_line(line, layout);
}

syslog_line_layout syslog_compose_bsd_line(char *line, int priority,
                                           const syslog_settings_view &settings,
                                           const printk_clock_reading &now, int caller_errno,
                                           const char *format, va_list args) {
    syslog_line_layout layout = compose_head(line, priority, settings, now, {nullptr, 0});
    // The line holds all that BSD mode sends.
    layout.text_cut = false;
    if (layout.length < SYSLOG_BSD_LINE_SIZE - 2) {
        const int stored = minisyslog_c99_vformat(line + layout.length,
                                                  SYSLOG_BSD_LINE_SIZE - 1 - layout.length, format,
                                                  caller_errno, args);
        if (stored > 0)
            layout.length += stored;
    }
    return end_line(line, layout);
}

syslog_line_layout syslog_compose_line_from_body(char *line, int priority,
                                                 const syslog_settings_view &settings,
                                                 const printk_clock_reading &now,
                                                 syslog_text_span structured, const char *body,
                                                 int body_length) {
    syslog_line_layout layout = compose_head(line, priority, settings, now, structured);
    // Cut where the engine would have cut it in the line.
    if (layout.length < LINE_TEXT_LIMIT) {
        const int room = LINE_SIZE - 2 - layout.length;
        const int kept = body_length < room ? body_length : room;
        std::memcpy(line + layout.length, body, static_cast<std::size_t>(kept));
        layout.length += kept;
        line[layout.length] = '\0';
        layout.text_cut = kept < body_length;
    }
    return end_line(line, layout);
}
