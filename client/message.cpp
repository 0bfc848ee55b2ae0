#include "client/message.h"

#include <cerrno>
#include <cstring>

#include "client/client.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace {

// The length of text without a UTF-8 character cut at its end.
int whole_characters(const char *text, int length) {
    int start = length;
    // A character has at most three bytes after its first.
    while (start > 0 && length - start < 3 &&
           (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return length;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    const int size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length - (start - 1) < size ? start - 1 : length;
}

// The body within room bytes at `at`: the line's text when the line holds
// it whole (or more of it than fits), else the format's anew.
int put_body(char *at, int room, const syslog_line_layout &line,
             const syslog_body_source &source) {
    const char *text = line.line + line.text_start;
    // The line always ends with its line end, which is not the body's.
    int length = line.length - 1 - line.text_start;
    if (line.text_cut && source.text) {
        text = source.text;
        length = source.length;
        if (length > 0 && text[length - 1] == '\n')
            --length;
    }
    if (!line.text_cut || length >= room || !source.format) {
        const int kept = length < room ? length : room;
        std::memcpy(at, text, static_cast<std::size_t>(kept));
        return kept < length ? whole_characters(at, kept) : kept;
    }
    errno = source.caller_errno;
    int stored = printk_vsnprintf(at, room + 1, source.format, *source.args);
    if (stored < 0)
        return 0;
    if (stored == room)
        return whole_characters(at, stored);
    // As the line: one line end of the text's own is not carried.
    if (stored > 0 && at[stored - 1] == '\n')
        --stored;
    return stored;
}

}  // namespace

int syslog_write_message(char *buf, int most, const syslog_header_input &header,
                         const syslog_line_layout &line, syslog_text_span structured,
                         const syslog_body_source &body) {
    const bool rfc5424 = header.format == SYSLOG_FORMAT_RFC5424;
    // The line end of the formats that carry one; BSD mode sends the
    // message as the caller wrote it, without the one the line added.
    const bool line_end = !rfc5424 && !(header.bsd && line.newline_added);
    const int reserved = line_end ? 1 : 0;
    int length = syslog_write_header(buf, header);
    if (!rfc5424) {
        const int tag = line.body_start - line.stamp_end;
        if (length + tag <= most)
            std::memcpy(buf + length, line.line + line.stamp_end, static_cast<std::size_t>(tag));
        length += tag;
    }
    // RFC 5424's nil values when there are none.
    if (!structured.text && rfc5424)
        structured = {"- -", 3};
    if (structured.text) {
        if (length + structured.length < most)
            std::memcpy(buf + length, structured.text, static_cast<std::size_t>(structured.length));
        length += structured.length;
        if (length < most)
            buf[length] = ' ';
        ++length;
    }
    if (length + reserved > most) {
        syslog_set_last_error("Message not sent: its header and structured data take %d bytes, "
                              "more than the %d of the largest message",
                              length + reserved, most);
        return -1;
    }
    length += put_body(buf + length, most - reserved - length, line, body);
    if (line_end)
        buf[length++] = '\n';
    return length;
}
