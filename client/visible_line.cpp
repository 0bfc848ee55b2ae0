#include "client/visible_line.h"

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool syslog_has_control(const char *text, int length) {
    for (int i = 0; i < length; ++i)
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
