// The one-pass copy of a text reads whole aligned blocks: texts that start
// right after and end right before a page without access, at every skew,
// length and room near the block sizes, come out as strnlen and memcpy give.
// On a processor with AVX2 and in a build without a memory checker, they
// are the one pass's; elsewhere the two passes'.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "format/text_copy.h"

namespace {

// One page of texts between two pages that fault on any access.
class GuardedPage {
public:
    GuardedPage() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void *map = mmap(nullptr, 3 * size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return;
        base_ = static_cast<char *>(map);
        if (mprotect(base_ + size_, size_, PROT_READ | PROT_WRITE) != 0)
            return;
        page_ = base_ + size_;
    }
    ~GuardedPage() {
        if (base_)
            munmap(base_, 3 * size_);
    }
    char *page() const { return page_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    char *base_ = nullptr;
    char *page_ = nullptr;
};

// Copies text (its NUL included) to `at` and checks printk_copy_text of it
// with every room given against the two-pass result. After the NUL comes
// filler that is not NUL, which must not be copied.
void check_copies(char *at, const std::string &text, const std::string &where) {
    std::memcpy(at, text.c_str(), text.size() + 1);
    const std::size_t length = text.size();
    const std::size_t rooms[] = {0,          1,          31,         32,        33,
                                 63,         64,         65,         length,    length + 1,
                                 length - 1, length / 2, length + 64, 2047};
    for (std::size_t room : rooms) {
        if (room > 4096)
            continue;
        std::string out(room + 64, '#');
        const std::size_t copied = printk_copy_text(&out[0], at, room);
        const std::size_t expected = std::min(length, room);
        ASSERT_EQ(expected, copied) << where << ", room " << room;
        ASSERT_EQ(text.substr(0, expected), out.substr(0, expected)) << where << ", room " << room;
        ASSERT_EQ(std::string(out.size() - expected, '#'), out.substr(expected))
            << where << ", room " << room << ": written past the copy";
    }
}

std::string text_of(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// The path these tests must see taken: the one pass wherever it can run.
bool one_pass_expected() {
#if defined(__x86_64__) && defined(TEXT_COPY_UNCHECKED_BUILD)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

class TextCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(one_pass_expected(), printk_copy_text_in_one_pass())
            << "the one pass is " << (one_pass_expected() ? "expected" : "not expected")
            << " on this processor and build";
    }
};

}  // namespace

TEST_F(TextCopy, TextsAtBothEdgesOfAPage) {
    GuardedPage guarded;
    ASSERT_NE(nullptr, guarded.page()) << "no guarded page: " << std::strerror(errno);
    char *const page = guarded.page();
    const std::size_t size = guarded.size();
    for (std::size_t length = 0; length <= 300; ++length) {
        const std::string text = text_of(length);
        // The text's NUL is the page's last byte.
        check_copies(page + size - length - 1, text, "at the end, length " + std::to_string(length));
        // The text begins at the page's first byte, then every skew.
        for (std::size_t skew = 0; skew < 64; ++skew) {
            std::memset(page, 'x', size);
            check_copies(page + skew, text,
                         "at skew " + std::to_string(skew) + ", length " + std::to_string(length));
        }
    }
}

TEST_F(TextCopy, LongTextsStopAtTheRoom) {
    GuardedPage guarded;
    ASSERT_NE(nullptr, guarded.page()) << "no guarded page: " << std::strerror(errno);
    const std::size_t size = guarded.size();
    for (std::size_t length : {1999u, 2047u, 2048u, 4000u}) {
        if (length + 1 > size)
            continue;
        check_copies(guarded.page() + size - length - 1, text_of(length),
                     "length " + std::to_string(length));
    }
}
