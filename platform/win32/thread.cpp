// Background threads and their wake-ups on Win32: threads of the C
// runtime, and auto-reset events.
#include "platform/win32/services.h"

#include <windows.h>
#include <process.h>

#include <cstdlib>

namespace {

struct thread_start {
    void (*body)(void *);
    void *argument;
};

unsigned __stdcall run_thread(void *start) {
    const thread_start copy = *static_cast<thread_start *>(start);
    std::free(start);
    copy.body(copy.argument);
    return 0;
}

}  // namespace

platform_thread minisyslog_os_start_thread(void (*body)(void *), void *argument) {
    // From malloc: the library needs no part of the C++ runtime's own.
    thread_start *start = static_cast<thread_start *>(std::malloc(sizeof(thread_start)));
    if (!start)
        return PLATFORM_INVALID_THREAD;
    *start = thread_start{body, argument};
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, run_thread, start, 0, nullptr);
    if (thread == 0) {
        std::free(start);
        return PLATFORM_INVALID_THREAD;
    }
    return static_cast<platform_thread>(thread);
}

void minisyslog_os_join_thread(platform_thread thread) {
    const HANDLE handle = reinterpret_cast<HANDLE>(thread);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

platform_wake_up minisyslog_os_make_wake_up(void) {
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void minisyslog_os_raise_wake_up(platform_wake_up handle) { SetEvent(static_cast<HANDLE>(handle)); }

int minisyslog_os_await_wake_up(platform_wake_up handle, int timeout_ms) {
    return WaitForSingleObject(static_cast<HANDLE>(handle), static_cast<DWORD>(timeout_ms)) ==
           WAIT_OBJECT_0;
}

// No fork on Win32.
void minisyslog_os_renew_wake_up(platform_wake_up) {}
