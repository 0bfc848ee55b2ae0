// minisyslog: syslog with the format checked against its arguments at
// compile time, for C++ callers.
//
//   MINISYSLOG_LOG(LOG_INFO, "disk %s is %d%% full", name, percent);  // C++17 on
//   minisyslog::log(LOG_INFO, "disk %s is %d%% full", name, percent); // C++20, consteval
//
// and with a MSGID and STRUCTURED-DATA (syslog_structured's arguments
// before the format):
//   MINISYSLOG_LOG_STRUCTURED(LOG_INFO, "DISK", params, 2, "%d%% full", percent);
//   minisyslog::log_structured(LOG_INFO, "DISK", params, 2, "%d%% full", percent);
//
// Each returns what syslog (or syslog_structured) returns. The format must be a string literal (or
// another constant text). Each directive of the engine (printk.h) must meet
// an argument of its type:
//   %d %c %S and each '*'    an int (char, short and bool are promoted to it)
//   %u %o %x %X              an unsigned int
//   %I                       an unsigned 32-bit value, the address in network order
//   %p                       a pointer
//   %s %v %q                 a pointer to char, signed char or unsigned char
//   %m %M %t %%              nothing
// A format with too few or too many arguments, or with a directive that the
// engine would echo (%ld, %zu, %f, %-5d, %5%, a lone '%' at the end), does
// not compile; the message names the directive and the reason: the type
// minisyslog::detail::format_error<REASON, ARGUMENT, 'DIRECTIVE'...> for
// the macro, the object minisyslog::checked_format{FORMAT, REASON,
// 'DIRECTIVE'...} for the function. C callers of syslog get no such check.
#ifndef MINISYSLOG_SYSLOG_HPP
#define MINISYSLOG_SYSLOG_HPP

// One error below C++17 rather than many from what follows (MSVC states its
// standard in _MSVC_LANG).
#if (defined(_MSVC_LANG) && _MSVC_LANG < 201703L) || \
    (!defined(_MSVC_LANG) && (!defined(__cplusplus) || __cplusplus < 201703L))
#error "minisyslog/syslog.hpp needs C++17 or later (-std=c++17, /std:c++17); C and older C++ include minisyslog/syslog.h and call syslog"
#include "minisyslog/syslog.h"
#else

#include <cstddef>
#include <type_traits>
#include <utility>

#include "minisyslog/syslog.h"

namespace minisyslog {
namespace detail {

// What an argument can stand for, as bits.
enum fit : unsigned {
    fits_int = 1,
    fits_unsigned = 2,
    fits_address = 4,
    fits_pointer = 8,
    fits_text = 16,
};

template <class T>
constexpr bool is_char_type() {
    return std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
           std::is_same_v<T, unsigned char>;
}

// The fits of an argument of type T, as the variadic call passes it.
template <class T>
constexpr unsigned fits_of() {
    using P = std::decay_t<T>;
    if constexpr (std::is_null_pointer_v<P>) {
        return fits_pointer;
    } else if constexpr (std::is_pointer_v<P>) {
        using E = std::remove_cv_t<std::remove_pointer_t<P>>;
        return (std::is_function_v<E> ? 0u : unsigned{fits_pointer}) |
               (is_char_type<E>() ? unsigned{fits_text} : 0u);
    } else if constexpr (std::is_integral_v<P> ||
                         (std::is_enum_v<P> && std::is_convertible_v<P, long long>)) {
        using Promoted = decltype(+std::declval<P>());
        unsigned fits = 0;
        if (std::is_same_v<Promoted, int>)
            fits |= fits_int;
        if (std::is_same_v<Promoted, unsigned>)
            fits |= fits_unsigned;
        if (std::is_unsigned_v<Promoted> && sizeof(Promoted) == 4)
            fits |= fits_address;
        return fits;
    } else {
        return 0;
    }
}

// Why a format does not fit its arguments; none when it does. The names are
// what the macro's compile error shows.
enum reason_code : int {
    none,
    the_engine_echoes_this_directive,
    too_few_arguments_this_directive_has_none,
    too_many_arguments_this_argument_has_no_directive,
    this_directive_takes_an_int,
    this_directive_takes_an_unsigned_int,
    this_directive_takes_a_32_bit_address_in_network_order,
    this_directive_takes_a_pointer,
    this_directive_takes_a_text,
    the_star_of_this_directive_takes_an_int,
};

// The first misfit of a format: its reason, the directive (format[start],
// length characters) and the argument's number, counted from 1.
struct misfit {
    reason_code reason;
    int start;
    int length;
    int argument;
};

// What the conversion c wants; 0 for nothing, -1 when the engine echoes it.
constexpr int wanted_by(char c) {
    switch (c) {
    case 'd': case 'c': case 'S': return fits_int;
    case 'u': case 'o': case 'x': case 'X': return fits_unsigned;
    case 'I': return fits_address;
    case 'p': return fits_pointer;
    case 's': case 'v': case 'q': return fits_text;
    case 'm': case 'M': case 't': return 0;
    default: return -1;
    }
}

constexpr reason_code reason_for(int wanted) {
    switch (wanted) {
    case fits_int: return this_directive_takes_an_int;
    case fits_unsigned: return this_directive_takes_an_unsigned_int;
    case fits_address: return this_directive_takes_a_32_bit_address_in_network_order;
    case fits_pointer: return this_directive_takes_a_pointer;
    default: return this_directive_takes_a_text;
    }
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How far an the_engine_echoes_this_directive directive reaches for its report: over printf's flags,
// widths and length modifiers to the letter after them, so that "%-5d" and
// "%zu" are named whole.
constexpr int echoed_end(const char *format, int at) {
    for (;;) {
        const char c = format[at];
        if (c == '\0')
            return at;
        bool part = is_digit(c);
        for (const char *p = "-+ #.*hlLjz"; *p; ++p)
            part = part || c == *p;
        if (!part)
            return at + 1;
        ++at;
    }
}

// Reads the directives of format as the engine does, giving each its
// arguments from fits[0 .. count - 1].
constexpr misfit first_misfit(const char *format, const unsigned *fits, int count) {
    int next = 0;
    for (int i = 0; format[i] != '\0'; ++i) {
        if (format[i] != '%')
            continue;
        const int start = i;
        int d = i + 1;
        // "%%" alone is a percent sign; with a flag, width or precision the
        // engine echoes it.
        if (format[d] == '%') {
            i = d;
            continue;
        }
        // A star's misfit waits for the conversion: a directive that the
        // engine echoes is named for that first.
        misfit star{none, start, 0, 0};
        auto read_count = [&] {
            if (format[d] != '*') {
                while (is_digit(format[d]))
                    ++d;
                return;
            }
            if (star.reason == none && next >= count)
                star = {too_few_arguments_this_directive_has_none, start, 0, next + 1};
            else if (star.reason == none && !(fits[next] & fits_int))
                star = {the_star_of_this_directive_takes_an_int, start, 0, next + 1};
            ++next;
            ++d;
        };
        if (format[d] == '0')
            ++d;
        read_count();
        if (format[d] == '.') {
            ++d;
            read_count();
        }
        const char conversion = format[d];
        const int wanted = wanted_by(conversion);
        if (wanted < 0)
            return {the_engine_echoes_this_directive, start, echoed_end(format, d) - start, 0};
        const int length = d + 1 - start;
        if (star.reason != none)
            return {star.reason, start, length, star.argument};
        if (wanted != 0) {
            if (next >= count)
                return {too_few_arguments_this_directive_has_none, start, length, next + 1};
            if (!(fits[next] & static_cast<unsigned>(wanted)))
                return {reason_for(wanted), start, length, next + 1};
            ++next;
        }
        i = d;
    }
    if (next < count)
        return {too_many_arguments_this_argument_has_no_directive, 0, 0, next + 1};
    return {none, 0, 0, 0};
}

// The most characters of a directive that a message shows.
constexpr int directive_shown = 15;

// The fits of a list of argument types, with one slot more, so that an empty
// list has an array too.
template <class... Args>
struct argument_fits {
    static constexpr unsigned values[] = {fits_of<Args>()..., 0u};
};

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
            detail::first_misfit(format, detail::argument_fits<Args...>::values,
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
        case detail::too_few_arguments_this_directive_has_none:
            return "too few arguments, this directive has none";
        case detail::too_many_arguments_this_argument_has_no_directive:
            return "too many arguments, this argument has no directive";
        case detail::this_directive_takes_an_int:
            return "this directive takes an int";
        case detail::this_directive_takes_an_unsigned_int:
            return "this directive takes an unsigned int";
        case detail::this_directive_takes_a_32_bit_address_in_network_order:
            return "this directive takes a 32 bit address in network order";
        case detail::this_directive_takes_a_pointer:
            return "this directive takes a pointer";
        case detail::this_directive_takes_a_text:
            return "this directive takes a text";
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
int log(int priority, checked_format<std::type_identity_t<Args>...> format, Args... args) {
    return ::syslog(priority, format.text(), args...);
}

// syslog_structured with the format checked at compile time.
template <class... Args>
int log_structured(int priority, const char *msgid, const syslog_param *params, int count,
                   checked_format<std::type_identity_t<Args>...> format, Args... args) {
    return ::syslog_structured(priority, msgid, params, count, format.text(), args...);
}
#else
namespace detail {
template <class...>
constexpr bool without_consteval = false;
}  // namespace detail

// Without consteval the functions cannot check their format: a call of one
// fails with the way that works on this compiler.
template <class... Args>
int log(int, const char *, Args...) {
    static_assert(detail::without_consteval<Args...>,
                  "minisyslog::log needs C++20 and a compiler that defines __cpp_consteval (GCC 10 "
                  "and later do, Clang 14 does not); MINISYSLOG_LOG(priority, format, ...) checks "
                  "the format with every C++17 compiler");
    return -1;
}

template <class... Args>
int log_structured(int, const char *, const syslog_param *, int, const char *, Args...) {
    static_assert(detail::without_consteval<Args...>,
                  "minisyslog::log_structured needs C++20 and a compiler that defines "
                  "__cpp_consteval (GCC 10 and later do, Clang 14 does not); "
                  "MINISYSLOG_LOG_STRUCTURED(priority, msgid, params, count, format, ...) checks "
                  "the format with every C++17 compiler");
    return -1;
}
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
    constexpr misfit m = first_misfit(Format::text(), argument_fits<Args...>::values,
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
int log_checked(Format, int priority, const char *format, Args... args) {
    if constexpr (format_fits<Format, Args...>())
        return ::syslog(priority, format, args...);
    else
        return -1;
}

template <class Format, class... Args>
int log_structured_checked(Format, int priority, const char *msgid, const syslog_param *params,
                           int count, const char *format, Args... args) {
    if constexpr (format_fits<Format, Args...>())
        return ::syslog_structured(priority, msgid, params, count, format, args...);
    else
        return -1;
}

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

// MINISYSLOG_LOG_STRUCTURED(priority, msgid, params, count, format, args...):
// syslog_structured with the format checked likewise.
#define MINISYSLOG_LOG_STRUCTURED(priority, msgid, params, count, ...)                         \
    ::minisyslog::detail::log_structured_checked(MINISYSLOG_FORMAT_TYPE_(__VA_ARGS__),         \
                                                 (priority), (msgid), (params), (count),       \
                                                 __VA_ARGS__)

#endif
#endif
