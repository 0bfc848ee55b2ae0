// %v (caret notation) and %q (backslash escapes) renderings of raw bytes.
#include "format/render.h"

#include <cstring>

namespace {

inline bool visible_plain(unsigned char b) { return (b >= 32 && b <= 126) || b == 9; }

inline bool quoted_plain(unsigned char b) {
    return ((b >= 32 && b <= 126) || b >= 160) && b != '"' && b != '\\';
}

// The rendering of one byte that is not stored as itself; returns its length.
int visible_piece(unsigned char b, char piece[4]) {
    int n = 0;
    if (b >= 128) {
        piece[n++] = 'M';
        piece[n++] = '-';
        b = static_cast<unsigned char>(b - 128);
    }
    if (visible_plain(b)) {
        piece[n++] = static_cast<char>(b);
    } else {
        piece[n++] = '^';
        piece[n++] = static_cast<char>(b ^ 64);
    }
    return n;
}

int quoted_piece(unsigned char b, char piece[4]) {
    piece[0] = '\\';
    if (b == '"' || b == '\\') {
        piece[1] = static_cast<char>(b);
        return 2;
    }
    switch (b) {
    case 8:
        piece[1] = 'b';
        return 2;
    case 9:
        piece[1] = 't';
        return 2;
    case 10:
        piece[1] = 'n';
        return 2;
    case 12:
        piece[1] = 'f';
        return 2;
    default:
        piece[1] = 'x';
        piece[2] = printk_digit_table[b >> 4];
        piece[3] = printk_digit_table[b & 15];
        return 4;
    }
}

// Stores up to length characters, as many as the room allows: a rendering
// that meets the end of the room is cut in its middle.
inline void store_cut(printk_output &out, const void *text, std::size_t length) {
    if (length > static_cast<std::size_t>(out.room))
        length = static_cast<std::size_t>(out.room);
    std::memcpy(out.pos, text, length);
    out.pos += length;
    out.room -= static_cast<int>(length);
}

}  // namespace

void printk_render(printk_output &out, const char *source, bool zero_flag, int precision,
                   bool quoted) {
    if (!source) {
        source = "(null)";
        zero_flag = false;  // never read past the replacement text
    }
    std::size_t count;
    if (zero_flag && precision > 0) {
        // An exact byte count: NUL bytes are rendered like any control byte.
        count = static_cast<std::size_t>(precision);
    } else {
        count = std::strlen(source);
        if (precision > 0 && static_cast<std::size_t>(precision) < count)
            count = static_cast<std::size_t>(precision);
    }

    const unsigned char *p = reinterpret_cast<const unsigned char *>(source);
    const unsigned char *const end = p + count;
    while (p < end && out.room > 0) {
        const unsigned char *run = p;
        if (quoted) {
            while (run < end && quoted_plain(*run))
                ++run;
        } else {
            while (run < end && visible_plain(*run))
                ++run;
        }
        if (run != p) {
            store_cut(out, p, static_cast<std::size_t>(run - p));
            p = run;
            continue;
        }
        char piece[4];
        const int length = quoted ? quoted_piece(*p, piece) : visible_piece(*p, piece);
        store_cut(out, piece, static_cast<std::size_t>(length));
        ++p;
    }
}
