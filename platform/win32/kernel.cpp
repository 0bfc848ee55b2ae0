// Kernel and runtime services on Win32.
#include "platform/win32/services.h"

#include <windows.h>
#include <process.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

std::uint32_t minisyslog_os_last_system_error(void) { return GetLastError(); }

int minisyslog_os_system_error_text(std::uint32_t code, char *buf, int size) {
    if (size < 1)
        return 0;
    // Inserts stay unexpanded: the caller has no arguments for them.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buf, static_cast<DWORD>(size), nullptr);
    return static_cast<int>(length);
}

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01 00:00:00 UTC.
constexpr std::int64_t ticks_per_second = 10000000;
constexpr std::int64_t seconds_1601_to_1970 = 11644473600;

std::int64_t filetime_ticks(const FILETIME &time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

}  // namespace

// The clock GetLocalTime reads, taken in UTC: the second it names must not
// move when the zone does.
void minisyslog_os_wall_clock(platform_wall_time *now) {
    FILETIME reading;
    GetSystemTimeAsFileTime(&reading);
    const std::int64_t ticks = filetime_ticks(reading);
    now->seconds = ticks / ticks_per_second - seconds_1601_to_1970;
    now->microseconds = static_cast<std::int32_t>(ticks % ticks_per_second / 10);
}

int minisyslog_os_local_calendar(std::int64_t seconds, platform_local_time *local) {
    if (seconds < -seconds_1601_to_1970 ||
        seconds > INT64_MAX / ticks_per_second - seconds_1601_to_1970)
        return 0;
    const std::uint64_t ticks =
        static_cast<std::uint64_t>((seconds + seconds_1601_to_1970) * ticks_per_second);
    FILETIME utc_file;
    utc_file.dwLowDateTime = static_cast<DWORD>(ticks);
    utc_file.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME utc, now;
    std::memset(&now, 0, sizeof now);
    // The zone's bias, with its daylight bias where that date has one.
    FILETIME local_file;
    if (!FileTimeToSystemTime(&utc_file, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &now) ||
        !SystemTimeToFileTime(&now, &local_file))
        return 0;
    local->year = now.wYear;
    local->month = now.wMonth;
    local->day = now.wDay;
    local->hour = now.wHour;
    local->minute = now.wMinute;
    local->second = now.wSecond;
    local->utc_offset =
        static_cast<int>((filetime_ticks(local_file) - filetime_ticks(utc_file)) / ticks_per_second);
    return 1;
}

int minisyslog_os_module_path(char *buf, int size) {
    if (size < 1)
        return 0;
    std::memset(buf, 0, static_cast<std::size_t>(size));
    const DWORD length = GetModuleFileNameA(nullptr, buf, static_cast<DWORD>(size));
    // A path that fills the buffer was cut (and is not terminated on every
    // version of the system): treat it as unknown.
    if (length == 0 || length >= static_cast<DWORD>(size)) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<int>(length);
}

int minisyslog_os_program_name(char *buf, int size) {
    char path[MAX_PATH + 1];
    if (minisyslog_os_module_path(path, static_cast<int>(sizeof path)) == 0)
        return 0;
    const char *name = path;
    for (const char *at = path; *at; ++at)
        if (*at == '\\' || *at == '/')
            name = at + 1;
    std::size_t length = std::strlen(name);
    if (const char *dot = std::strrchr(name, '.'))
        length = static_cast<std::size_t>(dot - name);
    if (size < 1 || length == 0 || length >= static_cast<std::size_t>(size))
        return 0;
    std::memcpy(buf, name, length);
    buf[length] = '\0';
    return 1;
}

int minisyslog_os_process_id(void) { return _getpid(); }

// Advanced by the timer's tick, at most 15.6 ms by default.
std::int64_t minisyslog_os_clock_ms(void) { return static_cast<std::int64_t>(GetTickCount64()); }

void minisyslog_os_sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }

void minisyslog_os_yield_thread(void) { SwitchToThread(); }

int minisyslog_os_at_exit(void (*handler)(void)) { return std::atexit(handler); }
