// The process-wide lock on Linux: a plain pthread mutex, made on first use
// and made anew in the child of every fork.
#include "platform/linux/services.h"

#include <pthread.h>

namespace {

pthread_once_t lock_once = PTHREAD_ONCE_INIT;
pthread_mutex_t process_lock;

void make_lock(void) {
    pthread_mutex_init(&process_lock, nullptr);
}

void take_lock(void) { pthread_mutex_lock(&process_lock); }
void give_lock(void) { pthread_mutex_unlock(&process_lock); }

// The fork waits for the lock, so that the child gets the state whole; the
// child's copy belongs to a thread id that no longer exists there, so it is
// made anew rather than released.
void make_lock_with_fork_handlers(void) {
    make_lock();
    pthread_atfork(take_lock, give_lock, make_lock);
}

}  // namespace

void minisyslog_os_lock(void) {
    pthread_once(&lock_once, make_lock_with_fork_handlers);
    take_lock();
}

void minisyslog_os_unlock(void) { give_lock(); }

void minisyslog_os_at_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
    pthread_atfork(prepare, parent, child);
}
