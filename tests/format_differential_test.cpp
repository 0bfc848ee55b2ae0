// The format engine against the C library's snprintf, on what the two are
// defined to agree: %d, %u, %o, %x, %X, %c and %s with width and precision,
// when the whole text fits. Left out, because the engine defines them its own
// way: the 0 flag with a negative number or with a precision (its zeros go
// before the sign and it does not drop the flag), a zero with precision 0 (it
// keeps one digit) and a text with precision 0 (it takes the whole text),
// negative widths and the '-' flag, length modifiers,
// precisions past its digit cap, and %c of the character 0.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "minisyslog/printk.h"
#include "support/random_choice.h"
#include "support/typed_call.h"

namespace {

struct generated_case {
    std::string format;
    std::vector<typed_arg> args;
    std::vector<std::string> texts;  // %s arguments; a pointer slot holds the index
};

// The argument list with each %s slot pointing at its text.
std::vector<typed_arg> bound_arguments(const generated_case &c) {
    std::vector<typed_arg> args = c.args;
    for (typed_arg &a : args)
        if (a.is_pointer)
            a.text = c.texts[static_cast<std::size_t>(a.number)].c_str();
    return args;
}

class case_generator : random_choice {
public:
    explicit case_generator(std::uint32_t seed) : random_choice(seed) {}

    generated_case next() {
        generated_case c;
        c.format = literal();
        const int directives = pick(1, 2);  // three arguments each at most
        for (int i = 0; i < directives; ++i) {
            directive(c);
            c.format += literal();
        }
        return c;
    }

private:
    std::string literal() {
        std::string text;
        const int length = pick(0, 4);
        for (int i = 0; i < length; ++i) {
            if (chance(10)) {
                text += "%%";
                continue;
            }
            char c = static_cast<char>(pick(32, 126));
            text += c == '%' ? '#' : c;
        }
        return text;
    }

    std::string text_value() {
        std::string text;
        const int length = pick(0, 24);
        for (int i = 0; i < length; ++i)
            text += static_cast<char>(pick(1, 255));
        return text;
    }

    void directive(generated_case &c) {
        static const char conversions[] = "duoxXcs";
        const char conversion = conversions[pick(0, 6)];
        const bool numeric = conversion != 'c' && conversion != 's';

        int value = 0;
        if (conversion == 'c')
            value = pick(1, 255);
        else if (numeric)
            value = int_value();

        // Precision: none, a bare '.', digits, or '*' (a negative one means none).
        enum { none, bare, digits, star } precision_kind = none;
        int precision = 0;
        if (conversion != 'c' && chance(60)) {
            precision_kind = static_cast<decltype(precision_kind)>(pick(1, 3));
            precision = precision_kind == bare ? 0 : pick(precision_kind == star ? -5 : 0, 20);
        }
        if (conversion == 's' && precision_kind != none && precision == 0)
            precision_kind = none;  // the engine takes precision 0 as none, C as empty
        const bool precision_given = precision_kind != none;
        const bool zero_digits = precision_given && precision == 0;
        if (numeric && value == 0 && zero_digits)
            value = 1;  // the engine keeps one digit where C prints none

        const bool zero_flag = numeric && !precision_given && !(conversion == 'd' && value < 0) &&
                               chance(30);

        c.format += '%';
        if (zero_flag)
            c.format += '0';
        switch (pick(0, 2)) {
        case 1:
            c.format += std::to_string(pick(1, 40));
            break;
        case 2:
            c.format += '*';
            c.args.push_back({false, pick(0, 40), nullptr});
            break;
        default:
            break;
        }
        if (precision_kind == bare) {
            c.format += '.';
        } else if (precision_kind == digits) {
            c.format += '.' + std::to_string(precision);
        } else if (precision_kind == star) {
            c.format += ".*";
            c.args.push_back({false, precision, nullptr});
        }
        c.format += conversion;
        if (conversion == 's') {
            c.args.push_back({true, static_cast<int>(c.texts.size()), nullptr});
            c.texts.push_back(text_value());
        } else {
            c.args.push_back({false, value, nullptr});
        }
    }
};

TEST(FormatDifferential, AgreesWithSnprintfWhereBothDefineTheSameText) {
    constexpr int cases = 100000;
    case_generator generator(20261222u);
    int disagreements = 0;
    for (int i = 0; i < cases; ++i) {
        const generated_case c = generator.next();
        const std::vector<typed_arg> args = bound_arguments(c);
        char expected[512];
        char got[512];
        const int expected_length = typed_call(
            [&](auto... a) { return std::snprintf(expected, sizeof expected, c.format.c_str(), a...); },
            args.data(), args.size());
        ASSERT_GE(expected_length, 0);
        ASSERT_LT(expected_length, static_cast<int>(sizeof expected)) << "case does not fit";
        const int got_length = typed_call(
            [&](auto... a) {
                return printk_snprintf(got, static_cast<int>(sizeof got), c.format.c_str(), a...);
            },
            args.data(), args.size());
        if (got_length != expected_length || std::string(got) != std::string(expected)) {
            ADD_FAILURE() << "case " << i << ": format \"" << c.format << "\"\n  snprintf: \""
                          << expected << "\" (" << expected_length << ")\n  engine:   \"" << got
                          << "\" (" << got_length << ")";
            if (++disagreements == 20)
                break;
        }
    }
}

}  // namespace
