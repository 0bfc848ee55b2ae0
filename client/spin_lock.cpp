/*
 * Makes waiters retry an atomic in numbered steps, each costlier than the last, for an exclusive
 * lock with an optional timeout and for a lock that sharers and one writer use.
 */
#include "client/spin_lock.h"

#include "platform/platform.h"

namespace {

constexpr unsigned SPINS = 64;
constexpr unsigned YIELDS = 256;

}  // namespace

void syslog_wait_step(unsigned step) {
    if (step < SPINS)
        return;
    // Steps 0 to 63 return at once, 64 to 319 yield, later ones sleep 1 ms.
    if (step < SPINS + YIELDS)
        minisyslog_platform.yield_thread();
    else
        minisyslog_platform.sleep_ms(1);
}

bool syslog_lock::try_lock_for(int timeout_ms) {
    std::int64_t start = 0;
    for (unsigned step = 0;; ++step) {
        if (try_lock())
            return true;
        // The timeout runs from step 64, sparing short waits the clock; a timeout of 0 still makes
        // 66 attempts.
        if (timeout_ms >= 0 && step == SPINS)
            start = minisyslog_platform.clock_ms();
        if (timeout_ms >= 0 && step > SPINS && minisyslog_platform.clock_ms() - start >= timeout_ms)
            return false;
        syslog_wait_step(step);
    }
}

void syslog_shared_lock::lock_shared() {
    for (unsigned step = 0;; ++step) {
        unsigned seen = state_.load(std::memory_order_relaxed);
        if (!(seen & WRITER) &&
            state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire))
            return;
        syslog_wait_step(step);
    }
}

void syslog_shared_lock::lock() {
    // The writer's bit first, so that no new sharer comes, then the wait
    // for those inside.
    for (unsigned step = 0;; ++step) {
        // Setting the bit again changes nothing, so a second writer retries until the old value
        // lacks it.
        const unsigned seen = state_.fetch_or(WRITER, std::memory_order_acquire);
        if (!(seen & WRITER))
            break;
        syslog_wait_step(step);
    }
    for (unsigned step = 0; state_.load(std::memory_order_acquire) != WRITER; ++step)
        syslog_wait_step(step);
}
