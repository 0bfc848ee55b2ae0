// Once the log is open, a message takes nothing from the heap: a thousand
// syslog calls, to a real log file and a real UDP receiver on loopback,
// leave the heap's in-use count where it was and call no allocator.
//
// glibc only (mallinfo2, and the allocator's own entry points behind the
// counting wrappers below); the Win32 build leaves this suite out.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "minisyslog/syslog.h"
#include "platform/platform.h"
#include "support/platform_override.h"
#include "support/posix_net.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NO_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define NO_HEAP_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(NO_HEAP_SANITIZED)
#define NO_HEAP_MEASURED 1
#include <malloc.h>

// mallinfo2 shows what is in use, not what was taken and given back within
// a call, so every allocation is also counted on its way to glibc's own
// allocator. (A sanitizer brings an allocator of its own; then nothing here
// is defined and the test skips.)
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void __libc_free(void *block);
}

namespace {
std::atomic<unsigned long> allocations{0};
}

extern "C" void *malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *block, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
extern "C" void free(void *block) { __libc_free(block); }
#endif

namespace {

std::uint16_t receiver_port = 0;
char module_path[512];

class NoHeap : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/minisyslog-no-heap-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr) << std::strerror(errno);
        dir_ = dir_template;
        std::snprintf(module_path, sizeof module_path, "%s/no-heap", dir_.c_str());
        minisyslog_platform.module_path = [](char *buf, int size) {
            return std::snprintf(buf, static_cast<std::size_t>(size), "%s", module_path) < size
                       ? 1
                       : 0;
        };
        ASSERT_TRUE(receiver_.ok());
        receiver_port = receiver_.port();
        minisyslog_platform.service_port = [](const char *, const char *, std::uint16_t *port) {
            *port = receiver_port;
            return 1;
        };
    }

    void TearDown() override {
        closelog();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    // Reads every datagram that has arrived; returns how many.
    int drain() {
        int count = 0;
        std::string datagram;
        while (receiver_.receive(&datagram, count == 0 ? 1000 : 50))
            ++count;
        return count;
    }

    std::string dir_;
    PlatformOverride restore_;
    UdpReceiver receiver_{platform_htonl(0x7F000001u)};
};

TEST_F(NoHeap, AThousandMessagesLeaveTheHeapAsItWas) {
#ifndef NO_HEAP_MEASURED
    GTEST_SKIP() << "needs glibc's own allocator (mallinfo2); a sanitizer replaces it";
#else
    ASSERT_EQ(openlog("noheap", LOG_PID | LOG_NDELAY, LOG_LOCAL2), 0) << syslog_last_error();
    ASSERT_EQ(drain(), 2);  // the two announcements

    // A short line with the common conversions, and now and then a body too
    // long for the line, which is cut; in each message format in turn.
    static const std::string big(1999, 'b');
    auto log = [](int n) {
        syslog_set_format(n % 3);
        errno = ENOMEM;
        return n % 10 == 9 ? syslog(LOG_ERR, "Big string %s", big.c_str())
                           : syslog(LOG_INFO, "%s[%d]: connection from %I port %u: %m at %t",
                                    "sshd", n, platform_htonl(0xC0A80101u), 22u);
    };
    // Once per process, the first %m learns which errno values the C library
    // has texts for, and the C library keeps a text of its own from that;
    // one message of each kind and format comes first, outside the
    // measurement (the first header with a host name reads it, once).
    for (int n : {0, 1, 2, 9})
        ASSERT_EQ(log(n), 0);
    ASSERT_EQ(drain(), 4);

    // Calls in rounds of a hundred, so that the receiver's queue never
    // overflows; it is drained between rounds, outside the measurement.
    constexpr int rounds = 10, per_round = 100;
    long in_use_change[rounds];
    unsigned long allocated[rounds];
    int failed[rounds], received = 0;
    for (int round = 0; round < rounds; ++round) {
        failed[round] = 0;
        const std::size_t in_use = mallinfo2().uordblks;
        const unsigned long before = allocations.load();
        for (int i = 0; i < per_round; ++i)
            failed[round] += log(round * per_round + i) != 0;
        allocated[round] = allocations.load() - before;
        in_use_change[round] = static_cast<long>(mallinfo2().uordblks - in_use);
        received += drain();
    }
    closelog();
    syslog_set_format(SYSLOG_FORMAT_BSD);

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(failed[round], 0);
        EXPECT_EQ(in_use_change[round], 0);
        EXPECT_EQ(allocated[round], 0u);
    }
    EXPECT_EQ(received, rounds * per_round);

    // Every message reached the log file as well.
    std::ifstream file(dir_ + "/no-heap.log");
    int lines = 0;
    for (std::string line; std::getline(file, line);)
        lines += line.find(" noheap[") != std::string::npos &&
                 line.find("syslog client at") == std::string::npos &&
                 line.find("Logging to host") == std::string::npos;
    EXPECT_EQ(lines, rounds * per_round + 4);  // with the messages before the measurement
#endif
}

// BSD mode's calls, with printf's formats and messages longer than the
// default mode's line, take no heap either.
TEST_F(NoHeap, BsdModesMessagesLeaveTheHeapAsTheyWere) {
#ifndef NO_HEAP_MEASURED
    GTEST_SKIP() << "needs glibc's own allocator (mallinfo2); a sanitizer replaces it";
#else
    // The port named: the service's port is read once per process.
    const std::string host = "127.0.0.1:" + std::to_string(platform_ntohs(receiver_port));
    ASSERT_NE(syslog_set_loghost(host.c_str()), nullptr) << syslog_last_error();
    minisyslog_bsd_openlog("noheap", LOG_PID | LOG_NDELAY, LOG_LOCAL2);
    static const std::string big(5000, 'b');
    auto log = [](int n) {
        errno = ENOMEM;
        if (n % 10 == 9)
            minisyslog_bsd_syslog(LOG_ERR, "Big string %s", big.c_str());
        else
            minisyslog_bsd_syslog(LOG_INFO, "lost %ld packets from %s, %5.2f%%, %zu bytes: %m",
                                  static_cast<long>(n), "eth0", n / 7.0, sizeof big);
    };
    for (int n : {0, 9})
        log(n);
    ASSERT_EQ(drain(), 2);

    // In rounds, the receiver drained between them, outside the measurement.
    constexpr int rounds = 5, per_round = 100;
    int received = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t in_use = mallinfo2().uordblks;
        const unsigned long before = allocations.load();
        for (int i = 0; i < per_round; ++i)
            log(round * per_round + i);
        EXPECT_EQ(allocations.load() - before, 0u);
        EXPECT_EQ(static_cast<long>(mallinfo2().uordblks - in_use), 0);
        received += drain();
    }
    EXPECT_EQ(received, rounds * per_round);
#endif
}

}  // namespace
