#include "client/stream_ledger.h"

#include <atomic>
#include <cstdint>

#include "client/spin_lock.h"

namespace {

// Bytes the peer's kernel may have acknowledged and its daemon not yet
// read, or read and not yet written out, when it dies. A SIGKILLed
// rsyslogd (its queue direct) loses such messages: with the kernel's count
// alone, one of twelve runs of four threads' load counted as sent a
// message that never reached its file, the 40 bytes its socket held unread
// at the kill. So the count alone proves a message only once this much
// more followed it out of the send queue. (What a daemon has read into a
// queue of its own in memory is beyond any count of the client's.)
constexpr std::uint64_t MARGIN_BYTES = std::uint64_t{64} << 10;
// Or once its bytes were out and the peer stayed connected this long
// after: a daemon that reads at all has written them out by then.
constexpr std::int64_t GRACE_MS = 1000;
constexpr int SEGMENTS = 512;
// Past this many pending entries an add reads the count, at most once a
// reading interval, so that a busy stream reads it seldom.
constexpr int READING_MARK = SEGMENTS * 3 / 4;
constexpr std::int64_t READING_INTERVAL_MS = 5;
// The client's own close waits for acknowledgements while they come.
constexpr int FINISH_STEP_MS = 5;
constexpr int FINISH_STALL_MS = 100;

// Messages whose frames end at or before `end` and after the entry before.
struct segment {
    std::uint64_t end;
    std::uint32_t messages;
};

// Everything under ledger_lock.
struct ledger_record {
    platform_socket sock = PLATFORM_INVALID_SOCKET;
    std::uint64_t written = 0;  // bytes handed to the stream
    segment ring[SEGMENTS];
    int head = 0, count = 0;
    // A reading that showed `acknowledged` bytes out at `at_ms` (0: none
    // waiting), which proves them once the grace time passed connected.
    std::uint64_t candidate = 0;
    std::int64_t candidate_ms = 0;
    std::int64_t reading_ms = 0;  // the last reading
};

ledger_record ledger;
syslog_lock ledger_lock;
std::atomic<unsigned long long> sent_count{0};
std::atomic<unsigned long long> unconfirmed_count{0};

segment &entry_at(int i) { return ledger.ring[(ledger.head + i) % SEGMENTS]; }

// Counts the pending entries that end at or before offset as sent.
void confirm_up_to(std::uint64_t offset) {
    unsigned long long confirmed = 0;
    while (ledger.count > 0 && entry_at(0).end <= offset) {
        confirmed += entry_at(0).messages;
        ledger.head = (ledger.head + 1) % SEGMENTS;
        --ledger.count;
    }
    sent_count.fetch_add(confirmed, std::memory_order_relaxed);
}

void count_pending_unconfirmed(void) {
    unsigned long long pending = 0;
    for (int i = 0; i < ledger.count; ++i)
        pending += entry_at(i).messages;
    unconfirmed_count.fetch_add(pending, std::memory_order_relaxed);
    ledger.head = ledger.count = 0;
}

// Bytes out of the send queue by the kernel's count; false when it cannot
// be read.
bool read_acknowledged(std::uint64_t *acknowledged) {
    const int unacknowledged = minisyslog_platform.unacknowledged_bytes(ledger.sock);
    if (unacknowledged < 0)
        return false;
    const std::uint64_t waiting = static_cast<std::uint64_t>(unacknowledged);
    *acknowledged = waiting >= ledger.written ? 0 : ledger.written - waiting;
    return true;
}

// Under the lock, with a connection: one reading, and what it proves.
void settle_locked(void) {
    const std::int64_t now = minisyslog_platform.clock_ms();
    ledger.reading_ms = now;
    std::uint64_t acknowledged;
    if (ledger.count == 0 || !read_acknowledged(&acknowledged))
        return;
    if (acknowledged >= MARGIN_BYTES)
        confirm_up_to(acknowledged - MARGIN_BYTES);
    if (ledger.candidate_ms != 0 && now - ledger.candidate_ms >= GRACE_MS) {
        if (!minisyslog_platform.stream_closed(ledger.sock))
            confirm_up_to(ledger.candidate);
        ledger.candidate_ms = 0;
    }
    if (ledger.candidate_ms == 0 && ledger.count > 0 && acknowledged >= entry_at(0).end) {
        ledger.candidate = acknowledged;
        ledger.candidate_ms = now;
    }
}

void forget_connection_locked(void) {
    ledger.sock = PLATFORM_INVALID_SOCKET;
    ledger.written = 0;
    ledger.head = ledger.count = 0;
    ledger.candidate_ms = 0;
}

}  // namespace

void syslog_ledger_start(platform_socket sock) {
    const syslog_hold hold(ledger_lock);
    count_pending_unconfirmed();
    forget_connection_locked();
    ledger.sock = sock;
}

void syslog_ledger_add(platform_socket sock, int bytes, bool counted) {
    const syslog_hold hold(ledger_lock);
    // A frame that went out on a connection whose ledger was settled
    // meanwhile (a switch to another destination): no count proves it.
    if (sock != ledger.sock) {
        unconfirmed_count.fetch_add(counted ? 1 : 0, std::memory_order_relaxed);
        return;
    }
    ledger.written += static_cast<std::uint64_t>(bytes);
    if (!counted)
        return;
    if (ledger.count == SEGMENTS) {
        segment &last = entry_at(ledger.count - 1);
        last.end = ledger.written;
        ++last.messages;
    } else {
        entry_at(ledger.count++) = segment{ledger.written, 1};
    }
    if (ledger.count >= READING_MARK &&
        minisyslog_platform.clock_ms() - ledger.reading_ms >= READING_INTERVAL_MS)
        settle_locked();
}

void syslog_ledger_settle(void) {
    const syslog_hold hold(ledger_lock);
    if (ledger.sock != PLATFORM_INVALID_SOCKET)
        settle_locked();
}

void syslog_ledger_break(platform_socket sock) {
    const syslog_hold hold(ledger_lock);
    if (sock != ledger.sock)
        return;
    // No reading now: a reset connection's send queue is empty, its bytes
    // thrown away, not delivered.
    count_pending_unconfirmed();
    forget_connection_locked();
}

void syslog_ledger_finish(platform_socket sock, platform_tls tls, int timeout_ms) {
    // Counted in steps, not read off the clock, which a test may stop.
    const int steps = timeout_ms / FINISH_STEP_MS;
    int last_progress = 0;
    std::uint64_t seen = 0;
    for (int step = 0;; ++step) {
        {
            const syslog_hold hold(ledger_lock);
            if (sock != ledger.sock)
                return;
            std::uint64_t acknowledged = 0;
            const bool read = ledger.count > 0 && read_acknowledged(&acknowledged);
            if (acknowledged > seen) {
                seen = acknowledged;
                last_progress = step;
            }
            const bool all_out = read && acknowledged == ledger.written;
            if (ledger.count == 0 || !read || all_out || step >= steps ||
                (step - last_progress) * FINISH_STEP_MS >= FINISH_STALL_MS) {
                // The peer's kernel has these, and the peer is still there
                // (a TLS server's own records, read by the stream, do not
                // count as its end).
                const bool closed = tls != PLATFORM_INVALID_TLS ? minisyslog_platform.tls_closed(tls)
                                                                : minisyslog_platform.stream_closed(sock);
                if (read && !closed)
                    confirm_up_to(acknowledged);
                count_pending_unconfirmed();
                forget_connection_locked();
                return;
            }
        }
        minisyslog_platform.sleep_ms(FINISH_STEP_MS);
    }
}

void syslog_ledger_counts(unsigned long long *sent, unsigned long long *unconfirmed) {
    *sent = sent_count.load(std::memory_order_relaxed);
    *unconfirmed = unconfirmed_count.load(std::memory_order_relaxed);
}

void syslog_ledger_forget(void) {
    ledger_lock.reset();
    // The parent counts its own pending messages.
    ledger.head = ledger.count = 0;
    ledger.candidate_ms = 0;
}
