#include "client/visible_line.h"

#include <cstdint>
#include <cstring>

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

// Eight bytes a step: every line is looked at, and almost none has one.
// A byte below n sets its high bit in (x - n) & ~x, and only then (n at
// most 0x80; a borrow reaches a higher byte only from a byte that has one).
bool syslog_has_control(const char *text, int length) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text + i, sizeof x);
        const std::uint64_t deletes = x ^ (ones * 0x7F);
        if ((((x - ones * 0x20) & ~x) | ((deletes - ones) & ~deletes)) & highs)
            return true;
    }
    for (; i < length; ++i)
        if (is_control(static_cast<unsigned char>(text[i])))
            return true;
    return false;
}

int syslog_put_visible(char *out, int room, const char *text, int length) {
    int stored = 0;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!is_control(c)) {
            if (stored == room)
                break;
            out[stored++] = static_cast<char>(c);
            continue;
        }
        if (room - stored < 4)
            break;
        out[stored++] = '#';
        out[stored++] = static_cast<char>('0' + (c >> 6));
        out[stored++] = static_cast<char>('0' + ((c >> 3) & 7));
        out[stored++] = static_cast<char>('0' + (c & 7));
    }
    return stored;
}

syslog_text_span syslog_visible_line(const syslog_line_layout &layout, char *visible, int size) {
    const int end = layout.length - 1;  // before the line end
    const char *tail = layout.line + layout.stamp_end;
    if (!syslog_has_control(tail, end - layout.stamp_end))
        return {layout.line, layout.length};
    std::memcpy(visible, layout.line, static_cast<std::size_t>(layout.stamp_end));
    int length = layout.stamp_end;
    // The newline and the NUL always fit, as in the composed line.
    length += syslog_put_visible(visible + length, size - 2 - length, tail, end - layout.stamp_end);
    visible[length++] = '\n';
    visible[length] = '\0';
    return {visible, length};
}
