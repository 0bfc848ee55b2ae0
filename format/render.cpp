// %v (caret notation) and %q (backslash escapes) renderings of raw bytes.
#include "format/render.h"

#include <cstring>

namespace {

// The rendering of every byte value, made once at compile time: its length
// (1 to 4) and its characters. A byte then costs a look-up and a short copy
// instead of a chain of tests and a call of memcpy.
struct piece {
    unsigned char length = 0;
    char text[4] = {};
};

struct rendering_table {
    piece visible[256];
    piece quoted[256];

    static constexpr void add(piece &p, int c) { p.text[p.length++] = static_cast<char>(c); }

    constexpr rendering_table() : visible(), quoted() {
        for (int byte = 0; byte < 256; ++byte) {
            piece &v = visible[byte];
            int b = byte;
            if (b >= 128) {
                add(v, 'M');
                add(v, '-');
                b -= 128;
            }
            if ((b >= 32 && b <= 126) || b == 9) {
                add(v, b);
            } else {
                add(v, '^');
                add(v, b ^ 64);
            }

            piece &q = quoted[byte];
            if (byte == '"' || byte == '\\') {
                add(q, '\\');
                add(q, byte);
            } else if ((byte >= 32 && byte <= 126) || byte >= 160) {
                add(q, byte);
            } else {
                add(q, '\\');
                switch (byte) {
                case 8: add(q, 'b'); break;
                case 9: add(q, 't'); break;
                case 10: add(q, 'n'); break;
                case 12: add(q, 'f'); break;
                default:
                    add(q, 'x');
                    add(q, printk_digit_table[byte >> 4]);
                    add(q, printk_digit_table[byte & 15]);
                }
            }
        }
    }
};

constexpr rendering_table renderings{};

}  // namespace

printk_output printk_render(printk_output out, const char *source, bool zero_flag, int precision,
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

    const piece *const table = quoted ? renderings.quoted : renderings.visible;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(source);
    const unsigned char *const end = p + count;
    char *to = out.pos;
    int room = out.room;
    // While a whole rendering of the longest kind fits, no piece is cut.
    // Each length has a branch of its own, so that the write position moves
    // on by a constant (and the next byte need not wait for the look-up).
    while (p < end && room >= 4) {
        const piece &r = table[*p++];
        switch (r.length) {
        case 1:
            to[0] = r.text[0];
            to += 1;
            room -= 1;
            break;
        case 2:
            to[0] = r.text[0];
            to[1] = r.text[1];
            to += 2;
            room -= 2;
            break;
        case 3:
            to[0] = r.text[0];
            to[1] = r.text[1];
            to[2] = r.text[2];
            to += 3;
            room -= 3;
            break;
        default:
            std::memcpy(to, r.text, 4);
            to += 4;
            room -= 4;
            break;
        }
    }
    // The last few characters of the room: a rendering that meets its end
    // is cut in its middle.
    while (p < end && room > 0) {
        const piece &r = table[*p++];
        for (int i = 0; i < r.length && room > 0; ++i, --room)
            *to++ = r.text[i];
    }
    return printk_output{to, room};
}
