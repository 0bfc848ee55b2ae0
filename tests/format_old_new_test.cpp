// The format engine against the engine of an older commit (linked as
// old_printk_snprintf, see cmake/old_engine.cmake): every directive, flag,
// width, precision and buffer size, with texts from empty to longer than any
// buffer. Both write into buffers filled alike beforehand; the results and
// every byte of the buffers, past the terminator too, must be the same.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "minisyslog/printk.h"
#include "support/platform_override.h"
#include "support/random_choice.h"
#include "support/typed_call.h"

extern "C" int old_printk_snprintf(char *buf, int size, const char *format, ...);

namespace {

constexpr int kMaxSize = 2100;
constexpr int kGuard = 64;

struct generated_case {
    std::string format;
    std::vector<typed_arg> args;
    std::vector<std::string> texts;  // a pointer slot with number >= 0 holds the index
    int size = 0;
    int error = 0;  // errno before the call, for %m and %M
};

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
        if (chance(3))
            c.format += '%';  // a lone '%' at the format's end
        c.size = chance(10) ? pick(-1, 12) : chance(50) ? pick(13, 300) : pick(301, kMaxSize);
        c.error = pick(0, 140);
        return c;
    }

private:
    std::string literal() {
        std::string text;
        const int length = chance(10) ? pick(5, 400) : pick(0, 4);
        for (int i = 0; i < length; ++i) {
            if (chance(5)) {
                text += "%%";
                continue;
            }
            const char c = static_cast<char>(pick(1, 255));
            text += c == '%' ? '#' : c;
        }
        return text;
    }

    // A text of any length, bytes 1 to 255, filled up with bytes of any value
    // to `at_least` when a renderer is to read an exact count.
    std::string text_value(int at_least) {
        const int length = chance(15) ? pick(100, 5000) : pick(0, 40);
        std::string text;
        for (int i = 0; i < length; ++i)
            text += static_cast<char>(pick(1, 255));
        while (static_cast<int>(text.size()) < at_least)
            text += static_cast<char>(pick(0, 255));
        return text;
    }

    int count_value() {
        switch (pick(0, 5)) {
        case 0: return 0;
        case 1: return pick(-50, -1);
        case 2: return INT_MAX;
        case 3: return pick(100, 3000);
        default: return pick(1, 40);
        }
    }

    // Digits for a width or precision: small, large, or past INT_MAX.
    std::string count_digits() {
        switch (pick(0, 4)) {
        case 0: return std::to_string(pick(0, 9));
        case 1: return std::to_string(pick(100, 3000));
        case 2: return "99999999999";
        case 3: return "2147483647";
        default: return std::to_string(pick(10, 60));
        }
    }

    void directive(generated_case &c) {
        static const char conversions[] = "duoxXpcsImMStvq%y ";
        const char conversion = conversions[pick(0, sizeof conversions - 2)];
        c.format += '%';
        const std::size_t flag_at = c.format.size();
        if (chance(30))
            c.format += '0';
        switch (pick(0, 2)) {
        case 1:
            c.format += count_digits();
            break;
        case 2:
            c.format += '*';
            c.args.push_back({false, count_value(), nullptr});
            break;
        default:
            break;
        }
        int precision = 0;
        switch (pick(0, 3)) {
        case 1:
            c.format += '.';
            break;
        case 2: {
            const std::string digits = count_digits();
            c.format += '.' + digits;
            precision = static_cast<int>(std::min<long long>(std::stoll(digits), INT_MAX));
            break;
        }
        case 3:
            c.format += ".*";
            precision = count_value();
            c.args.push_back({false, precision, nullptr});
            break;
        default:
            break;
        }
        // A width of digits may begin with 0 too: the engine reads it as the flag.
        const bool zero_flag = c.format.size() > flag_at && c.format[flag_at] == '0';
        c.format += conversion;
        switch (conversion) {
        case 's':
            if (chance(3)) {
                c.args.push_back({true, -1, nullptr});
                break;
            }
            c.args.push_back({true, static_cast<int>(c.texts.size()), nullptr});
            c.texts.push_back(text_value(0));
            break;
        case 'v':
        case 'q': {
            // An exact count reads that many bytes: the text holds them.
            const bool exact = zero_flag && precision > 0;
            if (exact && precision > 6000) {
                c.format.back() = 's';  // no such buffer: a text instead
            }
            c.args.push_back({true, static_cast<int>(c.texts.size()), nullptr});
            c.texts.push_back(text_value(exact && precision <= 6000 ? precision : 0));
            break;
        }
        case 'p':
            // Only formatted, never read: any value will do.
            c.args.push_back({true, -2 - pick(0, INT_MAX / 2), nullptr});
            break;
        case 'd':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'c':
        case 'I':
        case 'S':
            c.args.push_back({false, int_value(), nullptr});
            break;
        default:
            break;  // %m, %M, %t, %% and the echoes take no argument
        }
    }
};

std::vector<typed_arg> bound_arguments(const generated_case &c) {
    std::vector<typed_arg> args = c.args;
    for (typed_arg &a : args) {
        if (!a.is_pointer)
            continue;
        if (a.number >= 0)
            a.text = c.texts[static_cast<std::size_t>(a.number)].c_str();
        else if (a.number == -1)
            a.text = nullptr;
        else
            a.text = reinterpret_cast<const char *>(static_cast<std::uintptr_t>(-a.number) << 4);
    }
    return args;
}

using engine_fn = int (*)(char *, int, const char *, ...);

int run_engine(engine_fn engine, const generated_case &c, const std::vector<typed_arg> &args,
               std::vector<char> &buf) {
    buf.assign(kMaxSize + kGuard, '\x5A');
    errno = c.error;
    return typed_call([&](auto... a) { return engine(buf.data(), c.size, c.format.c_str(), a...); },
                      args.data(), args.size());
}

std::string shown(const std::vector<char> &buf, int result) {
    const std::size_t length = result > 0 ? static_cast<std::size_t>(result) : 0;
    return std::string(buf.data(), std::min(length, buf.size()));
}

TEST(FormatOldNew, SameResultAndSameBytesAsTheOlderEngine) {
    // The time stamp of %t is read from a fixed clock, so that both engines
    // see the same second.
    PlatformOverride fixed_clock;
    minisyslog_platform.wall_clock = [](platform_wall_time *now) { *now = {1798070399, 0}; };
    minisyslog_platform.local_calendar = [](std::int64_t, platform_local_time *local) {
        *local = {2026, 12, 23, 23, 59, 59, 0};
        return 1;
    };

    constexpr int cases = 1000000;
    case_generator generator(20261223u);
    std::vector<char> old_buf, new_buf;
    int disagreements = 0;
    for (int i = 0; i < cases; ++i) {
        const generated_case c = generator.next();
        const std::vector<typed_arg> args = bound_arguments(c);
        const int old_result = run_engine(old_printk_snprintf, c, args, old_buf);
        const int new_result = run_engine(printk_snprintf, c, args, new_buf);
        if (old_result != new_result || old_buf != new_buf) {
            ADD_FAILURE() << "case " << i << ": format \"" << c.format << "\", size " << c.size
                          << "\n  old: \"" << shown(old_buf, old_result) << "\" (" << old_result
                          << ")\n  new: \"" << shown(new_buf, new_result) << "\" (" << new_result
                          << ")";
            if (++disagreements == 20)
                break;
        }
    }
}

}  // namespace
