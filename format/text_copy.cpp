// Copying a text while it is measured. A long text is the engine's most
// expensive argument: measured first and copied after, it is read twice.
// Where the processor has 32-byte vectors, one pass looks for the NUL and
// stores the characters from the same loads.
#include "format/text_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(hwaddress_sanitizer)
#define MINISYSLOG_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MINISYSLOG_SANITIZED 1
#endif
// The one pass reads whole aligned blocks, and so the bytes after the NUL
// in the NUL's block: harmless, since an aligned block never reaches into
// another page, but a memory checker would rightly report them. Sanitized
// builds take the two passes, and so does a program run under valgrind
// where its header was there at the build.
#if !defined(MINISYSLOG_SANITIZED)
#define MINISYSLOG_VECTOR_COPY 1
#include <immintrin.h>
#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define MINISYSLOG_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#endif
#endif
#if !defined(MINISYSLOG_UNDER_VALGRIND)
#define MINISYSLOG_UNDER_VALGRIND() false
#endif
#endif
#endif

namespace {

std::size_t copy_text_in_two_passes(char *to, const char *from, std::size_t room) {
    const std::size_t length = strnlen(from, room);
    std::memcpy(to, from, length);
    return length;
}

#if defined(MINISYSLOG_VECTOR_COPY)

#define MINISYSLOG_AVX2 __attribute__((target("avx2")))

MINISYSLOG_AVX2 inline unsigned nul_bits(__m256i characters) {
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(characters, _mm256_setzero_si256())));
}

MINISYSLOG_AVX2 inline __m256i load_block(const char *block) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(block));
}

// The aligned block at `from + copied`: copies its characters, up to the
// NUL or the room's end; true when the text is done. A last run of fewer
// than 32 stores the 32 characters that end it, some of them again, which
// lie before its end and so inside the text.
MINISYSLOG_AVX2 inline bool copy_block(char *to, const char *from, std::size_t room,
                                       std::size_t &copied) {
    const __m256i characters = load_block(from + copied);
    const unsigned nuls = nul_bits(characters);
    std::size_t run = nuls ? static_cast<std::size_t>(__builtin_ctz(nuls)) : 32;
    if (run > room - copied)
        run = room - copied;
    if (run == 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + copied), characters);
    } else if (copied + run >= 32) {
        const std::size_t end = copied + run;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + end - 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + end - 32)));
    } else {
        std::memcpy(to + copied, from + copied, run);
    }
    copied += run;
    return nuls || copied == room;
}

// Every load of the text's blocks is aligned, and no block is loaded before
// the one ahead of it is known to hold no NUL, except its partners in the
// same aligned 128 bytes, which lie in the same page.
MINISYSLOG_AVX2 std::size_t copy_text_in_one_pass(char *to, const char *from, std::size_t room) {
    // The first block counts from `from` on.
    const std::size_t skew = reinterpret_cast<std::uintptr_t>(from) & 31;
    const unsigned nuls = nul_bits(load_block(from - skew)) >> skew;
    const std::size_t run = nuls ? static_cast<std::size_t>(__builtin_ctz(nuls)) : 32 - skew;
    if (run >= room) {
        std::memcpy(to, from, room);
        return room;
    }
    std::memcpy(to, from, run);
    if (nuls)
        return run;

    // From here on `from + copied` is aligned. Four blocks a step once they
    // line up in aligned 128 bytes, while all are whole characters and fit.
    std::size_t copied = run;
    while ((reinterpret_cast<std::uintptr_t>(from + copied) & 127) != 0)
        if (copy_block(to, from, room, copied))
            return copied;
    while (room - copied >= 128) {
        const char *const block = from + copied;
        const __m256i a = load_block(block);
        const __m256i b = load_block(block + 32);
        const __m256i c = load_block(block + 64);
        const __m256i d = load_block(block + 96);
        if (nul_bits(_mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d))))
            break;
        char *const at = to + copied;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(at + 32), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(at + 64), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(at + 96), d);
        copied += 128;
    }

    // Then a block at a time, up to the NUL or the room's end.
    while (!copy_block(to, from, room, copied)) {
    }
    return copied;
}

// Decided once, while the program starts. A call from another static
// initializer that comes before this one finds it false: two passes.
bool vectors_usable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && !MINISYSLOG_UNDER_VALGRIND();
}
const bool use_one_pass = vectors_usable();
#endif

}  // namespace

bool printk_copy_text_in_one_pass() {
#if defined(MINISYSLOG_VECTOR_COPY)
    return use_one_pass;
#else
    return false;
#endif
}

std::size_t printk_copy_text(char *to, const char *from, std::size_t room) {
#if defined(MINISYSLOG_VECTOR_COPY)
    if (use_one_pass)
        return copy_text_in_one_pass(to, from, room);
#endif
    return copy_text_in_two_passes(to, from, room);
}
