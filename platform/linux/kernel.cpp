// Kernel and runtime services on Linux.
#include "platform/linux/services.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "platform/linux/error_codes.h"

std::uint32_t minisyslog_os_last_system_error(void) { return static_cast<std::uint32_t>(errno); }

namespace {

// The C library has no count of its errno texts (no _sys_nerr), so it is
// learned from strerror itself: a code is unknown when its text is the one
// the library gives every unknown code. glibc writes that text with the
// code's number ("Unknown error 4242"), musl gives one text for all of them
// ("No error information"); both forms are recognised by comparing with a
// code far above any errno. The count is one past the highest known code.
bool errno_text_is_unknown(int code, const char *unknown_prefix, std::size_t prefix_length,
                           bool numbered) {
    const char *text = std::strerror(code);
    if (!numbered)
        return std::strcmp(text, unknown_prefix) == 0;
    char expected[128];
    std::snprintf(expected, sizeof expected, "%.*s%d", static_cast<int>(prefix_length),
                  unknown_prefix, code);
    return std::strcmp(text, expected) == 0;
}

int learn_errno_text_count(void) {
    constexpr int probe = 100000;
    constexpr int highest_candidate = 4096;
    char unknown[128];
    std::snprintf(unknown, sizeof unknown, "%s", std::strerror(probe));
    char probe_digits[16];
    std::snprintf(probe_digits, sizeof probe_digits, "%d", probe);
    const std::size_t length = std::strlen(unknown), digits = std::strlen(probe_digits);
    const bool numbered =
        length >= digits && std::strcmp(unknown + length - digits, probe_digits) == 0;
    const std::size_t prefix_length = numbered ? length - digits : length;

    int count = 1;
    for (int code = 1; code < highest_candidate; ++code)
        if (!errno_text_is_unknown(code, unknown, prefix_length, numbered))
            count = code + 1;
    return count;
}

// Learned at the first call; threads that race it learn the same count.
std::atomic<int> errno_text_count{0};

}  // namespace

int minisyslog_os_errno_text_count(void) {
    int count = errno_text_count.load(std::memory_order_relaxed);
    if (count == 0) {
        count = learn_errno_text_count();
        errno_text_count.store(count, std::memory_order_relaxed);
    }
    return count;
}

int minisyslog_os_system_error_text(std::uint32_t code, char *buf, int size) {
    const char *text = minisyslog_winsock_code_text(static_cast<int>(code));
    if (!text && code < static_cast<std::uint32_t>(minisyslog_os_errno_text_count()))
        text = std::strerror(static_cast<int>(code));
    if (!text || size < 1)
        return 0;
    const int length = std::snprintf(buf, static_cast<std::size_t>(size), "%s", text);
    return length >= 0 && length < size ? length : 0;
}

void minisyslog_os_wall_clock(platform_wall_time *now) {
    timespec reading{};
    clock_gettime(CLOCK_REALTIME, &reading);
    now->seconds = static_cast<std::int64_t>(reading.tv_sec);
    now->microseconds = static_cast<std::int32_t>(reading.tv_nsec / 1000);
}

// localtime_r holds the C library's time zone lock while it converts, and a
// fork copies that lock as it stands: had another thread been converting,
// the child would wait for it for good at its first message. The
// conversion therefore runs under the process-wide lock, which every fork
// waits for; it runs seldom, once a second in each thread that logs. No
// tzset here: with TZ unset, glibc's allocates at every call. A zone the
// program changes shows once it calls tzset, as for localtime_r.
int minisyslog_os_local_calendar(std::int64_t seconds, platform_local_time *local) {
    const std::time_t at = static_cast<std::time_t>(seconds);
    if (static_cast<std::int64_t>(at) != seconds)
        return 0;
    std::tm parts{};
    minisyslog_os_lock();
    const bool converted = localtime_r(&at, &parts) != nullptr;
    minisyslog_os_unlock();
    if (!converted)
        return 0;
    local->year = parts.tm_year + 1900;
    local->month = parts.tm_mon + 1;
    local->day = parts.tm_mday;
    local->hour = parts.tm_hour;
    local->minute = parts.tm_min;
    local->second = parts.tm_sec;
    local->utc_offset = static_cast<int>(parts.tm_gmtoff);
    return 1;
}

int minisyslog_os_module_path(char *buf, int size) {
    if (size < 1)
        return 0;
    const ssize_t length = readlink("/proc/self/exe", buf, static_cast<std::size_t>(size));
    // A path that fills the buffer may have been cut: treat it as unknown.
    if (length <= 0 || length >= size)
        return 0;
    buf[length] = '\0';
    return static_cast<int>(length);
}

int minisyslog_os_program_name(char *buf, int size) {
    // The name the C library's syslog(3) takes: argv[0] without its
    // directory, set up before main.
    const char *name = program_invocation_short_name;
    const std::size_t length = name ? std::strlen(name) : 0;
    if (size < 1 || length == 0 || length >= static_cast<std::size_t>(size))
        return 0;
    std::memcpy(buf, name, length + 1);
    return 1;
}

namespace {

// getpid is a system call, and every line with LOG_PID asks for the id. It
// is read once and kept; a child made by fork forgets the parent's at once,
// before it returns from fork. (A child of vfork or of a bare clone must not
// log before it execs, as it may do little else there anyway.) Threads read
// and store it at once: every store is of the same value.
std::atomic<int> known_process_id{0};  // 0: not read in this process yet
pthread_once_t fork_handler_once = PTHREAD_ONCE_INIT;

void forget_process_id(void) { known_process_id.store(0, std::memory_order_relaxed); }

void set_fork_handler(void) { pthread_atfork(nullptr, nullptr, forget_process_id); }

}  // namespace

int minisyslog_os_process_id(void) {
    int id = known_process_id.load(std::memory_order_relaxed);
    if (id == 0) {
        pthread_once(&fork_handler_once, set_fork_handler);
        id = static_cast<int>(getpid());
        known_process_id.store(id, std::memory_order_relaxed);
    }
    return id;
}

// The coarse clock is the tick's time, read without asking the hardware: a
// few nanoseconds, where the exact one costs tens.
std::int64_t minisyslog_os_clock_ms(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void minisyslog_os_sleep_ms(unsigned milliseconds) {
    timespec left{static_cast<std::time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void minisyslog_os_yield_thread(void) { sched_yield(); }

int minisyslog_os_at_exit(void (*handler)(void)) { return std::atexit(handler); }
