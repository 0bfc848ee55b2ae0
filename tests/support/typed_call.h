// Calling a variadic formatter with an argument list built at run time.
//
// A va_list cannot be assembled by hand, so the list is turned into a real
// call: each slot is either an int or a pointer, and a recursive template
// appends one typed argument per slot, so every directive reads exactly the
// type that was passed for it (no reliance on how an ABI lays out slots).
#ifndef MINISYSLOG_TEST_TYPED_CALL_H
#define MINISYSLOG_TEST_TYPED_CALL_H

#include <cstddef>

struct typed_arg {
    bool is_pointer;
    int number;
    const char *text;
};

constexpr std::size_t TYPED_CALL_MAX_ARGS = 8;

namespace typed_call_detail {

template <std::size_t Depth, class Call, class... Collected>
int expand(Call &call, const typed_arg *args, std::size_t count, Collected... collected) {
    if constexpr (Depth == TYPED_CALL_MAX_ARGS) {
        (void)args;
        (void)count;
        return call(collected...);
    } else {
        if (count == Depth)
            return call(collected...);
        if (args[Depth].is_pointer)
            return expand<Depth + 1>(call, args, count, collected..., args[Depth].text);
        return expand<Depth + 1>(call, args, count, collected..., args[Depth].number);
    }
}

}  // namespace typed_call_detail

// Calls call(a0, a1, ...) with the first count slots of args, each with its
// own type. count must not exceed TYPED_CALL_MAX_ARGS.
template <class Call>
int typed_call(Call call, const typed_arg *args, std::size_t count) {
    return typed_call_detail::expand<0>(call, args, count);
}

#endif
