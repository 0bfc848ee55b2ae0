// The process-wide lock on Win32: a critical section (the client never takes
// it twice in one thread), made by the first thread that asks for it.
#include "platform/win32/services.h"

#include <windows.h>

namespace {

CRITICAL_SECTION process_lock;
// 0: not made; 1: being made by one thread; 2: ready.
volatile LONG lock_state = 0;

void make_lock_once(void) {
    if (InterlockedCompareExchange(&lock_state, 0, 0) == 2)
        return;
    if (InterlockedCompareExchange(&lock_state, 1, 0) == 0) {
        InitializeCriticalSection(&process_lock);
        InterlockedExchange(&lock_state, 2);
        return;
    }
    while (InterlockedCompareExchange(&lock_state, 2, 2) != 2)
        Sleep(0);
}

}  // namespace

void minisyslog_os_lock(void) {
    make_lock_once();
    EnterCriticalSection(&process_lock);
}

void minisyslog_os_unlock(void) { LeaveCriticalSection(&process_lock); }

// No fork on Win32.
void minisyslog_os_at_fork(void (*)(void), void (*)(void), void (*)(void)) {}
