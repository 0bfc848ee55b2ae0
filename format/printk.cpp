// The bounded format engine.
#include "minisyslog/printk.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format/render.h"
#include "format/text_copy.h"
#include "format/texts.h"
#include "platform/platform.h"

namespace {

constexpr int scratch_size = 32;

#if defined(_MSC_VER)
#define MINISYSLOG_ALWAYS_INLINE __forceinline
#else
#define MINISYSLOG_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

enum prefix_kind { no_prefix, minus_sign, hex_prefix };

// Copies a block of any length. Pieces of a message are mostly a few
// characters long, for which a call of memcpy costs more than the copy:
// up to 32 bytes are moved as two overlapping fixed-size blocks, which the
// compiler inlines. Nothing is read or written outside the n bytes.
inline void copy_bytes(char *to, const char *from, std::size_t n) {
    if (n > 32) {
        std::memcpy(to, from, n);
    } else if (n >= 16) {
        char head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + n - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + n - 16, tail, 16);
    } else if (n >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

inline void store_block(printk_output &out, const char *text, int length) {
    if (length > out.room)
        length = out.room;
    if (length <= 0)
        return;
    copy_bytes(out.pos, text, static_cast<std::size_t>(length));
    out.pos += length;
    out.room -= length;
}

// Pad characters on the left of the whole text; they give way first when
// the field does not fit, since the width is measured against the room.
inline void store_field(printk_output &out, const char *text, int length, int width, char pad) {
    if (width > 0) {
        if (width > out.room)
            width = out.room;
        if (width > length) {
            const int count = width - length;
            std::memset(out.pos, pad, static_cast<std::size_t>(count));
            out.pos += count;
            out.room -= count;
        }
    }
    store_block(out, text, length);
}

// Length of a text, measured in full for a width or a precision.
// Short texts are measured in line; longer ones by the C library.
inline std::size_t text_length(const char *text) {
    std::size_t n = 0;
    while (n < 8) {
        if (text[n] == '\0')
            return n;
        ++n;
    }
    return n + std::strlen(text + n);
}

// A text conversion: the precision, when above 0, limits the length.
inline void store_text(printk_output &out, const char *text, std::size_t full, int width,
                       int precision, char pad) {
    int length = full > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(full);
    if (precision > 0 && precision < length)
        length = precision;
    store_field(out, text, length, width, pad);
}

// Without a width or a precision a text only needs copying, and its length
// is found as it is copied. A text cut by the room is not read past the cut.
// (Looking at a text's first characters in line here first costs a long
// text more than it saves a short one.)
inline void store_whole_text(printk_output &out, const char *text) {
    const std::size_t copied =
        printk_copy_text(out.pos, text, static_cast<std::size_t>(out.room));
    out.pos += copied;
    out.room -= static_cast<int>(copied);
}

inline void store_text(printk_output &out, const char *text, int width, int precision, char pad) {
    if (width > 0 || precision > 0)
        store_text(out, text, text_length(text), width, precision, pad);
    else
        store_whole_text(out, text);
}

// "00" to "99": decimal numbers are built two digits per division.
struct digit_pairs_table {
    char pairs[200];
    constexpr digit_pairs_table() : pairs() {
        for (int i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr digit_pairs_table digit_pairs{};

// The digits of a value, least significant first, written backward from
// `end`; returns the first digit. Only the value's own digits: a precision
// adds its leading zeros afterwards. The base is a constant, so that the
// division compiles to shifts or a multiplication.
template <unsigned Base, typename Value>
char *value_digits(char *end, Value value, bool upper) {
    char *first = end;
    if (Base == 10) {
        while (value >= 100) {
            const unsigned pair = static_cast<unsigned>(value % 100) * 2;
            value /= 100;
            first -= 2;
            first[0] = digit_pairs.pairs[pair];
            first[1] = digit_pairs.pairs[pair + 1];
        }
        if (value >= 10) {
            first -= 2;
            first[0] = digit_pairs.pairs[value * 2];
            first[1] = digit_pairs.pairs[value * 2 + 1];
        } else {
            *--first = static_cast<char>('0' + value);
        }
        return first;
    }
    const char *const letters = printk_digit_table;
    do {
        char digit = letters[value % Base];
        if (Base == 16 && upper && digit >= 'a')
            digit = static_cast<char>(digit - 'a' + 'A');
        *--first = digit;
        value /= Base;
    } while (value != 0);
    return first;
}

// Takes and returns the output by value, like every call the engine makes
// that is not inlined: an output whose address is taken lives on the stack.
template <typename Value>
printk_output store_number(printk_output out, Value value, unsigned base, prefix_kind prefix,
                           bool upper, int width, int precision, char pad) {
    char scratch[scratch_size];
    char *const end = scratch + scratch_size - 1;
    *end = '\0';
    const int limit = scratch_size - 1 - (prefix == minus_sign ? 1 : prefix == hex_prefix ? 2 : 0);
    char *first;
    switch (base) {
    case 8:
        first = value_digits<8>(end, value, upper);
        break;
    case 16:
        first = value_digits<16>(end, value, upper);
        break;
    default:
        first = value_digits<10>(end, value, upper);
        break;
    }
    // A positive precision is the least number of digits, reached with
    // leading zeros; the digits never exceed the scratch area's places.
    // (A value has at most 22 digits of its own, fewer than any limit.)
    if (precision > limit)
        precision = limit;
    while (end - first < precision)
        *--first = '0';
    if (prefix == minus_sign) {
        *--first = '-';
    } else if (prefix == hex_prefix) {
        *--first = 'x';
        *--first = '0';
    }
    store_field(out, first, static_cast<int>(end - first), width, pad);
    return out;
}

// Reads a run of decimal digits; a value past INT_MAX stays at INT_MAX.
// The bound is compared rather than divided, so that no register holds the
// divisor's reciprocal through the whole engine.
inline int read_count(const char *&p) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        const int digit = *p - '0';
        value = value > INT_MAX / 10 || (value == INT_MAX / 10 && digit > INT_MAX % 10)
                    ? INT_MAX
                    : value * 10 + digit;
        ++p;
    }
    return value;
}

// The next '%' of the format, or its end. glibc finds either in one
// vectorised pass; elsewhere the search takes two.
inline const char *next_directive(const char *f) {
#if defined(__GLIBC__)
    return strchrnul(f, '%');
#else
    const char *percent = std::strchr(f, '%');
    return percent ? percent : f + std::strlen(f);
#endif
}

// Ordinary text from f up to the next '%' or the format's end, copied as
// one block as far as the room allows; returns where the scan stopped. The
// scan goes on past a cut copy, so that the directive is still carried out.
// The runs between directives are often a character or two and are
// scanned in line; a longer one is left to the C library's vectorised
// search.
inline const char *store_ordinary(printk_output &out, const char *f) {
    std::size_t run = 0;
    while (run < 4 && f[run] != '%' && f[run] != '\0')
        ++run;
    if (run == 4)
        run = static_cast<std::size_t>(next_directive(f + run) - f);
    store_block(out, f, run > static_cast<std::size_t>(out.room) ? out.room : static_cast<int>(run));
    return f + run;
}

// The engine's body, inlined into both entry points: printk_snprintf then
// works on its own argument list rather than handing it to another call.
MINISYSLOG_ALWAYS_INLINE int format_into(char *buf, int size, const char *format,
                                         va_list args) {
    if (size < 1 || buf == nullptr || format == nullptr)
        return -1;
    printk_output out{buf, size - 1};
    const char *f = format;

    while (out.room > 0) {
        const char *const percent = store_ordinary(out, f);
        if (*percent == '\0')
            break;

        const char *d = percent + 1;
        char pad = ' ';
        if (*d == '0') {
            pad = '0';
            ++d;
        }
        int width = 0;
        if (*d == '*') {
            width = va_arg(args, int);
            ++d;
        } else {
            width = read_count(d);
        }
        int precision = 0;
        if (*d == '.') {
            ++d;
            if (*d == '*') {
                precision = va_arg(args, int);
                ++d;
            } else {
                precision = read_count(d);
            }
        }

        const char conversion = *d;
        f = d + 1;
        switch (conversion) {
        case 'd': {
            const int value = va_arg(args, int);
            const unsigned magnitude =
                value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
            out = store_number(out, magnitude, 10, value < 0 ? minus_sign : no_prefix, false,
                               width, precision, pad);
            break;
        }
        case 'u':
            out = store_number(out, va_arg(args, unsigned), 10, no_prefix, false, width,
                               precision, pad);
            break;
        case 'o':
            out = store_number(out, va_arg(args, unsigned), 8, no_prefix, false, width,
                               precision, pad);
            break;
        case 'x':
            out = store_number(out, va_arg(args, unsigned), 16, no_prefix, false, width,
                               precision, pad);
            break;
        case 'X':
            out = store_number(out, va_arg(args, unsigned), 16, no_prefix, true, width,
                               precision, pad);
            break;
        case 'p':
            out = store_number(out, reinterpret_cast<std::uintptr_t>(va_arg(args, void *)), 16,
                               hex_prefix, true, width, precision, pad);
            break;
        case 'c': {
            char scratch[scratch_size];
            scratch[0] = static_cast<char>(va_arg(args, int) & 0xFF);
            scratch[1] = '\0';
            // Its length is known: one character, or none for the character 0.
            store_text(out, scratch, scratch[0] != '\0', width, precision, pad);
            break;
        }
        case 's': {
            const char *text = va_arg(args, const char *);
            store_text(out, text ? text : "(null)", width, precision, pad);
            break;
        }
        case 'I': {
            const std::uint32_t address = va_arg(args, unsigned);
            store_text(out, minisyslog_platform.address_text(address), width, precision, pad);
            break;
        }
        case 'm':
            store_text(out, printk_error_text(static_cast<std::uint32_t>(errno), 0), width,
                       precision, pad);
            break;
        case 'M':
            store_text(out, printk_error_text(minisyslog_platform.last_system_error(), 1), width, precision,
                       pad);
            break;
        case 'S':
            store_text(out, printk_code_text(va_arg(args, int)), width, precision, pad);
            break;
        case 't':
            store_text(out, printk_timestamp(), width, precision, pad);
            break;
        case 'v':
        case 'q':
            out = printk_render(out, va_arg(args, const char *), pad == '0', precision,
                                conversion == 'q');
            break;
        default:
            // Echo: one '%'; any character but '%' is then read again as
            // ordinary text (at the format's end, the format ends).
            if (out.room > 0) {
                *out.pos++ = '%';
                --out.room;
            }
            if (conversion != '%')
                f = d;
            break;
        }
    }

    *out.pos = '\0';
    return static_cast<int>(out.pos - buf);
}

}  // namespace

extern "C" int printk_vsnprintf(char *buf, int size, const char *format, va_list args) {
    return format_into(buf, size, format, args);
}

extern "C" int printk_snprintf(char *buf, int size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int stored = format_into(buf, size, format, args);
    va_end(args);
    return stored;
}
