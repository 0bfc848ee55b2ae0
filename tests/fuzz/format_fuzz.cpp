// Fuzz target for the format engine: any size, any format, and for every
// directive an argument of the type that directive reads.
//
// After each call: nothing is stored past the size (guard bytes), the result
// is at most size - 1 and equals the stored text's length (no conversion
// stores a NUL: %c of 0 stores nothing, %v and %q render a NUL byte as an
// escape), the text ends with the NUL; a size below 1 gives -1 and leaves
// the buffer alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "minisyslog/printk.h"
#include "platform/platform.h"
#include "tests/support/typed_call.h"

namespace {

constexpr int GUARD = 64;
constexpr unsigned char FILL = 0xA5;
constexpr int MAX_RAW_COUNT = 4096;  // bytes behind one %0.Nv or %0.Nq

std::uint32_t fuzz_system_error;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "format_fuzz: %s\n", what);
    std::abort();
}

// Builds the argument list the engine will read for this format, reading the
// directives with the engine's own syntax: for each directive a star width,
// a star precision, then the conversion's argument. Numbers come from the
// input; texts are the input's texts, each in an allocation of its exact
// size so that a read past its end is caught. False when the format needs
// more arguments than can be passed, or a raw count that is too large.
class argument_plan {
public:
    argument_plan(FuzzedDataProvider &input, std::vector<std::string> texts)
        : input_(input), texts_(std::move(texts)) {}

    bool build(const char *format) {
        const char *p = format;
        while (*p) {
            if (*p++ != '%')
                continue;
            bool zero = false;
            if (*p == '0') {
                zero = true;
                ++p;
            }
            if (*p == '*') {
                if (!add_number(input_.ConsumeIntegral<int>()))
                    return false;
                ++p;
            } else {
                while (is_digit(*p))
                    ++p;
            }
            int precision = 0;
            bool star_precision = false;
            std::size_t star_slot = 0;
            if (*p == '.') {
                ++p;
                if (*p == '*') {
                    star_precision = true;
                    star_slot = count_;
                    if (!add_number(0))
                        return false;
                    ++p;
                } else {
                    int digits = 0;
                    while (is_digit(*p)) {
                        if (++digits > 4)
                            return false;  // keeps a raw count within bounds
                        precision = precision * 10 + (*p - '0');
                        ++p;
                    }
                }
            }
            const char conversion = *p;
            if (star_precision) {
                int value = input_.ConsumeIntegral<int>();
                if ((conversion == 'v' || conversion == 'q') && zero && value > MAX_RAW_COUNT)
                    value %= MAX_RAW_COUNT + 1;
                args_[star_slot].number = value;
                precision = value;
            }
            switch (conversion) {
            case 'd': case 'u': case 'o': case 'x': case 'X': case 'c': case 'S': case 'I':
                if (!add_number(input_.ConsumeIntegral<int>()))
                    return false;
                ++p;
                break;
            case 'p': case 's':
                if (!add_text())
                    return false;
                ++p;
                break;
            case 'v': case 'q':
                if (!(zero && precision > 0 ? add_raw(precision) : add_text()))
                    return false;
                ++p;
                break;
            case 'm': case 'M': case 't': case '%':
                ++p;
                break;
            default:
                break;  // the format's end, or an echo: the scan resumes here
            }
        }
        return true;
    }

    const typed_arg *args() const { return args_; }
    std::size_t count() const { return count_; }

private:
    bool add_number(int value) {
        if (count_ == TYPED_CALL_MAX_ARGS)
            return false;
        args_[count_++] = {false, value, nullptr};
        return true;
    }

    const std::string &next_text() { return texts_[text_index_++ % texts_.size()]; }

    bool add_pointer(char *bytes) {
        if (count_ == TYPED_CALL_MAX_ARGS)
            return false;
        args_[count_++] = {true, 0, bytes};
        return true;
    }

    bool add_text() {
        const std::string &source = next_text();
        storage_.emplace_back(new char[source.size() + 1]);
        std::memcpy(storage_.back().get(), source.c_str(), source.size() + 1);
        return add_pointer(storage_.back().get());
    }

    // Exactly count bytes, NULs allowed, nothing behind them.
    bool add_raw(int count) {
        const std::string &source = next_text();
        storage_.emplace_back(new char[count]);
        for (int b = 0; b < count; ++b)
            storage_.back()[b] = source.empty() ? static_cast<char>(b) : source[b % source.size()];
        return add_pointer(storage_.back().get());
    }

    FuzzedDataProvider &input_;
    std::vector<std::string> texts_;
    std::size_t text_index_ = 0;
    std::vector<std::unique_ptr<char[]>> storage_;
    typed_arg args_[TYPED_CALL_MAX_ARGS] = {};
    std::size_t count_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // %M reads the last system error through the platform; let the input
    // choose it so that any code reaches the error texts.
    minisyslog_platform.last_system_error = [] { return fuzz_system_error; };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t length) {
    FuzzedDataProvider input(data, length);

    // Integers come from the input's end, texts and the format from its
    // start, so a seed that is plain format text stays readable.
    int size;
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: size = input.ConsumeIntegralInRange<int>(-3, 1); break;
    case 1: size = input.ConsumeIntegralInRange<int>(2, 8); break;
    case 2: size = input.ConsumeIntegralInRange<int>(1, 4096); break;
    default: size = input.ConsumeIntegralInRange<int>(1, 300); break;
    }
    const int errno_value = input.ConsumeIntegral<int>();
    fuzz_system_error = input.ConsumeIntegral<std::uint32_t>();
    const int text_count = input.ConsumeIntegralInRange<int>(1, 4);
    std::vector<std::string> texts;
    for (int i = 0; i < text_count; ++i)
        texts.push_back(input.ConsumeRandomLengthString(512).c_str());
    const std::string format_source = input.ConsumeRemainingBytesAsString();
    const std::size_t format_length = std::strlen(format_source.c_str());
    std::unique_ptr<char[]> format(new char[format_length + 1]);
    std::memcpy(format.get(), format_source.c_str(), format_length + 1);

    // The argument values draw on a provider of their own over the same
    // bytes, so that the format does not change with the number of them.
    FuzzedDataProvider numbers(data, length);
    argument_plan plan(numbers, texts);
    if (!plan.build(format.get()))
        return -1;  // not worth keeping in the corpus

    const int capacity = size > 0 ? size : 0;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity + GUARD]);
    std::memset(buffer.get(), FILL, capacity + GUARD);
    char *out = reinterpret_cast<char *>(buffer.get());

    errno = errno_value;
    const int result = typed_call(
        [&](auto... a) { return printk_snprintf(out, size, format.get(), a...); }, plan.args(),
        plan.count());

    for (int i = capacity; i < capacity + GUARD; ++i)
        if (buffer[i] != FILL)
            finding("stored past the size");
    if (size < 1) {
        if (result != -1)
            finding("a size below 1 did not give -1");
        return 0;
    }
    if (result < 0 || result > size - 1)
        finding("result outside 0 .. size - 1");
    if (out[result] != '\0')
        finding("text does not end with the NUL at the result");
    if (std::strlen(out) != static_cast<std::size_t>(result))
        finding("result differs from the stored text's length");
    return 0;
}
