// C99's printf formats, for the BSD-compatible entry points. Each directive
// is read here, its argument taken with the type the directive names, and
// then formatted alone by the C runtime's C99 snprintf: the runtime keeps
// every conversion's exact text, while %m and %n stay syslog's and the
// arguments are never read by a directive that does not take them.
#include "format/c99.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "platform/platform.h"

namespace {

// '%', five flags, two counts, '.', two length letters, the conversion, NUL.
constexpr int SINGLE_DIRECTIVE_SIZE = 40;
// A width or precision beyond any message: the same visible text, without
// the runtime counting out millions of characters that are cut anyway.
constexpr int COUNT_LIMIT = 65536;

enum length_modifier { NO_LENGTH, HH, H, L, LL, J, Z, T, LONG_DOUBLE };

// The text formatted so far, bounded by the caller's buffer.
class bounded_output {
public:
    bounded_output(char *buf, int size) : buf_(buf), size_(size) { buf_[0] = '\0'; }

    void text(const char *text, std::size_t length) {
        const std::size_t room = static_cast<std::size_t>(size_ - 1 - length_);
        if (length > room)
            length = room;
        std::memcpy(buf_ + length_, text, length);
        length_ += static_cast<int>(length);
        buf_[length_] = '\0';
    }

    template <class T>
    void value(const char *single, T value) {
        if (length_ >= size_ - 1)
            return;
        const int wanted = c99_snprintf(buf_ + length_, static_cast<std::size_t>(size_ - length_),
                                        single, value);
        if (wanted > 0)
            length_ += wanted < size_ - 1 - length_ ? wanted : size_ - 1 - length_;
        buf_[length_] = '\0';
    }

    int length() const { return length_; }

private:
    static int c99_snprintf(char *buf, std::size_t size, const char *single, ...) {
        va_list args;
        va_start(args, single);
        const int wanted = minisyslog_platform.c99_vsnprintf(buf, size, single, args);
        va_end(args);
        return wanted;
    }

    char *buf_;
    int size_;
    int length_ = 0;
};

// One directive as read, and the single directive the runtime is to see: each
// flag once, a '*' replaced by the count it took.
struct directive {
    char single[SINGLE_DIRECTIVE_SIZE];
    int modifier = NO_LENGTH;
    char conversion = '\0';
    const char *end = nullptr;  // just after the conversion
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int read_digits(const char *&at) {
    long value = 0;
    while (is_digit(*at)) {
        if (value < COUNT_LIMIT)
            value = value * 10 + (*at - '0');
        ++at;
    }
    return value < COUNT_LIMIT ? static_cast<int>(value) : COUNT_LIMIT;
}

int put_count(char *at, int count) {
    char digits[12];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count > 0);
    for (int k = 0; k < length; ++k)
        at[k] = digits[length - 1 - k];
    return length;
}

int read_modifier(const char *&at) {
    switch (*at) {
    case 'h':
        ++at;
        if (*at == 'h') {
            ++at;
            return HH;
        }
        return H;
    case 'l':
        ++at;
        if (*at == 'l') {
            ++at;
            return LL;
        }
        return L;
    case 'j': ++at; return J;
    case 'z': ++at; return Z;
    case 't': ++at; return T;
    case 'L': ++at; return LONG_DOUBLE;
    default: return NO_LENGTH;
    }
}

constexpr const char *modifier_text[] = {"", "hh", "h", "l", "ll", "j", "z", "t", "L"};

// Reads the directive at `percent`, taking the arguments of its '*'s. False
// when its conversion is none of C99's (and %m): it is then copied as text.
bool read_directive(const char *percent, va_list *args, directive &d) {
    const char *at = percent + 1;
    bool left = false, plus = false, blank = false, alternate = false, zero = false;
    for (;; ++at) {
        if (*at == '-') left = true;
        else if (*at == '+') plus = true;
        else if (*at == ' ') blank = true;
        else if (*at == '#') alternate = true;
        else if (*at == '0') zero = true;
        else break;
    }
    int width = -1;
    if (*at == '*') {
        ++at;
        const int taken = va_arg(*args, int);
        // A negative width is the '-' flag and the width.
        if (taken < 0)
            left = true;
        width = taken < 0 ? (taken < -COUNT_LIMIT ? COUNT_LIMIT : -taken)
                          : (taken > COUNT_LIMIT ? COUNT_LIMIT : taken);
    } else if (is_digit(*at)) {
        width = read_digits(at);
    }
    int precision = -1;
    if (*at == '.') {
        ++at;
        if (*at == '*') {
            ++at;
            const int taken = va_arg(*args, int);
            // A negative precision is as if there were none.
            precision = taken < 0 ? -1 : taken > COUNT_LIMIT ? COUNT_LIMIT : taken;
        } else {
            precision = read_digits(at);
        }
    }
    d.modifier = read_modifier(at);
    d.conversion = *at;
    if (d.conversion == '\0' || !std::strchr("diouxXcspeEfFgGaAnm%", d.conversion))
        return false;
    d.end = at + 1;

    char *single = d.single;
    *single++ = '%';
    if (left) *single++ = '-';
    if (plus) *single++ = '+';
    if (blank) *single++ = ' ';
    if (alternate) *single++ = '#';
    if (zero) *single++ = '0';
    if (width >= 0)
        single += put_count(single, width);
    if (precision >= 0) {
        *single++ = '.';
        single += put_count(single, precision);
    }
    // %m is a text to the runtime, which never sees a modifier on it.
    if (d.conversion == 'm') {
        *single++ = 's';
    } else {
        for (const char *m = modifier_text[d.modifier]; *m; ++m)
            *single++ = *m;
        *single++ = d.conversion;
    }
    *single = '\0';
    return true;
}

using signed_size = std::make_signed_t<std::size_t>;
// What a wint_t is passed as: itself, or int where it is narrower (Win32).
using passed_wint = decltype(+std::wint_t{});
using unsigned_ptrdiff = std::make_unsigned_t<std::ptrdiff_t>;

void put_signed(bounded_output &out, const directive &d, va_list *args) {
    switch (d.modifier) {
    case L: out.value(d.single, va_arg(*args, long)); break;
    case LL: case LONG_DOUBLE: out.value(d.single, va_arg(*args, long long)); break;
    case J: out.value(d.single, va_arg(*args, std::intmax_t)); break;
    case Z: out.value(d.single, va_arg(*args, signed_size)); break;
    case T: out.value(d.single, va_arg(*args, std::ptrdiff_t)); break;
    default: out.value(d.single, va_arg(*args, int)); break;  // hh and h are promoted
    }
}

void put_unsigned(bounded_output &out, const directive &d, va_list *args) {
    switch (d.modifier) {
    case L: out.value(d.single, va_arg(*args, unsigned long)); break;
    case LL: case LONG_DOUBLE: out.value(d.single, va_arg(*args, unsigned long long)); break;
    case J: out.value(d.single, va_arg(*args, std::uintmax_t)); break;
    case Z: out.value(d.single, va_arg(*args, std::size_t)); break;
    case T: out.value(d.single, va_arg(*args, unsigned_ptrdiff)); break;
    default: out.value(d.single, va_arg(*args, unsigned)); break;
    }
}

void put_converted(bounded_output &out, const directive &d, int errno_value, va_list *args) {
    switch (d.conversion) {
    case 'd': case 'i':
        put_signed(out, d, args);
        break;
    case 'o': case 'u': case 'x': case 'X':
        put_unsigned(out, d, args);
        break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (d.modifier == LONG_DOUBLE)
            out.value(d.single, va_arg(*args, long double));
        else
            out.value(d.single, va_arg(*args, double));
        break;
    case 'c':
        if (d.modifier == L)
            out.value(d.single, static_cast<std::wint_t>(va_arg(*args, passed_wint)));
        else
            out.value(d.single, va_arg(*args, int));
        break;
    case 's':
        if (d.modifier == L)
            out.value(d.single, va_arg(*args, const wchar_t *));
        else
            out.value(d.single, va_arg(*args, const char *));
        break;
    case 'p':
        out.value(d.single, va_arg(*args, void *));
        break;
    case 'n':
        // The pointer is taken so that the arguments after it stay in
        // place; a log message never writes into the caller's memory.
        (void)va_arg(*args, void *);
        break;
    case 'm':
        out.value(d.single, static_cast<const char *>(std::strerror(errno_value)));
        break;
    default:  // '%', whatever its flags
        out.text("%", 1);
        break;
    }
}

}  // namespace

int minisyslog_c99_vformat(char *buf, int size, const char *format, int errno_value,
                           va_list args) {
    bounded_output out(buf, size);
    va_list rest;
    va_copy(rest, args);
    const char *at = format;
    while (*at) {
        const char *percent = std::strchr(at, '%');
        if (!percent) {
            out.text(at, std::strlen(at));
            break;
        }
        out.text(at, static_cast<std::size_t>(percent - at));
        directive d;
        if (read_directive(percent, &rest, d)) {
            put_converted(out, d, errno_value, &rest);
            at = d.end;
        } else {
            // Not a directive: its '%' is text, and so is what follows.
            out.text("%", 1);
            at = percent + 1;
        }
    }
    va_end(rest);
    return out.length();
}
