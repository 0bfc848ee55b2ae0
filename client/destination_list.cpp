/*
 * Keeps an ordered list of log hosts and decides which one takes the messages. An opening fills
 * the members and settles the index in use. After that a sender notes the serial before its send
 * and, on a failure, passes it to syslog_destinations_fail_over, which moves down the list, while
 * syslog_destinations_try_preferred leads back to the first member. Both change the index under
 * switch_lock and then the serial, so a sender can tell a new failure from one that another thread
 * has already dealt with.
 */
#include "client/destination_list.h"

#include <atomic>
#include <cstring>

#include "client/last_error.h"
#include "client/spin_lock.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace {

// Written by an opening alone; read by the messages, which share the
// session lock, and by the stats, hence the atomics.
syslog_destination members[SYSLOG_DESTINATIONS_MOST];
std::atomic<int> member_count{0};
std::atomic<int> in_use{0};
std::atomic<unsigned> serial{0};
std::atomic<unsigned long long> switches{0};
// When the first member failed or was last tried again.
std::atomic<std::int64_t> preferred_left_ms{0};
// Held by the one thread that switches, across its connects.
syslog_lock switch_lock;
// A round of fail_over that reached no member, for the serial it was made
// at: none again for that serial within a second, as for a connect again.
// Under switch_lock.
constexpr std::int64_t ROUND_AGAIN_MS = 1000;
bool round_failed = false;
unsigned round_failed_serial = 0;
std::int64_t round_failed_ms = 0;
// The opening's switch, reported once its announcements may go (session
// lock alone).
char opening_report[SYSLOG_TRANSPORT_TEXT_SIZE];

int connect_member(int index, bool first) {
    const syslog_destination &m = members[index];
    return first ? syslog_transport_open(m.host.transport, m.address, m.broadcast, m.text, m.host.name)
                 : syslog_transport_switch(m.host.transport, m.address, m.broadcast, m.text, m.host.name);
}

void note_switch(int index) {
    // The index goes before the serial: a thread that sees the new serial also sees the new index,
    // and so does not send to the member just left.
    in_use.store(index, std::memory_order_release);
    serial.fetch_add(1, std::memory_order_acq_rel);
    switches.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

const char *syslog_split_destinations(const char *text, syslog_destination_texts *list) {
    *list = syslog_destination_texts{};
    // Each pass takes the text up to the next comma or the end. "a,,b" is refused at its second
    // text and "a," at the empty one after the comma, while "" passes as one empty member because
    // start is still text.
    for (const char *start = text;;) {
        const char *comma = std::strchr(start, ',');
        const std::size_t length = comma ? static_cast<std::size_t>(comma - start) : std::strlen(start);
        // A single text is read as it always was, empty or not.
        if (length == 0 && (comma || start != text))
            return "a destination in the list is empty";
        // Tested before the copy, as a fifth member would be written past the end of the array.
        if (list->count == SYSLOG_DESTINATIONS_MOST)
            return "more than 4 destinations";
        if (length >= static_cast<std::size_t>(SYSLOG_TRANSPORT_TEXT_SIZE))
            return "a destination is longer than 255 characters";
        std::memcpy(list->text[list->count], start, length);
        list->text[list->count][length] = '\0';
        ++list->count;
        if (!comma)
            return nullptr;
        start = comma + 1;
    }
}

void syslog_destinations_set(const syslog_destination *given, int count) {
    for (int i = 0; i < count; ++i) {
        members[i] = given[i];
        // The copied path still points to the name inside given, so it is turned to this copy's
        // own name, which lasts as long as the member.
        if (members[i].address.family == PLATFORM_LOCAL)
            members[i].address.path = members[i].host.name;
    }
    // Stored after the members are filled, so that a reader who sees the count sees their contents
    // too.
    member_count.store(count, std::memory_order_release);
    in_use.store(0, std::memory_order_release);
    serial.fetch_add(1, std::memory_order_acq_rel);
    opening_report[0] = '\0';
}

int syslog_destinations_open_member(int index, bool first) { return connect_member(index, first); }

// A later index with a null reason only starts the first member's wait: no switch is counted and
// no report kept.
void syslog_destinations_opened(int index, const char *reason) {
    in_use.store(index, std::memory_order_release);
    if (index == 0)
        return;
    preferred_left_ms.store(minisyslog_platform.clock_ms(), std::memory_order_relaxed);
    if (!reason)
        return;
    switches.fetch_add(1, std::memory_order_relaxed);
    printk_snprintf(opening_report, SYSLOG_TRANSPORT_TEXT_SIZE, "Switched to %s: %s failed; %s",
                    members[index].text, members[0].text, reason);
}

bool syslog_destinations_opening_report(char report[SYSLOG_TRANSPORT_TEXT_SIZE]) {
    std::memcpy(report, opening_report, SYSLOG_TRANSPORT_TEXT_SIZE);
    opening_report[0] = '\0';
    return report[0] != '\0';
}

const syslog_destination *syslog_destinations_in_use(void) {
    const int count = member_count.load(std::memory_order_acquire);
    return count > 0 ? &members[in_use.load(std::memory_order_acquire)] : nullptr;
}

int syslog_destinations_count(void) { return member_count.load(std::memory_order_acquire); }

unsigned syslog_destinations_serial(void) { return serial.load(std::memory_order_acquire); }

bool syslog_destinations_fail_over(unsigned seen, const char *reason,
                                   char report[SYSLOG_TRANSPORT_TEXT_SIZE]) {
    report[0] = '\0';
    const int count = member_count.load(std::memory_order_acquire);
    if (count < 2)
        return false;
    // The reason may be last_error's, which the connects below overwrite.
    char why[SYSLOG_TRANSPORT_TEXT_SIZE];
    printk_snprintf(why, SYSLOG_TRANSPORT_TEXT_SIZE, "%s", reason);
    const syslog_hold hold(switch_lock);
    // Another thread switched while this one waited for the lock: the message goes again to the
    // member now in use, with no second connect or report.
    if (serial.load(std::memory_order_acquire) != seen)
        return true;
    const std::int64_t now = minisyslog_platform.clock_ms();
    // Threads that queued behind a failed round leave here instead of repeating its connects.
    // After a round that ended at 5000 ms, a call at 5999 returns false and one at 6000 tries
    // again.
    if (round_failed && round_failed_serial == seen && now - round_failed_ms < ROUND_AGAIN_MS)
        return false;
    const int from = in_use.load(std::memory_order_acquire);
    // Only later members are tried: with index 1 of 4 in use, 2 and then 3.
    for (int i = from + 1; i < count; ++i) {
        if (!members[i].usable || connect_member(i, false) != 0)
            continue;
        // Only leaving the first member starts its wait; a move from 1 to 2 does not put off its
        // next try.
        if (from == 0)
            preferred_left_ms.store(minisyslog_platform.clock_ms(), std::memory_order_relaxed);
        note_switch(i);
        printk_snprintf(report, SYSLOG_TRANSPORT_TEXT_SIZE, "Switched to %s: %s failed; %s",
                        members[i].text, members[from].text, why);
        return true;
    }
    round_failed = true;
    round_failed_serial = seen;
    // The clock is read again because the connects may have been slow, and the second counts from
    // the round's end.
    round_failed_ms = minisyslog_platform.clock_ms();
    return false;
}

bool syslog_destinations_try_preferred(char report[SYSLOG_TRANSPORT_TEXT_SIZE]) {
    report[0] = '\0';
    if (member_count.load(std::memory_order_acquire) < 2 || in_use.load(std::memory_order_acquire) == 0 ||
        !members[0].usable)
        return false;
    const std::int64_t now = minisyslog_platform.clock_ms();
    if (now - preferred_left_ms.load(std::memory_order_relaxed) < SYSLOG_PREFERRED_RETRY_MS)
        return false;
    // A thread that finds a switch under way sends its message to the member in use rather than
    // wait for a connect.
    if (!switch_lock.try_lock())
        return false;
    bool back = false;
    // Both conditions are tested again under the lock, since another thread may have finished a
    // try after the first look.
    if (in_use.load(std::memory_order_acquire) != 0 &&
        now - preferred_left_ms.load(std::memory_order_relaxed) >= SYSLOG_PREFERRED_RETRY_MS) {
        // Set before the connect, whatever its outcome: a failed try begins a new wait, and other
        // threads turn back at the time test meanwhile.
        preferred_left_ms.store(now, std::memory_order_relaxed);
        // A first member still down is no failure of this message.
        char kept[SYSLOG_LAST_ERROR_SIZE];
        printk_snprintf(kept, SYSLOG_LAST_ERROR_SIZE, "%s", syslog_last_error());
        back = connect_member(0, false) == 0;
        syslog_set_last_error("%s", kept);
        if (back) {
            note_switch(0);
            printk_snprintf(report, SYSLOG_TRANSPORT_TEXT_SIZE, "Back to %s", members[0].text);
        }
    }
    switch_lock.unlock();
    return back;
}

unsigned long long syslog_destinations_switches(void) { return switches.load(std::memory_order_relaxed); }

int syslog_destinations_number_in_use(void) {
    return member_count.load(std::memory_order_acquire) > 0 ? in_use.load(std::memory_order_acquire) + 1 : 0;
}

// A fork copies the lock as it stood but not the thread that held it, so without the reset the
// child could wait for it forever.
void syslog_destinations_forget_senders(void) { switch_lock.reset(); }
