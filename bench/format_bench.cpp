// The format engine against the C library's snprintf, stb_sprintf and {fmt}
// on the same output. Every case formats into a 2048-byte buffer, the size of
// the client's line buffer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stb/stb_sprintf.h>

#include "bench/bench.h"
#include "minisyslog/printk.h"

namespace {

// Passed as the size in the checks as well as the timed runs, so both cut at the same place: at
// most 2047 characters and the NUL.
constexpr int kBufferSize = 2048;

// Appends whole copies of the 55-character pattern until the text is long enough, then cuts the
// excess: for 1999 that is 37 copies, 2035 characters, less 36. A length of 0 gives an empty
// string.
std::string text_of(std::size_t length) {
    static const char pattern[] = "the quick brown fox jumps over the lazy dog 0123456789 ";
    std::string text;
    while (text.size() < length)
        text += pattern;
    text.resize(length);
    return text;
}

// The two lengths lie on either side of the buffer size: 1999 characters fit whole, 4000 must be
// cut to 2047. Both are built once at startup, so no timed call pays for making them.
const std::string string1999 = text_of(1999);
const std::string string4000 = text_of(4000);

// {fmt} writes no terminator and reports the uncut length; the others store
// at most size - 1 characters and a NUL, so it is given the same bound.
int fmt_finish(char *buf, int size, std::size_t full) {
    // For a 2048-byte buffer and 4000 characters of output, stored is 2047 and the NUL goes into
    // the last byte. The size must be at least 1: with 0, the subtraction would wrap to a huge
    // bound.
    const std::size_t stored = std::min<std::size_t>(full, static_cast<std::size_t>(size - 1));
    buf[stored] = '\0';
    return static_cast<int>(stored);
}

// The formatting runs while the arguments of fmt_finish are evaluated, so the text is in the
// buffer before the terminator is added. Both out and room are expanded more than once, so pass
// plain variables without side effects.
#define FMT_CALL(out, room, ...)                                                               \
    fmt_finish(out, room,                                                                      \
               fmt::format_to_n(out, static_cast<std::size_t>(room - 1), __VA_ARGS__).size)

// A case is the same output made by each of the four; a long text's case
// also has the floor of any implementation: measuring the text and copying
// what fits.
using FormatFn = int (*)(char *buf, int size);
// The order of impl is that of kImplNames, and entry 0 is the reference that the check compares
// the others with. A null floor or old is skipped by both the check and the registration.
struct FormatCase {
    const char *name;
    FormatFn impl[4];
    FormatFn floor;
    FormatFn old;  // the older engine's printk case, or null
};
const char *const kImplNames[4] = {"printk", "snprintf", "stb", "fmt"};

// Each printk case is written once for the engine under test and, when the
// build links one (MINISYSLOG_OLD_ENGINE), for an older commit's engine, so
// that old and new are measured interleaved in one run.
using EngineFn = int (*)(char *buf, int size, const char *format, ...);
#if defined(MINISYSLOG_BENCH_OLD_ENGINE)
extern "C" int old_printk_snprintf(char *buf, int size, const char *format, ...);
// Instantiates the same case template with the other engine, so both engines get an identical
// format and identical arguments.
#define OLD_ENGINE(name) name<old_printk_snprintf>
#else
#define OLD_ENGINE(name) nullptr
#endif

// LINE49_FORMAT, 49 characters.
template <EngineFn Engine>
int line49_printk(char *b, int n) {
    return Engine(b, n, LINE49_FORMAT, LINE49_ARGS);
}
int line49_libc(char *b, int n) {
    return std::snprintf(b, static_cast<std::size_t>(n), LINE49_FORMAT,
                         LINE49_ARGS);
}
int line49_stb(char *b, int n) {
    return stbsp_snprintf(b, n, LINE49_FORMAT, LINE49_ARGS);
}
int line49_fmt(char *b, int n) {
    // The format is a hand translation of LINE49_FORMAT, so a change to one needs the same change
    // here; otherwise check_format_cases reports a mismatch.
    return FMT_CALL(b, n, "{}[{}]: connection from {} port {}", LINE49_ARGS);
}

// As a macro, the list is expanded in each of the peers, so the opaque() wrappers are evaluated
// inside every timed call and cost each peer the same.
#define TIME_ARGS opaque("2026-12-22 17:16:16"), opaque("client/dispatch.cpp"), opaque(1234)
template <EngineFn Engine>
int time_printk(char *b, int n) {
    return Engine(b, n, "Time now %s. file %s at line %d\n", TIME_ARGS);
}
int time_libc(char *b, int n) {
    return std::snprintf(b, static_cast<std::size_t>(n), "Time now %s. file %s at line %d\n",
                         TIME_ARGS);
}
int time_stb(char *b, int n) {
    return stbsp_snprintf(b, n, "Time now %s. file %s at line %d\n", TIME_ARGS);
}
int time_fmt(char *b, int n) { return FMT_CALL(b, n, "Time now {}. file {} at line {}\n", TIME_ARGS); }

// %.3d of a non-negative value is {fmt}'s zero fill to three columns.
#define MIX_ARGS opaque(0xbeefu), opaque(42), opaque(7), opaque("mixed"), opaque('z')
// The output is "0000beef    42 007 mixed z": hex filled with zeros to eight columns, 42 padded to
// five, and 7 widened to three digits.
template <EngineFn Engine>
int mix_printk(char *b, int n) { return Engine(b, n, "%08x %5d %.3d %s %c", MIX_ARGS); }
int mix_libc(char *b, int n) {
    return std::snprintf(b, static_cast<std::size_t>(n), "%08x %5d %.3d %s %c", MIX_ARGS);
}
int mix_stb(char *b, int n) { return stbsp_snprintf(b, n, "%08x %5d %.3d %s %c", MIX_ARGS); }
// {fmt} aligns numbers to the right by default, so {:5} pads 42 on the left just as %5d does.
int mix_fmt(char *b, int n) { return FMT_CALL(b, n, "{:08x} {:5} {:03} {} {}", MIX_ARGS); }

template <EngineFn Engine>
int s1999_printk(char *b, int n) { return Engine(b, n, "%s", opaque(string1999.c_str())); }
int s1999_libc(char *b, int n) {
    return std::snprintf(b, static_cast<std::size_t>(n), "%s", opaque(string1999.c_str()));
}
int s1999_stb(char *b, int n) { return stbsp_snprintf(b, n, "%s", opaque(string1999.c_str())); }
int s1999_fmt(char *b, int n) { return FMT_CALL(b, n, "{}", opaque(string1999.c_str())); }

// The memory floor: strlen of the whole text and memcpy of what fits.
int copy_floor(char *b, int n, const char *text) {
    // The whole text is measured even when it will be cut: for string4000 this reads 4000
    // characters although only 2047 are copied.
    const std::size_t full = std::strlen(text);
    const std::size_t stored = std::min(full, static_cast<std::size_t>(n - 1));
    std::memcpy(b, text, stored);
    b[stored] = '\0';
    return static_cast<int>(stored);
}
int s1999_floor(char *b, int n) { return copy_floor(b, n, opaque(string1999.c_str())); }

// In these cases the return values differ between peers: snprintf gives the uncut 4000, fmt_finish
// the stored 2047. Only the buffers' text can be compared.
template <EngineFn Engine>
int s4000_printk(char *b, int n) { return Engine(b, n, "%s", opaque(string4000.c_str())); }
int s4000_libc(char *b, int n) {
    return std::snprintf(b, static_cast<std::size_t>(n), "%s", opaque(string4000.c_str()));
}
int s4000_stb(char *b, int n) { return stbsp_snprintf(b, n, "%s", opaque(string4000.c_str())); }
int s4000_fmt(char *b, int n) { return FMT_CALL(b, n, "{}", opaque(string4000.c_str())); }
int s4000_floor(char *b, int n) { return copy_floor(b, n, opaque(string4000.c_str())); }

// This text is itself the format string, for {fmt} too, so it must hold neither a percent sign nor
// a brace.
#define PLAIN60 "Plain text of exactly sixty characters, no directive in it.."
// sizeof counts the terminating NUL, hence 61 for 60 characters.
static_assert(sizeof PLAIN60 == 61, "the plain case is 60 characters");
template <EngineFn Engine>
int plain_printk(char *b, int n) { return Engine(b, n, PLAIN60); }
int plain_libc(char *b, int n) { return std::snprintf(b, static_cast<std::size_t>(n), PLAIN60); }
int plain_stb(char *b, int n) { return stbsp_snprintf(b, n, PLAIN60); }
int plain_fmt(char *b, int n) { return FMT_CALL(b, n, PLAIN60); }

// The order matters: check_format_cases matches its expected lengths to these rows by position, so
// a row added or moved here needs the same change there.
const FormatCase kCases[] = {
    {"line49",
     {line49_printk<printk_snprintf>, line49_libc, line49_stb, line49_fmt},
     nullptr,
     OLD_ENGINE(line49_printk)},
    {"time_file_line",
     {time_printk<printk_snprintf>, time_libc, time_stb, time_fmt},
     nullptr,
     OLD_ENGINE(time_printk)},
    {"mix",
     {mix_printk<printk_snprintf>, mix_libc, mix_stb, mix_fmt},
     nullptr,
     OLD_ENGINE(mix_printk)},
    {"string1999",
     {s1999_printk<printk_snprintf>, s1999_libc, s1999_stb, s1999_fmt},
     s1999_floor,
     OLD_ENGINE(s1999_printk)},
    {"string4000_cut",
     {s4000_printk<printk_snprintf>, s4000_libc, s4000_stb, s4000_fmt},
     s4000_floor,
     OLD_ENGINE(s4000_printk)},
    {"plain60",
     {plain_printk<printk_snprintf>, plain_libc, plain_stb, plain_fmt},
     nullptr,
     OLD_ENGINE(plain_printk)},
};

// Every implementation is reached through the same kind of function pointer, so the call overhead
// is alike for all. DoNotOptimize and ClobberMemory make the result and the buffer's bytes count
// as used, so the stores cannot be dropped.
void run_format(benchmark::State &state, FormatFn fn) {
    char buf[kBufferSize];
    for (auto _ : state) {
        int stored = fn(buf, kBufferSize);
        benchmark::DoNotOptimize(stored);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// Called from main before anything is registered, so that timings are taken only of functions that
// produce the same text.
void check_format_cases() {
    // One entry per row of kCases, in the same order. A 0 means the length is not checked; 2047 is
    // what remains of 4000 characters in the 2048-byte buffer.
    static const std::size_t expected_length[] = {49, 0, 0, 1999, 2047, 60};
    std::size_t index = 0;
    for (const FormatCase &c : kCases) {
        char reference[kBufferSize];
        c.impl[0](reference, kBufferSize);
        for (int i = 1; i < 4; ++i) {
            char text[kBufferSize];
            c.impl[i](text, kBufferSize);
            if (std::strcmp(reference, text) != 0) {
                std::fprintf(stderr, "case %s: %s gave \"%s\", %s gave \"%s\"\n", c.name,
                             kImplNames[0], reference, kImplNames[i], text);
                bench_abort("the format peers disagree");
            }
        }
        // The comma expression fills text first and then compares it; a null entry ends the
        // condition before any call.
        for (FormatFn other : {c.floor, c.old}) {
            char text[kBufferSize];
            if (other && (other(text, kBufferSize), std::strcmp(reference, text) != 0))
                bench_abort("the floor or the older engine gives another text");
        }
        if (expected_length[index] && std::strlen(reference) != expected_length[index]) {
            std::fprintf(stderr, "case %s: %zu characters\n", c.name, std::strlen(reference));
            bench_abort("a format case has the wrong length");
        }
        ++index;
    }
}

// Names have the form format/line49/printk. A case's variants are registered next to each other;
// string1999, for one, gives five benchmarks, or six when an older engine is linked.
void register_format_benchmarks() {
    for (const FormatCase &c : kCases) {
        for (int i = 0; i < 4; ++i)
            benchmark::RegisterBenchmark(
                (std::string("format/") + c.name + "/" + kImplNames[i]).c_str(), run_format,
                c.impl[i])
                ->UseRealTime();
        if (c.floor)
            benchmark::RegisterBenchmark((std::string("format/") + c.name + "/floor").c_str(),
                                         run_format, c.floor)
                ->UseRealTime();
        if (c.old)
            benchmark::RegisterBenchmark((std::string("format/") + c.name + "/printk_old").c_str(),
                                         run_format, c.old)
                ->UseRealTime();
    }
}
