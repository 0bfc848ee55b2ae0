// Kernel and runtime services on Win32.
#include "platform/win32/services.h"

#include <windows.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::uint32_t win32_last_system_error(void) { return GetLastError(); }

int win32_system_error_text(std::uint32_t code, char *buf, int size) {
    if (size < 1)
        return 0;
    // Inserts stay unexpanded: the caller has no arguments for them.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buf, static_cast<DWORD>(size), nullptr);
    return static_cast<int>(length);
}

void win32_local_time(platform_local_time *time) {
    SYSTEMTIME now;
    std::memset(&now, 0, sizeof now);
    GetLocalTime(&now);
    time->year = now.wYear;
    time->month = now.wMonth;
    time->day = now.wDay;
    time->hour = now.wHour;
    time->minute = now.wMinute;
    time->second = now.wSecond;
}

int win32_module_path(char *buf, int size) {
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

int win32_process_id(void) { return _getpid(); }

// Advanced by the timer's tick, at most 15.6 ms by default.
std::int64_t win32_clock_ms(void) { return static_cast<std::int64_t>(GetTickCount64()); }

void win32_sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }

int win32_at_exit(void (*handler)(void)) { return std::atexit(handler); }
