// The client's own locks, on atomics alone: the library needs no thread
// library of the C++ runtime, so that a C program links its archive with
// the C compiler. A waiter spins a little, then gives up its turn, then
// sleeps: every hold is short or bounded (a frame's send, an opening).
#ifndef MINISYSLOG_CLIENT_SPIN_LOCK_H
#define MINISYSLOG_CLIENT_SPIN_LOCK_H

#include <atomic>

class syslog_lock {
public:
    void lock() {
        if (!try_lock())
            try_lock_for(-1);
    }
    // Waits at most timeout_ms (forever when below 0). true: taken.
    bool try_lock_for(int timeout_ms);
    // One attempt, no wait.
    bool try_lock() {
        return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
    }
    void unlock() { held_.store(false, std::memory_order_release); }
    // In the child of a fork: the holder's thread is gone.
    void reset() { held_.store(false, std::memory_order_relaxed); }

private:
    std::atomic<bool> held_{false};
};

// Many holders that share it, or one alone.
class syslog_shared_lock {
public:
    void lock_shared();
    void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }
    void lock();
    void unlock() { state_.fetch_and(~WRITER, std::memory_order_release); }
    void reset() { state_.store(0, std::memory_order_relaxed); }

private:
    static constexpr unsigned WRITER = 1u << 31;
    std::atomic<unsigned> state_{0};  // WRITER, and the count of sharers
};

// Holds a syslog_lock for a scope.
class syslog_hold {
public:
    explicit syslog_hold(syslog_lock &lock) : lock_(lock) { lock_.lock(); }
    ~syslog_hold() { lock_.unlock(); }
    syslog_hold(const syslog_hold &) = delete;
    syslog_hold &operator=(const syslog_hold &) = delete;

private:
    syslog_lock &lock_;
};

// One step of waiting: spins first, then yields, then sleeps.
void syslog_wait_step(unsigned step);

#endif
