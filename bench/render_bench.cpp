// %v and %q of 256 bytes of every value against a plain byte-at-a-time loop
// of the same rendering table.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench.h"
#include "minisyslog/printk.h"

namespace {

// Ample for both tables: no byte renders to more than 4 characters, so 256 bytes need at most 1024
// and a terminator, and neither side is ever cut short.
constexpr int kBufferSize = 2048;
const char kDigits[] = "0123456789abcdef";

struct AllBytes {
    unsigned char bytes[256];
    AllBytes() {
        for (int i = 0; i < 256; ++i)
            bytes[i] = static_cast<unsigned char>(i);
    }
} const all_bytes;

// The loops store each character only while the room lasts, as the engine does.
struct Output {
    char *out;
    int room;
    int stored = 0;
    // Room is checked for each character, so an escape can be cut in the middle: with room for 2,
    // byte 128 leaves "M-" and loses "^@".
    void put(int c) {
        if (room > 0) {
            out[stored++] = static_cast<char>(c);
            --room;
        }
    }
};

int loop_visible(char *buf, int size, const unsigned char *src, int count) {
    // One place is held back for the terminator, which is written even when nothing else fits, so
    // size must be at least 1.
    Output o{buf, size - 1};
    for (int i = 0; i < count && o.room > 0; ++i) {
        int b = src[i];
        // The high bit becomes an "M-" prefix and the rest is rendered like a low byte: 137 gives
        // "M-" and a bare tab.
        if (b >= 128) {
            o.put('M');
            o.put('-');
            b -= 128;
        }
        if ((b >= 32 && b <= 126) || b == 9) {
            o.put(b);
        } else {
            o.put('^');
            // Flipping bit 6 maps 0 to '@', 10 to 'J' and 127 to '?'.
            o.put(b ^ 64);
        }
    }
    buf[o.stored] = '\0';
    return o.stored;
}

int loop_quoted(char *buf, int size, const unsigned char *src, int count) {
    Output o{buf, size - 1};
    for (int i = 0; i < count && o.room > 0; ++i) {
        const int b = src[i];
        if (b == '"' || b == '\\') {
            o.put('\\');
            o.put(b);
        } else if ((b >= 32 && b <= 126) || b >= 160) {
            o.put(b);
        } else {
            // Left here are the controls, 127 and 128 to 159. Those without a letter take two hex
            // digits, so 127 becomes \x7f.
            o.put('\\');
            switch (b) {
            case 8: o.put('b'); break;
            case 9: o.put('t'); break;
            case 10: o.put('n'); break;
            case 12: o.put('f'); break;
            default:
                o.put('x');
                o.put(kDigits[b >> 4]);
                o.put(kDigits[b & 15]);
            }
        }
    }
    buf[o.stored] = '\0';
    return o.stored;
}

using RenderFn = int (*)(char *buf, int size);
// The source begins with a zero byte, so its length has to be given: in the format here, as an
// argument to the loops.
int printk_v(char *b, int n) { return printk_snprintf(b, n, "%0.256v", opaque(all_bytes.bytes)); }
int printk_q(char *b, int n) { return printk_snprintf(b, n, "%0.256q", opaque(all_bytes.bytes)); }
int plain_v(char *b, int n) { return loop_visible(b, n, opaque(all_bytes.bytes), 256); }
int plain_q(char *b, int n) { return loop_quoted(b, n, opaque(all_bytes.bytes), 256); }

void run_render(benchmark::State &state, RenderFn fn) {
    char buf[kBufferSize];
    for (auto _ : state) {
        int stored = fn(buf, kBufferSize);
        // Nothing reads the rendering, so these two calls keep the compiler from dropping the work
        // being timed.
        benchmark::DoNotOptimize(stored);
        benchmark::ClobberMemory();
    }
}

void check_pair(const char *what, RenderFn engine, RenderFn loop, std::size_t length) {
    char a[kBufferSize], b[kBufferSize];
    const int na = engine(a, kBufferSize), nb = loop(b, kBufferSize);
    // Equal counts are settled first; the extra byte compares the terminators too. The fixed
    // length catches an error that both sides share.
    if (na != nb || std::memcmp(a, b, static_cast<std::size_t>(na) + 1) != 0 ||
        static_cast<std::size_t>(na) != length) {
        std::fprintf(stderr, "%s: engine %d characters, loop %d, expected %zu\n", what, na, nb,
                     length);
        bench_abort("a rendering disagrees with the plain loop");
    }
}

}  // namespace

// For %v, 96 low bytes take 1 character and 32 take 2, making 160; the high half adds 2 to each,
// making 416. For %q, 189 bytes take 1, 6 take 2 and 61 take 4.
void check_renderings() {
    // 576 and 445 characters: the sums over the rendering table.
    check_pair("%v", printk_v, plain_v, 576);
    check_pair("%q", printk_q, plain_q, 445);
}

void register_render_benchmarks() {
    benchmark::RegisterBenchmark("render/visible/printk", run_render, printk_v)->UseRealTime();
    benchmark::RegisterBenchmark("render/visible/loop", run_render, plain_v)->UseRealTime();
    benchmark::RegisterBenchmark("render/quoted/printk", run_render, printk_q)->UseRealTime();
    benchmark::RegisterBenchmark("render/quoted/loop", run_render, plain_q)->UseRealTime();
}
