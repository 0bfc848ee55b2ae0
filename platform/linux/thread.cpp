// Background threads and their wake-ups on Linux: POSIX threads, and a
// condition variable with its flag for each wake-up.
#include "platform/linux/services.h"

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <pthread.h>
#include <signal.h>

namespace {

// The flag, guarded by lock, keeps a raise that comes before the wait; several raises before one
// wait count as one.
struct wake_up {
    pthread_mutex_t lock;
    pthread_cond_t signal;
    bool raised;
};

struct thread_start {
    void (*body)(void *);
    void *argument;
};

void *run_thread(void *start) {
    // Copied and freed before the body runs, so the block is not held for the life of the thread.
    const thread_start copy = *static_cast<thread_start *>(start);
    std::free(start);
    copy.body(copy.argument);
    return nullptr;
}

}  // namespace

platform_thread minisyslog_os_start_thread(void (*body)(void *), void *argument) {
    // From malloc: the library needs no part of the C++ runtime's own.
    thread_start *start = static_cast<thread_start *>(std::malloc(sizeof(thread_start)));
    if (!start)
        return PLATFORM_INVALID_THREAD;
    *start = thread_start{body, argument};
    pthread_t thread;
    // The thread takes no signal meant for the program's own threads.
    sigset_t all, before;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so all signals are blocked across pthread_create
    // and the caller's own mask is put back afterwards.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int failed = pthread_create(&thread, nullptr, run_thread, start);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (failed) {
        // run_thread never ran, so the block still belongs to this function.
        std::free(start);
        return PLATFORM_INVALID_THREAD;
    }
    return static_cast<platform_thread>(thread);
}

void minisyslog_os_join_thread(platform_thread thread) {
    pthread_join(static_cast<pthread_t>(thread), nullptr);
}

platform_wake_up minisyslog_os_make_wake_up(void) {
    wake_up *made = static_cast<wake_up *>(std::malloc(sizeof(wake_up)));
    if (made)
        minisyslog_os_renew_wake_up(made);
    return made;
}

void minisyslog_os_raise_wake_up(platform_wake_up handle) {
    wake_up *w = static_cast<wake_up *>(handle);
    pthread_mutex_lock(&w->lock);
    w->raised = true;
    pthread_cond_signal(&w->signal);
    pthread_mutex_unlock(&w->lock);
}

int minisyslog_os_await_wake_up(platform_wake_up handle, int timeout_ms) {
    wake_up *w = static_cast<wake_up *>(handle);
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // The deadline is absolute. With the clock at 10.7 s and a timeout of 2500 ms, this gives 12 s
    // and 1200000000 ns, carried over to 13 s and 200000000 ns.
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&w->lock);
    // A wait may end without a signal, so the flag decides; waiting again keeps the same deadline.
    while (!w->raised && pthread_cond_timedwait(&w->signal, &w->lock, &until) != ETIMEDOUT) {
    }
    const int raised = w->raised;
    // Cleared under the same lock, so each raise is consumed by one wait; one that arrives just as
    // time runs out still returns 1.
    w->raised = false;
    pthread_mutex_unlock(&w->lock);
    return raised;
}

// Serves first set-up and renewal alike: the old state is overwritten, not destroyed, and a
// pending raise is dropped, so no other thread may be using it.
void minisyslog_os_renew_wake_up(platform_wake_up handle) {
    wake_up *w = static_cast<wake_up *>(handle);
    pthread_mutex_init(&w->lock, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Must match the clock that minisyslog_os_await_wake_up reads; the default is the realtime
    // clock.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&w->signal, &attributes);
    pthread_condattr_destroy(&attributes);
    w->raised = false;
}
