#include "client/delivery.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/destination_list.h"
#include "client/emit.h"
#include "client/file_sink.h"
#include "client/spin_lock.h"
#include "client/transport.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace {

// No wait of a caller's lasts longer: for room in a full queue (the block
// policy), for a message at the flush level, for closelog's delivery.
constexpr int BOUND_MS = 1000;
// Each thread keeps to one shard; threads beyond take turns.
constexpr int SHARDS = 8;
// The background thread's rounds when it has nothing to do: a buffered
// line reaches the file within twice this, asynchronously.
constexpr int ASYNC_ROUND_MS = 40;
// Synchronously a buffered line waits at most a second: the flusher looks
// every round, and writes what has waited this long.
constexpr int SYNC_ROUND_MS = 100;
constexpr std::int64_t SYNC_LINE_WAITS_MS = 1000 - SYNC_ROUND_MS - 2 * PLATFORM_CLOCK_LAG_MS;
constexpr std::size_t DEFAULT_MESSAGES = 10000;
constexpr std::size_t DEFAULT_BYTES = std::size_t{8} << 20;
// One record of a shard: what the line and the datagram are built from,
// then the body. size 0 marks the rest of the ring as unused.
struct queued_header {
    std::uint32_t size;  // of the whole record, a multiple of 8
    std::int32_t body_length;        // of what follows: the structured text, then the body
    std::int32_t structured_length;  // "MSGID STRUCTURED-DATA" before the body; 0: none
    std::int32_t priority;
    std::uint32_t flags;
    std::uint64_t ticket;
    syslog_settings_view settings;
    printk_clock_reading time;
};
constexpr std::uint32_t FLUSH = 1;    // at the flush level: its caller waits for it
constexpr std::uint32_t COUNTED = 2;  // a caller's message, not a report of ours
// Its line is in the file; its message waits for a connection. Set by the
// sender, which owns the record then.
constexpr std::uint32_t FILED = 4;
// A sender whose record waits for a connection tries again once a connect
// again may be due: the transport's interval, and a clock's lag.
constexpr int HELD_WAIT_MS = 1000 + PLATFORM_CLOCK_LAG_MS;
constexpr std::uint64_t RECORD_ALIGN = 8;

// A ring of records that the producers of its threads fill, under their
// lock, and the background thread empties, without it. A caller touches
// its own shard's lines alone: what it shares with the other shards, the
// queue's allowance of messages, it takes in batches.
struct shard_record {
    syslog_lock producers;
    // Under producers:
    std::uint64_t next_ticket = 1;
    std::uint64_t known_tail = 0;  // the tail as last read; read again when room seems short
    std::int64_t allowance = 0;    // messages this shard may still queue
    std::atomic<unsigned long long> queued{0};  // stored under producers; read by the stats
    // The shard's threads' drops: all, and those its next message reports.
    std::atomic<unsigned long long> dropped{0};
    std::atomic<unsigned long long> unreported{0};
    char *ring = nullptr;
    std::uint64_t capacity = 0;
    alignas(64) std::atomic<std::uint64_t> head{0};  // where the next record goes
    alignas(64) std::atomic<std::uint64_t> tail{0};  // the oldest record not yet delivered
    std::atomic<std::uint64_t> done_ticket{0};       // the last flush-level record delivered
};

shard_record shards[SHARDS];
std::atomic<unsigned> shards_given{0};
thread_local int own_shard = -1;

std::atomic<bool> async_mode{false};
std::atomic<std::size_t> queue_messages{DEFAULT_MESSAGES};
std::atomic<std::size_t> queue_bytes{DEFAULT_BYTES};
std::atomic<int> queue_policy{SYSLOG_QUEUE_DROP};
// The allowance of messages that no shard holds and no queued message
// takes: the queue's bound less what is queued and what the shards hold.
std::atomic<std::int64_t> free_messages{DEFAULT_MESSAGES};
// A shard takes at most this many at once, fewer as the queue fills, so
// that what idle shards hold stays a small part of the bound.
constexpr std::int64_t ALLOWANCE_BATCH = 64;
// The synchronous delivery's count; each shard keeps the asynchronous one.
std::atomic<unsigned long long> sync_queued{0};
// Drops of a call that found no queue at all; the shards count the others.
std::atomic<unsigned long long> dropped_count{0};

// The background threads: the first started at the first line buffered,
// the others at the first message queued; stopped by closelog and exit.
// Each sends on a lane of its own and empties the shards of its number.
constexpr int SENDERS = SYSLOG_TRANSPORT_LANES;
static_assert(SENDERS <= FILE_SINK_COLLECTORS, "each sender collects its file lines apart");
struct alignas(64) sender_record {  // a line each: callers read idle
    platform_thread thread = PLATFORM_INVALID_THREAD;
    platform_wake_up wake = nullptr;
    std::atomic<bool> idle{false};
};
sender_record senders[SENDERS];
syslog_lock background_lock;  // starting and stopping
std::atomic<int> senders_running{0};
std::atomic<bool> background_stop{false};

std::uint64_t record_size(int body_length) {
    const std::uint64_t bytes = sizeof(queued_header) + static_cast<std::uint64_t>(body_length);
    return (bytes + RECORD_ALIGN - 1) / RECORD_ALIGN * RECORD_ALIGN;
}

// The record at offset is the mark that the rest of the ring is unused: its
// size alone is read, since less than a header may be left before the end.
bool unused_to_end(const shard_record &shard, std::uint64_t offset) {
    std::uint32_t size;
    std::memcpy(&size, shard.ring + offset, sizeof size);
    return size == 0;
}

bool queue_empty(void) {
    for (const shard_record &shard : shards)
        if (shard.tail.load(std::memory_order_acquire) != shard.head.load(std::memory_order_acquire))
            return false;
    return true;
}

// Under the shard's producers: what it holds goes back to the queue's.
void return_allowance(shard_record &shard, std::int64_t delivered) {
    free_messages.fetch_add(shard.allowance + delivered, std::memory_order_release);
    shard.allowance = 0;
}

// Builds the line and the datagram of a record, into line.
syslog_message record_message(const queued_header &record, const char *payload, char *line) {
    const syslog_text_span structured{record.structured_length > 0 ? payload : nullptr,
                                      record.structured_length};
    const char *body = payload + record.structured_length;
    const int body_length = record.body_length - record.structured_length;
    return syslog_message{
        syslog_compose_line_from_body(line, record.priority, record.settings, record.time,
                                      structured, body, body_length),
        {record.settings.format, record.priority, record.settings.facility, record.settings.ident,
         record.settings.options, &record.time},
        (record.flags & FLUSH) != 0,
        (record.flags & COUNTED) != 0,
        structured,
        {body, body_length, nullptr, nullptr, 0},
        true};
}

// Hands a record to the sinks, its line to the file unless it is there.
// false: the destination takes no message now, and the record stays, its
// line written.
bool deliver_record(queued_header &record, const char *payload, char *line) {
    const syslog_message message = record_message(record, payload, line);
    const int result = syslog_emit(message, (record.flags & FILED) ? SYSLOG_TO_DESTINATION : SYSLOG_TO_ALL);
    if (result == SYSLOG_EMIT_LATER) {
        record.flags |= FILED;
        return false;
    }
    syslog_echo_as_asked(record.settings.options, result, message.layout);
    return true;
}

// Reads the header of the record at *tail, passing first the unused end
// of the ring that may come before it. false: *tail reached head.
bool read_record(const shard_record &shard, std::uint64_t *tail, std::uint64_t head,
                 queued_header *record) {
    if (*tail != head && unused_to_end(shard, *tail % shard.capacity))
        *tail += shard.capacity - *tail % shard.capacity;
    if (*tail == head)
        return false;
    std::memcpy(record, shard.ring + *tail % shard.capacity, sizeof *record);
    return true;
}

// While the record at tail waits for a connection, the lines of the
// records behind it go to the file, once each: only their messages wait.
void file_behind(shard_record &shard, std::uint64_t tail, std::uint64_t head, char *line) {
    queued_header record;
    for (; read_record(shard, &tail, head, &record); tail += record.size) {
        if (record.flags & FILED)
            continue;
        char *const at = shard.ring + tail % shard.capacity;
        syslog_emit(record_message(record, at + sizeof record, line), SYSLOG_TO_FILE);
        record.flags |= FILED;
        std::memcpy(at, &record, sizeof record);
    }
}

// What a round of a shard's records came to.
enum drain_result { DRAIN_NOTHING, DRAIN_WORKED, DRAIN_HELD };

// Delivers what the shard holds now, in order, up to a record that waits
// for a connection, and gives the room of the messages delivered back to
// the queue at once.
drain_result drain_shard(shard_record &shard, char *line) {
    std::uint64_t tail = shard.tail.load(std::memory_order_relaxed);
    const std::uint64_t head = shard.head.load(std::memory_order_acquire);
    if (tail == head)
        return DRAIN_NOTHING;
    std::int64_t delivered = 0;
    queued_header record;
    // A stop ends the round: closelog's bound is over.
    while (!background_stop.load(std::memory_order_relaxed) && read_record(shard, &tail, head, &record)) {
        char *const at = shard.ring + tail % shard.capacity;
        if (!deliver_record(record, at + sizeof record, line)) {
            std::memcpy(at, &record, sizeof record);
            shard.tail.store(tail, std::memory_order_release);
            free_messages.fetch_add(delivered, std::memory_order_release);
            file_behind(shard, tail + record.size, head, line);
            return DRAIN_HELD;
        }
        tail += record.size;
        shard.tail.store(tail, std::memory_order_release);
        if (++delivered == ALLOWANCE_BATCH) {
            free_messages.fetch_add(delivered, std::memory_order_release);
            delivered = 0;
        }
        if (record.flags & FLUSH)
            shard.done_ticket.store(record.ticket, std::memory_order_release);
    }
    shard.tail.store(tail, std::memory_order_release);
    free_messages.fetch_add(delivered, std::memory_order_release);
    return DRAIN_WORKED;
}

// A quiet shard's allowance goes back, so that a thread that logged once
// holds none of the bound. Never waits for a producer.
void take_back_allowance(shard_record &shard) {
    if (shard.tail.load(std::memory_order_acquire) != shard.head.load(std::memory_order_acquire) ||
        !shard.producers.try_lock())
        return;
    return_allowance(shard, 0);
    shard.producers.unlock();
}

bool own_shards_empty(int sender) {
    for (int s = sender; s < SHARDS; s += SENDERS)
        if (shards[s].tail.load(std::memory_order_acquire) != shards[s].head.load(std::memory_order_acquire))
            return false;
    return true;
}

void background_main(void *argument) {
    const int index = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    sender_record &self = senders[index];
    syslog_transport_use_lane(index);
    syslog_file_sink_collect_lines(index);
    char line[SYSLOG_LINE_SIZE];
    for (;;) {
        const bool stopping = background_stop.load(std::memory_order_acquire);
        drain_result round = DRAIN_NOTHING;
        if (!stopping && !own_shards_empty(index)) {
            // The automatic opening is a background thread's, never a caller's.
            syslog_session_enter();
            for (int s = index; s < SHARDS; s += SENDERS)
                if (shards[s].ring) {
                    const drain_result shard_round = drain_shard(shards[s], line);
                    round = shard_round > round ? shard_round : round;
                }
            syslog_file_sink_hand_lines();
            syslog_session_leave();
        }
        if (round == DRAIN_WORKED)
            continue;
        const bool async = async_mode.load(std::memory_order_relaxed);
        // The file's buffer is the first thread's to write out when quiet.
        if (index == 0)
            syslog_file_sink_flush_older_than(async ? 0 : SYNC_LINE_WAITS_MS);
        if (stopping)
            return;
        // Not idle: the callers' messages do not wake it, a stop does.
        if (round == DRAIN_HELD) {
            minisyslog_platform.await_wake_up(self.wake, HELD_WAIT_MS);
            continue;
        }
        syslog_transport_settle();
        for (int s = index; s < SHARDS; s += SENDERS)
            take_back_allowance(shards[s]);
        self.idle.store(true, std::memory_order_seq_cst);
        if (own_shards_empty(index))
            minisyslog_platform.await_wake_up(self.wake, async ? ASYNC_ROUND_MS : SYNC_ROUND_MS);
        self.idle.store(false, std::memory_order_relaxed);
    }
}

// Gives each shard its ring, once, at the sizes set then.
bool make_rings(void) {
    const std::uint64_t capacity =
        queue_bytes.load(std::memory_order_relaxed) / SHARDS / RECORD_ALIGN * RECORD_ALIGN;
    for (shard_record &shard : shards) {
        if (shard.ring)
            continue;
        shard.ring = static_cast<char *>(std::malloc(static_cast<std::size_t>(capacity)));
        if (!shard.ring)
            return false;
        shard.capacity = capacity;
    }
    return true;
}

// Synchronously the first thread alone, the flusher; asynchronously all.
int senders_wanted(void) { return async_mode.load(std::memory_order_relaxed) ? SENDERS : 1; }

bool start_locked(void) {
    background_stop.store(false, std::memory_order_relaxed);
    for (int i = senders_running.load(std::memory_order_relaxed); i < senders_wanted(); ++i) {
        sender_record &sender = senders[i];
        if (!sender.wake)
            sender.wake = minisyslog_platform.make_wake_up();
        if (!sender.wake)
            return i > 0;
        sender.thread = minisyslog_platform.start_thread(
            background_main, reinterpret_cast<void *>(static_cast<std::intptr_t>(i)));
        if (sender.thread == PLATFORM_INVALID_THREAD)
            return i > 0;
        senders_running.store(i + 1, std::memory_order_release);
    }
    return true;
}

bool start_background(void) {
    if (senders_running.load(std::memory_order_acquire) >= senders_wanted())
        return true;
    const syslog_hold hold(background_lock);
    return start_locked();
}

void wake_sender(int index) {
    if (senders[index].idle.load(std::memory_order_seq_cst))
        minisyslog_platform.raise_wake_up(senders[index].wake);
}

void wake_background(void) {
    const int running = senders_running.load(std::memory_order_acquire);
    for (int i = 0; i < running && i < SENDERS; ++i)
        wake_sender(i);
}

// With the background lock: the threads stop, and are waited for.
void join_senders(void) {
    background_stop.store(true, std::memory_order_release);
    const int running = senders_running.load(std::memory_order_relaxed);
    for (int i = 0; i < running && i < SENDERS; ++i)
        minisyslog_platform.raise_wake_up(senders[i].wake);
    for (int i = 0; i < running && i < SENDERS; ++i) {
        minisyslog_platform.join_thread(senders[i].thread);
        senders[i].thread = PLATFORM_INVALID_THREAD;
    }
    senders_running.store(0, std::memory_order_release);
}

// Waits until pred holds, at most BOUND_MS. false when the time ran out.
template <typename Predicate>
bool wait_within_bound(Predicate pred) {
    std::int64_t start = 0;
    for (unsigned step = 0; !pred(); ++step) {
        if (step == 0)
            start = minisyslog_platform.clock_ms();
        else if (minisyslog_platform.clock_ms() - start >= BOUND_MS)
            return false;
        syslog_wait_step(step);
    }
    return true;
}

// Puts one record into the shard: the header, the structured text (of
// header.structured_length bytes), the body. false: no room in the ring.
bool put_record(shard_record &shard, const queued_header &header, const char *structured,
                const char *body, std::uint64_t *ticket) {
    std::uint64_t head = shard.head.load(std::memory_order_relaxed);
    const std::uint64_t offset = head % shard.capacity;
    const std::uint64_t to_end = shard.capacity - offset;
    const std::uint64_t need = header.size + (to_end < header.size ? to_end : 0);
    if (shard.capacity - (head - shard.known_tail) < need) {
        shard.known_tail = shard.tail.load(std::memory_order_acquire);
        if (shard.capacity - (head - shard.known_tail) < need)
            return false;
    }
    if (to_end < header.size) {
        const std::uint32_t unused = 0;
        std::memcpy(shard.ring + offset, &unused, sizeof unused);
        head += to_end;
    }
    queued_header record = header;
    record.ticket = *ticket = shard.next_ticket++;
    char *at = shard.ring + head % shard.capacity;
    std::memcpy(at, &record, sizeof record);
    const std::size_t before_body = static_cast<std::size_t>(header.structured_length);
    if (before_body > 0)
        std::memcpy(at + sizeof record, structured, before_body);
    std::memcpy(at + sizeof record + before_body, body,
                static_cast<std::size_t>(header.body_length) - before_body);
    if (header.flags & COUNTED)
        shard.queued.store(shard.queued.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    shard.head.store(head + header.size, std::memory_order_release);
    return true;
}

// Under producers: one message's share of the queue's bound.
bool take_allowance(shard_record &shard) {
    if (shard.allowance > 0) {
        --shard.allowance;
        return true;
    }
    std::int64_t left = free_messages.load(std::memory_order_relaxed);
    for (;;) {
        if (left <= 0)
            return false;
        std::int64_t take = left / (4 * SHARDS);
        take = take < 1 ? 1 : take > ALLOWANCE_BATCH ? ALLOWANCE_BATCH : take;
        if (free_messages.compare_exchange_weak(left, left - take, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
            shard.allowance = take - 1;
            return true;
        }
    }
}

// Takes room for one message in the queue and puts it there, as the
// policy says when the queue is full. false: dropped.
bool enqueue(shard_record &shard, const queued_header &header, const char *structured,
             const char *body, std::uint64_t *ticket) {
    const bool block = queue_policy.load(std::memory_order_relaxed) == SYSLOG_QUEUE_BLOCK;
    bool queued = false;
    auto try_once = [&] {
        const syslog_hold hold(shard.producers);
        if (!take_allowance(shard))
            return false;
        if (put_record(shard, header, structured, body, ticket))
            return queued = true;
        ++shard.allowance;
        return false;
    };
    if (try_once())
        return true;
    if (block) {
        wake_background();
        wait_within_bound(try_once);
    }
    return queued;
}

// The report of the messages its shard dropped since the last, queued
// ahead of the message that finds room again.
void report_drops(shard_record &shard, const syslog_settings_view &settings,
                  const printk_clock_reading &now) {
    // Looked at before it is taken, which writes the line.
    if (shard.unreported.load(std::memory_order_relaxed) == 0)
        return;
    const unsigned long long dropped = shard.unreported.exchange(0, std::memory_order_acq_rel);
    if (dropped == 0)
        return;
    char body[64];
    const int length = printk_snprintf(body, sizeof body, "%u messages dropped", static_cast<unsigned>(dropped));
    queued_header header{};
    header.size = static_cast<std::uint32_t>(record_size(length));
    header.body_length = length;
    header.priority = LOG_WARNING | settings.facility;
    header.settings = settings;
    header.time = now;
    std::uint64_t ticket;
    if (!enqueue(shard, header, nullptr, body, &ticket))
        shard.unreported.fetch_add(dropped, std::memory_order_relaxed);
}

shard_record &own(void) {
    if (own_shard < 0)
        own_shard = static_cast<int>(shards_given.fetch_add(1, std::memory_order_relaxed) % SHARDS);
    return shards[own_shard];
}

// With the background thread stopped: what is still queued is lost, and
// counted so by each sink.
void discard_queue(void) {
    unsigned long long counted = 0, filed = 0;
    for (shard_record &shard : shards) {
        const syslog_hold hold(shard.producers);
        std::uint64_t tail = shard.tail.load(std::memory_order_relaxed);
        const std::uint64_t head = shard.head.load(std::memory_order_relaxed);
        std::int64_t discarded = 0;
        queued_header record;
        for (; read_record(shard, &tail, head, &record); tail += record.size) {
            counted += (record.flags & COUNTED) != 0;
            filed += (record.flags & (COUNTED | FILED)) == (COUNTED | FILED);
            ++discarded;
        }
        shard.tail.store(tail, std::memory_order_release);
        return_allowance(shard, discarded);
    }
    syslog_file_sink_count_lost(counted - filed);
    syslog_transport_count_lost(counted);
}

// Delivers what is queued, at most for the bound, and stops the thread;
// what the bound left is counted as lost.
void stop_locked(void) {
    if (senders_running.load(std::memory_order_relaxed) == 0)
        return;
    wake_background();
    wait_within_bound(queue_empty);
    join_senders();
    discard_queue();
}

}  // namespace

bool syslog_delivery_is_async(void) { return async_mode.load(std::memory_order_relaxed); }

bool syslog_delivery_quiet(void) {
    const int running = senders_running.load(std::memory_order_acquire);
    for (int i = 0; i < running && i < SENDERS; ++i)
        if (!senders[i].idle.load(std::memory_order_acquire))
            return false;
    return queue_empty();
}

void syslog_delivery_count_queued(void) { sync_queued.fetch_add(1, std::memory_order_relaxed); }

int syslog_delivery_queue(int priority, const syslog_settings_view &settings,
                          const printk_clock_reading &now, syslog_text_span structured,
                          const char *body, int body_length, bool flush) {
    if (!start_background()) {
        dropped_count.fetch_add(1, std::memory_order_relaxed);
        syslog_set_last_error("No background delivery could start: message dropped");
        return -1;
    }
    shard_record &shard = own();
    if (!shard.ring) {
        dropped_count.fetch_add(1, std::memory_order_relaxed);
        syslog_set_last_error("No memory for the delivery queue: message dropped");
        return -1;
    }
    report_drops(shard, settings, now);
    queued_header header{};
    const int structured_length = structured.text ? structured.length : 0;
    header.size = static_cast<std::uint32_t>(record_size(structured_length + body_length));
    header.body_length = structured_length + body_length;
    header.structured_length = structured_length;
    header.priority = priority;
    header.flags = COUNTED | (flush ? FLUSH : 0);
    header.settings = settings;
    header.time = now;
    std::uint64_t ticket = 0;
    if (!enqueue(shard, header, structured.text, body, &ticket)) {
        shard.dropped.fetch_add(1, std::memory_order_relaxed);
        shard.unreported.fetch_add(1, std::memory_order_relaxed);
        syslog_set_last_error("Delivery queue full: message dropped");
        return -1;
    }
    const int sender = static_cast<int>(&shard - shards) % SENDERS;
    wake_sender(sender);
    if (!flush)
        return 0;
    minisyslog_platform.raise_wake_up(senders[sender].wake);
    if (wait_within_bound([&] { return shard.done_ticket.load(std::memory_order_acquire) >= ticket; }))
        return 0;
    syslog_set_last_error("Not delivered within 1 s: still queued");
    return -1;
}

void syslog_delivery_file_holds_lines(void) {
    if (senders_running.load(std::memory_order_acquire) == 0)
        start_background();
}

void syslog_delivery_stop(void) {
    const syslog_hold hold(background_lock);
    stop_locked();
}

void syslog_delivery_pause(void) {
    background_lock.lock();
    join_senders();
}

void syslog_delivery_resume(void) {
    background_lock.unlock();
    if (!queue_empty() || syslog_file_sink_holds_lines())
        start_background();
}

void syslog_delivery_forget(void) {
    background_lock.reset();
    for (shard_record &shard : shards) {
        shard.producers.reset();
        shard.head.store(0, std::memory_order_relaxed);
        shard.tail.store(0, std::memory_order_relaxed);
        shard.done_ticket.store(0, std::memory_order_relaxed);
        shard.next_ticket = 1;
        shard.known_tail = 0;
        shard.allowance = 0;
        shard.unreported.store(0, std::memory_order_relaxed);
    }
    free_messages.store(static_cast<std::int64_t>(queue_messages.load(std::memory_order_relaxed)),
                        std::memory_order_relaxed);
    senders_running.store(0, std::memory_order_relaxed);
    for (sender_record &sender : senders) {
        sender.idle.store(false, std::memory_order_relaxed);
        sender.thread = PLATFORM_INVALID_THREAD;
        if (sender.wake)
            minisyslog_platform.renew_wake_up(sender.wake);
    }
}

int syslog_set_delivery(int mode) {
    if (mode != SYSLOG_DELIVERY_SYNC && mode != SYSLOG_DELIVERY_ASYNC) {
        syslog_set_last_error("Unknown delivery %d", mode);
        return -1;
    }
    const syslog_hold hold(background_lock);
    const int previous = async_mode.load(std::memory_order_relaxed) ? SYSLOG_DELIVERY_ASYNC
                                                                    : SYSLOG_DELIVERY_SYNC;
    if (mode == SYSLOG_DELIVERY_ASYNC && !make_rings()) {
        syslog_set_last_error("No memory for the delivery queue");
        return -1;
    }
    // What was queued goes out before the callers deliver themselves.
    if (mode == SYSLOG_DELIVERY_SYNC)
        stop_locked();
    async_mode.store(mode == SYSLOG_DELIVERY_ASYNC, std::memory_order_release);
    return previous;
}

int syslog_set_queue(size_t messages, size_t bytes) {
    if (messages == 0 || bytes < SHARDS * (sizeof(queued_header) + SYSLOG_LINE_SIZE)) {
        syslog_set_last_error("Queue too small: %u messages, %u bytes", static_cast<unsigned>(messages),
                              static_cast<unsigned>(bytes));
        return -1;
    }
    const syslog_hold hold(background_lock);
    // The rings are made anew at the next size; what they hold goes first.
    stop_locked();
    const std::size_t before = queue_messages.exchange(messages, std::memory_order_relaxed);
    free_messages.fetch_add(static_cast<std::int64_t>(messages) - static_cast<std::int64_t>(before),
                            std::memory_order_relaxed);
    if (bytes != queue_bytes.load(std::memory_order_relaxed)) {
        queue_bytes.store(bytes, std::memory_order_relaxed);
        for (shard_record &shard : shards) {
            std::free(shard.ring);
            shard.ring = nullptr;
            shard.head.store(0, std::memory_order_relaxed);
            shard.tail.store(0, std::memory_order_relaxed);
            shard.known_tail = 0;
        }
        if (async_mode.load(std::memory_order_relaxed) && !make_rings()) {
            syslog_set_last_error("No memory for the delivery queue");
            return -1;
        }
    }
    return 0;
}

int syslog_set_queue_policy(int policy) {
    if (policy != SYSLOG_QUEUE_DROP && policy != SYSLOG_QUEUE_BLOCK) {
        syslog_set_last_error("Unknown queue policy %d", policy);
        return -1;
    }
    return queue_policy.exchange(policy, std::memory_order_relaxed);
}

int syslog_get_stats(struct syslog_stats *stats) {
    if (!stats) {
        syslog_set_last_error("No record for the stats");
        return -1;
    }
    stats->queued = sync_queued.load(std::memory_order_relaxed);
    stats->dropped = dropped_count.load(std::memory_order_relaxed);
    for (const shard_record &shard : shards) {
        stats->queued += shard.queued.load(std::memory_order_relaxed);
        stats->dropped += shard.dropped.load(std::memory_order_relaxed);
    }
    syslog_file_sink_counts(&stats->written, &stats->write_failed);
    syslog_transport_counts(&stats->sent, &stats->send_failed, &stats->unconfirmed);
    stats->switches = syslog_destinations_switches();
    stats->destination = syslog_destinations_number_in_use();
    return 0;
}
