// minisyslog: syslog with the format checked against its arguments at
// compile time, for C++ callers.
//
//   MINISYSLOG_LOG(LOG_INFO, "disk %s is %d%% full", name, percent);  // C++17 on
//   minisyslog::log(LOG_INFO, "disk %s is %d%% full", name, percent); // C++20, consteval
//
// and in the default mode with a MSGID and STRUCTURED-DATA
// (syslog_structured's arguments before the format):
//   MINISYSLOG_LOG_STRUCTURED(LOG_INFO, "DISK", params, 2, "%d%% full", percent);
//   minisyslog::log_structured(LOG_INFO, "DISK", params, 2, "%d%% full", percent);
//
// Both return what syslog returns (in BSD mode, whose syslog returns
// nothing: 0, or -1 when syslog_last_error tells a failure). The format
// must be a string literal (or another constant text). It takes printf's
// directives as C99 has them, with every length modifier and flag, in both
// modes; the default mode adds the engine's own (printk.h). Each directive
// must meet an argument of its type:
//   %d %i               a signed integer of the directive's length: int
//                       (char, short and bool are promoted to it) without a
//                       modifier, long for l, long long for ll, intmax_t
//                       for j, the signed size_t for z, ptrdiff_t for t
//   %u %o %x %X         the unsigned integer of that length (size_t for z)
//   %c and each '*'     an int
//   %e %f %g %a         a double (or float), with L a long double
//   (and E F G A)
//   %s                  a text: a pointer to char, signed char or unsigned
//                       char, a std::string or a std::string_view
//   %p                  a pointer
//   %m %%               nothing
// and in the default mode only, the engine's:
//   %I                  an unsigned 32-bit value, the address in network order
//   %S                  an int
//   %v %q               a text
//   %M %t               nothing
// A format with too few or too many arguments, with an argument of another
// type, with %n, or with a directive that neither printf nor the engine has
// (%5%, a lone '%' at the end) does not compile; the message names the
// directive and the reason: the type
// minisyslog::detail::format_error<REASON, ARGUMENT, 'DIRECTIVE'...> for
// the macro, the object minisyslog::checked_format{FORMAT, REASON,
// 'DIRECTIVE'...} for the function. C callers of syslog get the compiler's
// own -Wformat in BSD mode, and no check in the default mode.
//
// The call formats the message itself, one directive at a time (each of
// printf's through the C runtime's snprintf, each of the engine's through
// printk_snprintf), into a buffer on the stack as long as the mode's line,
// and logs it with syslog(priority, "%s", message) (syslog_structured's
// likewise).
#ifndef MINISYSLOG_SYSLOG_HPP
#define MINISYSLOG_SYSLOG_HPP

// One error below C++17 rather than many from what follows (MSVC states its
// standard in _MSVC_LANG).
#if (defined(_MSVC_LANG) && _MSVC_LANG < 201703L) || \
    (!defined(_MSVC_LANG) && (!defined(__cplusplus) || __cplusplus < 201703L))
#error "minisyslog/syslog.hpp needs C++17 or later (-std=c++17, /std:c++17); C and older C++ include minisyslog/syslog.h and call syslog"
#include "minisyslog/syslog.h"
#else

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace minisyslog {
namespace detail {

#ifdef MINISYSLOG_BSD
constexpr bool bsd_mode = true;
constexpr int message_size = 8192 + 1;
#else
constexpr bool bsd_mode = false;
constexpr int message_size = 2048;
#endif

// What an argument is, as the variadic call would pass it.
enum arg_kind : int {
    kind_other,
    kind_integer,
    kind_double,
    kind_long_double,
    kind_text,     // a char pointer, a std::string or a std::string_view
    kind_pointer,  // any other object pointer, or nullptr
};

struct arg_info {
    int kind = kind_other;
    int rank = 0;            // integers: 1 int, 2 long, 3 long long, as promoted
    bool is_signed = false;  // integers, as promoted
    bool is_pointer = false; // a char pointer is a text and a pointer
    bool narrow_unsigned = false;  // an unsigned char or short, promoted to int
};

template <class T>
constexpr bool is_char_type() {
    return std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
           std::is_same_v<T, unsigned char>;
}

// 1, 2 or 3 for the unsigned type U of an integer's promoted type.
template <class U>
constexpr int rank_of() {
    return std::is_same_v<U, unsigned long long> ? 3 : std::is_same_v<U, unsigned long> ? 2 : 1;
}

template <class T>
constexpr arg_info info_of() {
    using P = std::remove_cv_t<std::remove_reference_t<std::decay_t<T>>>;
    arg_info info;
    if constexpr (std::is_null_pointer_v<P>) {
        info.kind = kind_pointer;
        info.is_pointer = true;
    } else if constexpr (std::is_pointer_v<P>) {
        using E = std::remove_cv_t<std::remove_pointer_t<P>>;
        if constexpr (!std::is_function_v<E>) {
            info.is_pointer = true;
            info.kind = is_char_type<E>() ? kind_text : kind_pointer;
        }
    } else if constexpr (std::is_same_v<P, std::string> || std::is_same_v<P, std::string_view>) {
        info.kind = kind_text;
    } else if constexpr (std::is_integral_v<P> ||
                         (std::is_enum_v<P> && std::is_convertible_v<P, long long>)) {
        using Promoted = decltype(+std::declval<P>());
        info.kind = kind_integer;
        info.is_signed = std::is_signed_v<Promoted>;
        info.rank = rank_of<std::make_unsigned_t<Promoted>>();
        info.narrow_unsigned = std::is_unsigned_v<P> && sizeof(P) < sizeof(int);
    } else if constexpr (std::is_same_v<P, float> || std::is_same_v<P, double>) {
        info.kind = kind_double;
    } else if constexpr (std::is_same_v<P, long double>) {
        info.kind = kind_long_double;
    }
    return info;
}

// Why a format does not fit its arguments; none when it does. The names are
// what the macro's compile error shows.
enum reason_code : int {
    none,
    the_engine_echoes_this_directive,
    this_is_no_directive_of_printf,
    too_few_arguments_this_directive_has_none,
    too_many_arguments_this_argument_has_no_directive,
    this_directive_takes_an_int,
    this_directive_takes_an_unsigned_int,
    this_directive_takes_a_signed_integer_of_its_length,
    this_directive_takes_an_unsigned_integer_of_its_length,
    this_directive_takes_a_double,
    this_directive_takes_a_long_double,
    this_directive_takes_a_32_bit_address_in_network_order,
    this_directive_takes_a_pointer,
    this_directive_takes_a_text,
    the_star_of_this_directive_takes_an_int,
    this_directive_would_write_through_a_pointer,
};

// The first misfit of a format: its reason, the directive (format[start],
// length characters) and the argument's number, counted from 1.
struct misfit {
    reason_code reason;
    int start;
    int length;
    int argument;
};

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Length modifiers: their rank among the integers (0: none, -1: L).
enum modifier_code : int { mod_none, mod_hh, mod_h, mod_l, mod_ll, mod_j, mod_z, mod_t, mod_L };

constexpr int read_modifier(const char *format, int &at) {
    switch (format[at]) {
    case 'h':
        ++at;
        if (format[at] == 'h') {
            ++at;
            return mod_hh;
        }
        return mod_h;
    case 'l':
        ++at;
        if (format[at] == 'l') {
            ++at;
            return mod_ll;
        }
        return mod_l;
    case 'j': ++at; return mod_j;
    case 'z': ++at; return mod_z;
    case 't': ++at; return mod_t;
    case 'L': ++at; return mod_L;
    default: return mod_none;
    }
}

// The rank an integer of a modifier's length has here.
constexpr int rank_of_modifier(int modifier) {
    switch (modifier) {
    case mod_l: return 2;
    case mod_ll: return 3;
    case mod_j: return rank_of<std::uintmax_t>();
    case mod_z: return rank_of<std::size_t>();
    case mod_t: return rank_of<std::make_unsigned_t<std::ptrdiff_t>>();
    default: return 1;  // none, hh and h: the promoted int
    }
}

// One directive as read: where its parts are, and whether the engine of
// the default mode takes it as it is (only the 0 flag, no modifier, one of
// its conversions); otherwise it is one of printf's.
struct directive_parts {
    int end = 0;               // just after the conversion
    bool other_flags = false;  // a flag other than 0
    bool width_star = false, precision_star = false;
    int modifier = mod_none;
    char conversion = '\0';
};

constexpr directive_parts read_directive(const char *format, int start) {
    directive_parts d;
    int at = start + 1;
    for (; is_flag(format[at]); ++at)
        d.other_flags = d.other_flags || format[at] != '0';
    if (format[at] == '*') {
        d.width_star = true;
        ++at;
    } else {
        while (is_digit(format[at]))
            ++at;
    }
    if (format[at] == '.') {
        ++at;
        if (format[at] == '*') {
            d.precision_star = true;
            ++at;
        } else {
            while (is_digit(format[at]))
                ++at;
        }
    }
    // The engine's %t is the time; printf's t a length before an integer's
    // conversion.
    const char after = format[at] == 't' ? format[at + 1] : '\0';
    const bool time = format[at] == 't' && !(after == 'd' || after == 'i' || after == 'o' ||
                                             after == 'u' || after == 'x' || after == 'X' ||
                                             after == 'n');
    d.modifier = time ? mod_none : read_modifier(format, at);
    d.conversion = format[at];
    d.end = format[at] == '\0' ? at : at + 1;
    return d;
}

constexpr bool is_engine_conversion(char c) {
    for (const char *p = "dcSuoxXIpsvqmMt"; *p; ++p)
        if (c == *p)
            return true;
    return false;
}

constexpr bool is_printf_conversion(char c) {
    for (const char *p = "diouxXcspeEfFgGaAmn"; *p; ++p)
        if (c == *p)
            return true;
    return false;
}

// Whether the default mode's engine formats this directive itself.
constexpr bool engine_takes(const directive_parts &d) {
    return !bsd_mode && !d.other_flags && d.modifier == mod_none && is_engine_conversion(d.conversion);
}

// What a conversion wants of its argument; none when it takes none.
constexpr reason_code misfit_of(const directive_parts &d, bool engine, const arg_info &a) {
    const char c = d.conversion;
    const bool integer = a.kind == kind_integer;
    const bool promoted_int = integer && a.is_signed && a.rank == 1;
    // An unsigned char or short counts as unsigned, as printf's h and hh
    // take it.
    const bool promoted_unsigned = integer && a.rank == 1 && (!a.is_signed || a.narrow_unsigned);
    if (engine) {
        switch (c) {
        case 'd': case 'c': case 'S':
            return promoted_int ? none : this_directive_takes_an_int;
        case 'u': case 'o': case 'x': case 'X':
            return promoted_unsigned ? none : this_directive_takes_an_unsigned_int;
        case 'I':
            return integer && !a.is_signed && a.rank == rank_of<std::uint32_t>() && a.rank == 1
                       ? none
                       : this_directive_takes_a_32_bit_address_in_network_order;
        case 'p':
            return a.is_pointer ? none : this_directive_takes_a_pointer;
        default:  // s v q
            return a.kind == kind_text ? none : this_directive_takes_a_text;
        }
    }
    const bool sized = a.rank == rank_of_modifier(d.modifier);
    switch (c) {
    case 'd': case 'i':
        if (d.modifier == mod_none || d.modifier == mod_hh || d.modifier == mod_h)
            return promoted_int ? none : this_directive_takes_an_int;
        return integer && a.is_signed && sized && d.modifier != mod_L
                   ? none
                   : this_directive_takes_a_signed_integer_of_its_length;
    case 'u': case 'o': case 'x': case 'X':
        if (d.modifier == mod_none || d.modifier == mod_hh || d.modifier == mod_h)
            return promoted_unsigned ? none : this_directive_takes_an_unsigned_int;
        return integer && !a.is_signed && sized && d.modifier != mod_L
                   ? none
                   : this_directive_takes_an_unsigned_integer_of_its_length;
    case 'c':
        return promoted_int && d.modifier == mod_none ? none : this_directive_takes_an_int;
    case 's':
        return a.kind == kind_text && d.modifier == mod_none ? none : this_directive_takes_a_text;
    case 'p':
        return a.is_pointer && d.modifier == mod_none ? none : this_directive_takes_a_pointer;
    default:  // the floating-point conversions
        if (d.modifier == mod_L)
            return a.kind == kind_long_double ? none : this_directive_takes_a_long_double;
        return a.kind == kind_double && (d.modifier == mod_none || d.modifier == mod_l)
                   ? none
                   : this_directive_takes_a_double;
    }
}

// Reads the directives of format as the call will, giving each its
// arguments from args[0 .. count - 1].
constexpr misfit first_misfit(const char *format, const arg_info *args, int count) {
    int next = 0;
    for (int i = 0; format[i] != '\0'; ++i) {
        if (format[i] != '%')
            continue;
        const int start = i;
        // "%%" alone is a percent sign.
        if (format[i + 1] == '%') {
            ++i;
            continue;
        }
        const directive_parts d = read_directive(format, start);
        const int length = d.end - start;
        const bool engine = engine_takes(d);
        if (!engine && (!is_printf_conversion(d.conversion) || (d.conversion == 'm' && d.modifier != mod_none)))
            return {bsd_mode ? this_is_no_directive_of_printf : the_engine_echoes_this_directive,
                    start, length, 0};
        if (d.conversion == 'n')
            return {this_directive_would_write_through_a_pointer, start, length, 0};
        // A star's misfit comes after the directive's own name.
        for (const bool star : {d.width_star, d.precision_star}) {
            if (!star)
                continue;
            if (next >= count)
                return {too_few_arguments_this_directive_has_none, start, length, next + 1};
            const arg_info &a = args[next];
            if (!(a.kind == kind_integer && a.is_signed && a.rank == 1))
                return {the_star_of_this_directive_takes_an_int, start, length, next + 1};
            ++next;
        }
        const char c = d.conversion;
        if (c != 'm' && c != 'M' && c != 't') {
            if (next >= count)
                return {too_few_arguments_this_directive_has_none, start, length, next + 1};
            const reason_code reason = misfit_of(d, engine, args[next]);
            if (reason != none)
                return {reason, start, length, next + 1};
            ++next;
        }
        i = d.end - 1;
    }
    if (next < count)
        return {too_many_arguments_this_argument_has_no_directive, 0, 0, next + 1};
    return {none, 0, 0, 0};
}

// The most characters of a directive that a message shows.
constexpr int directive_shown = 15;

// The infos of a list of argument types, with one slot more, so that an
// empty list has an array too.
template <class... Args>
struct argument_infos {
    static constexpr arg_info values[] = {info_of<Args>()..., arg_info{}};
};

// An argument as the formatting reads it, whatever its type.
struct arg_value {
    long long integer = 0;  // also an unsigned value's bits
    long double floating = 0;
    const char *text = nullptr;
    std::size_t text_length = 0;  // std::string_view: its size; others: up to the NUL
    bool counted = false;         // text_length holds
    const void *pointer = nullptr;
};

template <class T>
arg_value value_of(const T &argument) {
    using P = std::remove_cv_t<std::decay_t<T>>;
    arg_value v;
    if constexpr (std::is_same_v<P, std::string>) {
        v.text = argument.c_str();
    } else if constexpr (std::is_same_v<P, std::string_view>) {
        v.text = argument.data();
        v.text_length = argument.size();
        v.counted = true;
    } else if constexpr (std::is_null_pointer_v<P>) {
        v.pointer = nullptr;
    } else if constexpr (std::is_pointer_v<P>) {
        v.pointer = static_cast<const void *>(argument);
        if constexpr (is_char_type<std::remove_cv_t<std::remove_pointer_t<P>>>())
            v.text = reinterpret_cast<const char *>(argument);
    } else if constexpr (std::is_floating_point_v<P>) {
        v.floating = argument;
    } else if constexpr (std::is_integral_v<P> || std::is_enum_v<P>) {
        using Promoted = decltype(+std::declval<P>());
        v.integer = static_cast<long long>(static_cast<Promoted>(argument));
    }
    return v;
}

// The message being formatted, bounded by its buffer.
struct message_text {
    char text[message_size];
    int length = 0;

    void put(const char *piece, int piece_length) {
        const int room = message_size - 1 - length;
        if (piece_length > room)
            piece_length = room;
        std::memcpy(text + length, piece, static_cast<std::size_t>(piece_length));
        length += piece_length;
    }
    // What a formatting function stored (or would have) at the end.
    void stored(int count) {
        if (count > 0)
            length += count < message_size - 1 - length ? count : message_size - 1 - length;
    }
    char *end() { return text + length; }
    std::size_t room() const { return static_cast<std::size_t>(message_size - length); }
};

// One directive alone: '%', its flags, the width and the precision as
// digits, a length modifier and a conversion.
struct single_directive {
    char text[48] = {};
    int length = 0;
    void put(char c) { text[length++] = c; }
    void put_number(int n) {
        char digits[12];
        int count = 0;
        unsigned u = static_cast<unsigned>(n < 0 ? -n : n);
        do {
            digits[count++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        while (count > 0)
            put(digits[--count]);
    }
};

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif

// One of printf's directives, through the C runtime.
inline void put_printf(message_text &out, single_directive single, const directive_parts &d, int precision,
                       const arg_value &v, int saved_errno) {
    const char c = d.conversion;
    if (c == 's' || c == 'm') {
        const char *text = c == 'm' ? std::strerror(saved_errno) : v.text;
        if (text && v.counted && c == 's') {
            const int length = static_cast<int>(v.text_length);
            precision = precision < 0 || precision > length ? length : precision;
        }
        if (precision >= 0) {
            single.put('.');
            single.put_number(precision);
        }
        single.put('s');
        single.put('\0');
        out.stored(std::snprintf(out.end(), out.room(), single.text, text));
        return;
    }
    if (precision >= 0) {
        single.put('.');
        single.put_number(precision);
    }
    if (c == 'c' || c == 'p') {
        single.put(c);
        single.put('\0');
        if (c == 'c')
            out.stored(std::snprintf(out.end(), out.room(), single.text, static_cast<int>(v.integer)));
        else
            out.stored(std::snprintf(out.end(), out.room(), single.text, v.pointer));
        return;
    }
    if (c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X') {
        const bool is_signed = c == 'd' || c == 'i';
        // hh and h convert as printf does; the wider lengths pass as long long.
        if (d.modifier == mod_hh || d.modifier == mod_h) {
            single.put('h');
            if (d.modifier == mod_hh)
                single.put('h');
        } else if (d.modifier != mod_none) {
            single.put('l');
            single.put('l');
        }
        single.put(c);
        single.put('\0');
        const bool wide = d.modifier != mod_none && d.modifier != mod_hh && d.modifier != mod_h;
        if (wide && is_signed)
            out.stored(std::snprintf(out.end(), out.room(), single.text, v.integer));
        else if (wide)
            out.stored(std::snprintf(out.end(), out.room(), single.text,
                                     static_cast<unsigned long long>(v.integer)));
        else if (is_signed)
            out.stored(std::snprintf(out.end(), out.room(), single.text, static_cast<int>(v.integer)));
        else
            out.stored(std::snprintf(out.end(), out.room(), single.text,
                                     static_cast<unsigned>(v.integer)));
        return;
    }
    // The floating-point conversions.
    if (d.modifier == mod_L)
        single.put('L');
    single.put(c);
    single.put('\0');
    if (d.modifier == mod_L)
        out.stored(std::snprintf(out.end(), out.room(), single.text, v.floating));
    else
        out.stored(std::snprintf(out.end(), out.room(), single.text, static_cast<double>(v.floating)));
}

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#endif

// One of the engine's directives, through printk_snprintf.
inline void put_engine(message_text &out, single_directive single, const directive_parts &d, int precision,
                       const arg_value &v, int saved_errno) {
    const char c = d.conversion;
    if ((c == 's' || c == 'v' || c == 'q') && v.counted) {
        const int length = static_cast<int>(v.text_length);
        precision = precision < 0 || precision > length ? length : precision;
    }
    if (precision >= 0) {
        single.put('.');
        single.put_number(precision);
    }
    single.put(c);
    single.put('\0');
    const int room = static_cast<int>(out.room());
    switch (c) {
    case 'd': case 'c': case 'S':
        out.stored(printk_snprintf(out.end(), room, single.text, static_cast<int>(v.integer)));
        break;
    case 'u': case 'o': case 'x': case 'X': case 'I':
        out.stored(printk_snprintf(out.end(), room, single.text, static_cast<unsigned>(v.integer)));
        break;
    case 'p':
        out.stored(printk_snprintf(out.end(), room, single.text, v.pointer));
        break;
    case 's': case 'v': case 'q':
        out.stored(printk_snprintf(out.end(), room, single.text, v.text));
        break;
    default:  // m M t
        errno = saved_errno;
        out.stored(printk_snprintf(out.end(), room, single.text));
        break;
    }
}

// Formats a checked format with its arguments into out.
inline void format_message(message_text &out, const char *format, const arg_value *args,
                           int saved_errno) {
    int next = 0;
    for (int i = 0; format[i] != '\0';) {
        if (format[i] != '%') {
            int run = i;
            while (format[run] != '\0' && format[run] != '%')
                ++run;
            out.put(format + i, run - i);
            i = run;
            continue;
        }
        if (format[i + 1] == '%') {
            out.put("%", 1);
            i += 2;
            continue;
        }
        const directive_parts d = read_directive(format, i);
        // The single: the flags as written, the counts as numbers.
        single_directive single;
        single.put('%');
        int at = i + 1;
        bool left = false;
        for (; is_flag(format[at]); ++at) {
            left = left || format[at] == '-';
            single.put(format[at]);
        }
        int width = -1;
        if (d.width_star) {
            width = static_cast<int>(args[next++].integer);
            ++at;
        } else if (is_digit(format[at])) {
            width = 0;
            for (; is_digit(format[at]); ++at)
                width = width < 100000 ? width * 10 + (format[at] - '0') : width;
        }
        // A negative width from '*' is the '-' flag and the width.
        if (width < 0 && d.width_star && !left)
            single.put('-');
        if (width != -1 || d.width_star)
            single.put_number(width < 0 ? -width : width);
        int precision = -1;
        if (format[at] == '.') {
            ++at;
            if (d.precision_star) {
                precision = static_cast<int>(args[next++].integer);
                if (precision < 0)
                    precision = -1;  // as if none were given
            } else {
                precision = 0;
                for (; is_digit(format[at]); ++at)
                    precision = precision < 100000 ? precision * 10 + (format[at] - '0') : precision;
            }
        }
        const char c = d.conversion;
        const arg_value none_value;
        const arg_value &v = (c == 'm' || c == 'M' || c == 't') ? none_value : args[next++];
        if (engine_takes(d))
            put_engine(out, single, d, precision, v, saved_errno);
        else
            put_printf(out, single, d, precision, v, saved_errno);
        i = d.end;
    }
    out.text[out.length] = '\0';
}

// The text of a checked call, with the caller's errno kept for %m and
// after.
template <class... Args>
void format_call(message_text &message, const char *format, const Args &...args) {
    const int saved_errno = errno;
    const arg_value values[] = {value_of(args)..., arg_value{}};
    format_message(message, format, values, saved_errno);
    errno = saved_errno;
}

// The call of both spellings, once the format is checked.
template <class... Args>
int log_formatted(int priority, const char *format, const Args &...args) {
    message_text message;
    format_call(message, format, args...);
#ifdef MINISYSLOG_BSD
    ::syslog(priority, "%s", message.text);
    return syslog_last_error()[0] == '\0' ? 0 : -1;
#else
    return ::syslog(priority, "%s", message.text);
#endif
}

#ifndef MINISYSLOG_BSD
// The structured calls' likewise.
template <class... Args>
int log_structured_formatted(int priority, const char *msgid, const syslog_param *params,
                             int count, const char *format, const Args &...args) {
    message_text message;
    format_call(message, format, args...);
    return ::syslog_structured(priority, msgid, params, count, "%s", message.text);
}
#endif

}  // namespace detail

#if defined(__cpp_consteval) && __cpp_consteval >= 201811L
// The format of minisyslog::log, checked against the argument types when
// the call is compiled. When it does not fit, its constructor leaves
// `complete` without a value: the compiler then rejects the call and prints
// the object, with the reason and the directive.
template <class... Args>
class checked_format {
public:
    consteval checked_format(const char *format)
        : format_(format), reason_(nullptr), directive_{} {
        const detail::misfit m =
            detail::first_misfit(format, detail::argument_infos<Args...>::values,
                                 static_cast<int>(sizeof...(Args)));
        if (m.reason == detail::none) {
            complete_ = true;
            return;
        }
        reason_ = reason_text(m.reason);
        for (int k = 0; k < m.length && k < detail::directive_shown; ++k)
            directive_[k] = format[m.start + k];
        argument_ = m.argument;
    }
    constexpr const char *text() const { return format_; }

private:
    static consteval const char *reason_text(int reason) {
        switch (reason) {
        case detail::the_engine_echoes_this_directive:
            return "the engine echoes this directive and takes no argument for it";
        case detail::this_is_no_directive_of_printf:
            return "this is no directive of printf";
        case detail::too_few_arguments_this_directive_has_none:
            return "too few arguments, this directive has none";
        case detail::too_many_arguments_this_argument_has_no_directive:
            return "too many arguments, this argument has no directive";
        case detail::this_directive_takes_an_int:
            return "this directive takes an int";
        case detail::this_directive_takes_an_unsigned_int:
            return "this directive takes an unsigned int";
        case detail::this_directive_takes_a_signed_integer_of_its_length:
            return "this directive takes a signed integer of its length";
        case detail::this_directive_takes_an_unsigned_integer_of_its_length:
            return "this directive takes an unsigned integer of its length";
        case detail::this_directive_takes_a_double:
            return "this directive takes a double";
        case detail::this_directive_takes_a_long_double:
            return "this directive takes a long double";
        case detail::this_directive_takes_a_32_bit_address_in_network_order:
            return "this directive takes a 32 bit address in network order";
        case detail::this_directive_takes_a_pointer:
            return "this directive takes a pointer";
        case detail::this_directive_takes_a_text:
            return "this directive takes a text";
        case detail::this_directive_would_write_through_a_pointer:
            return "this directive would write through a pointer";
        default:
            return "the star of this directive takes an int";
        }
    }

    const char *format_;
    const char *reason_;
    char directive_[detail::directive_shown + 1];
    int argument_ = 0;
    bool complete_;
};

// syslog(priority, format, args...) with the format checked at compile time.
template <class... Args>
int log(int priority, checked_format<std::type_identity_t<Args>...> format, const Args &...args) {
    return detail::log_formatted(priority, format.text(), args...);
}

#ifndef MINISYSLOG_BSD
// syslog_structured with the format checked at compile time.
template <class... Args>
int log_structured(int priority, const char *msgid, const syslog_param *params, int count,
                   checked_format<std::type_identity_t<Args>...> format, const Args &...args) {
    return detail::log_structured_formatted(priority, msgid, params, count, format.text(), args...);
}
#endif
#else
namespace detail {
template <class...>
constexpr bool without_consteval = false;
}  // namespace detail

// Without consteval the function cannot check its format: a call of it
// fails with the way that works on this compiler.
template <class... Args>
int log(int, const char *, const Args &...) {
    static_assert(detail::without_consteval<Args...>,
                  "minisyslog::log needs C++20 and a compiler that defines __cpp_consteval (GCC 10 "
                  "and later do, Clang 14 does not); MINISYSLOG_LOG(priority, format, ...) checks "
                  "the format with every C++17 compiler");
    return -1;
}

#ifndef MINISYSLOG_BSD
template <class... Args>
int log_structured(int, const char *, const syslog_param *, int, const char *, const Args &...) {
    static_assert(detail::without_consteval<Args...>,
                  "minisyslog::log_structured needs C++20 and a compiler that defines "
                  "__cpp_consteval (GCC 10 and later do, Clang 14 does not); "
                  "MINISYSLOG_LOG_STRUCTURED(priority, msgid, params, count, format, ...) checks "
                  "the format with every C++17 compiler");
    return -1;
}
#endif
#endif

namespace detail {

template <reason_code Reason>
constexpr bool never = false;

// Instantiated only for a format that does not fit: the compiler names the
// reason, the argument's number and the directive's characters.
template <reason_code Reason, int Argument, char... Directive>
struct format_error {
    static_assert(never<Reason>, "minisyslog: the format does not fit its arguments "
                                 "(the reason, the argument and the directive are named above)");
};

template <class Format, reason_code Reason, int Argument, int Start, int... Index>
constexpr std::size_t report(std::integer_sequence<int, Index...>) {
    return sizeof(format_error<Reason, Argument, Format::text()[Start + Index]...>);
}

// Whether Format (the text as a compile-time constant) fits the argument
// types; a misfit does not compile, and the compiler names it.
template <class Format, class... Args>
constexpr bool format_fits() {
    constexpr misfit m = first_misfit(Format::text(), argument_infos<Args...>::values,
                                      static_cast<int>(sizeof...(Args)));
    if constexpr (m.reason != none) {
        constexpr int shown = m.length < directive_shown ? m.length : directive_shown;
        return report<Format, m.reason, m.argument, m.start>(
                   std::make_integer_sequence<int, shown>{}) == 0;
    } else {
        return true;
    }
}

// The macros' calls.
template <class Format, class... Args>
int log_checked(Format, int priority, const char *format, const Args &...args) {
    if constexpr (format_fits<Format, Args...>())
        return log_formatted(priority, format, args...);
    else
        return -1;
}

#ifndef MINISYSLOG_BSD
template <class Format, class... Args>
int log_structured_checked(Format, int priority, const char *msgid, const syslog_param *params,
                           int count, const char *format, const Args &...args) {
    if constexpr (format_fits<Format, Args...>())
        return log_structured_formatted(priority, msgid, params, count, format, args...);
    else
        return -1;
}
#endif

}  // namespace detail
}  // namespace minisyslog

#define MINISYSLOG_EXPAND_(x) x
#define MINISYSLOG_FIRST_(first, ...) first

// The format (the first of the arguments) as a type that holds it as a
// compile-time constant.
#define MINISYSLOG_FORMAT_TYPE_(...)                                                           \
    [] {                                                                                       \
        struct minisyslog_format {                                                             \
            static constexpr const char *text() {                                             \
                return MINISYSLOG_EXPAND_(MINISYSLOG_FIRST_(__VA_ARGS__, ~));                  \
            }                                                                                  \
        };                                                                                     \
        return minisyslog_format{};                                                            \
    }()

// MINISYSLOG_LOG(priority, format, args...): syslog with the format checked
// against the arguments at compile time.
#define MINISYSLOG_LOG(priority, ...)                                                          \
    ::minisyslog::detail::log_checked(MINISYSLOG_FORMAT_TYPE_(__VA_ARGS__), (priority), __VA_ARGS__)

#ifndef MINISYSLOG_BSD
// MINISYSLOG_LOG_STRUCTURED(priority, msgid, params, count, format, args...):
// syslog_structured with the format checked likewise (the default mode).
#define MINISYSLOG_LOG_STRUCTURED(priority, msgid, params, count, ...)                         \
    ::minisyslog::detail::log_structured_checked(MINISYSLOG_FORMAT_TYPE_(__VA_ARGS__),         \
                                                 (priority), (msgid), (params), (count),       \
                                                 __VA_ARGS__)
#endif

#endif
#endif
