/*
 * Speaks RELP over one connected socket at a time, and keeps sent messages in a fixed ring until
 * they are answered. An open must succeed before a send on the same socket is accepted. Sending
 * stores the message in the ring, writes its frame, then parses what the server returns until the
 * matching answer appears; answers to earlier messages met on the way mark their own entries. A
 * failed send or a failed wait drops the socket but keeps the ring, and the next open sends what
 * is left under new numbers. Callers in other threads queue on the one lock.
 */
#include "client/relp.h"

#include <cstring>

#include "client/net_text.h"
#include "client/spin_lock.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace {

// Numbers run from 1 to this one and then start at 1 again, so a frame sent from here never
// carries 0.
constexpr unsigned LARGEST_TXNR = 999999999u;
// An answer's frame: the number, the command, the length, a status line and
// the server's offers.
constexpr int ANSWER_ROOM = 4096;
// The longest head of a message frame, "999999999 syslog 2048 ", takes 22 bytes and its NUL.
constexpr int FRAME_HEAD_SIZE = 40;
constexpr char OFFERS[] = "relp_version=0\nrelp_software=minisyslog," MINISYSLOG_VERSION_STRING
                          ",-\ncommands=syslog";

// One slot of the ring. The text is copied in, so it can be sent again after the caller's buffer
// is gone.
struct window_entry {
    unsigned txnr = 0;
    bool acknowledged = false;
    int length = 0;
    char message[SYSLOG_RELP_MESSAGE_SIZE];
};

// Everything under session_lock.
struct session_record {
    platform_socket sock = PLATFORM_INVALID_SOCKET;  // the open session's, or none
    unsigned next_txnr = 1;
    window_entry window[SYSLOG_RELP_WINDOW];  // a ring: count entries from head
    int head = 0;
    int count = 0;
    char received[ANSWER_ROOM];  // bytes of answers not yet read
    int received_length = 0;
};

session_record session;
syslog_lock session_lock;
// Holds reasons composed with a number or the server's status. The caller reads the text after the
// lock is released, so each thread has its own; the thread's next composed reason overwrites it.
thread_local char reason_text[256];

// i counts from the oldest entry. With head 126, entry 5 is slot 131 % 128 = 3. Passing count
// itself gives the first free slot, which is right only while the ring is not full.
window_entry &entry_at(int i) { return session.window[(session.head + i) % SYSLOG_RELP_WINDOW]; }

unsigned take_txnr(void) {
    const unsigned txnr = session.next_txnr;
    session.next_txnr = txnr == LARGEST_TXNR ? 1 : txnr + 1;
    return txnr;
}

// Frees slots from the oldest end only. An answered entry behind one still waiting keeps its slot
// until that one is answered, which keeps the ring contiguous and in sending order.
void drop_acknowledged_head(void) {
    while (session.count > 0 && entry_at(0).acknowledged) {
        session.head = (session.head + 1) % SYSLOG_RELP_WINDOW;
        --session.count;
    }
}

// The entry waiting for txnr's answer, or null.
window_entry *waiting_for(unsigned txnr) {
    for (int i = 0; i < session.count; ++i)
        if (!entry_at(i).acknowledged && entry_at(i).txnr == txnr)
            return &entry_at(i);
    return nullptr;
}

// Leaves the socket open, for the caller to close, and the ring untouched, for the next open.
// Bytes not yet parsed belong to the old stream and would be misread as the start of the next
// one's.
void end_session(void) {
    session.sock = PLATFORM_INVALID_SOCKET;
    session.received_length = 0;
}

// One frame, whole. False with the reason.
bool send_frame(unsigned txnr, const char *command, const char *data, int length, int timeout_ms,
                const char **reason) {
    char frame[FRAME_HEAD_SIZE + SYSLOG_RELP_MESSAGE_SIZE + 1];
    // With data the length is followed by a blank, as in "2 syslog 5 hello"; without data the line
    // feed follows the 0 directly, as in "3 close 0".
    int head = length > 0 ? printk_snprintf(frame, FRAME_HEAD_SIZE, "%u %s %d ", txnr, command, length)
                          : printk_snprintf(frame, FRAME_HEAD_SIZE, "%u %s 0", txnr, command);
    std::memcpy(frame + head, data, static_cast<std::size_t>(length));
    frame[head + length] = '\n';
    if (minisyslog_platform.send_connected(session.sock, frame, head + length + 1, timeout_ms) < 0) {
        *reason = syslog_net_error_text();
        return false;
    }
    return true;
}

// Reads a decimal number ended by a blank or the end; false when there is none.
bool read_number(const char *&at, const char *end, unsigned long *value) {
    const char *start = at;
    *value = 0;
    // Stops after ten digits. An eleventh is left in place, where next_frame expects a blank or a
    // line feed and calls the frame bad.
    while (at < end && *at >= '0' && *at <= '9' && at - start < 10)
        *value = *value * 10 + static_cast<unsigned long>(*at++ - '0');
    return at > start;
}

enum frame_result { FRAME_INCOMPLETE, FRAME_READ, FRAME_BAD };

// The first whole frame of what was received: its number, command, data.
frame_result next_frame(unsigned *txnr, const char **command, int *command_length, const char **data,
                        int *data_length, int *frame_length) {
    const char *const begin = session.received;
    const char *const end = begin + session.received_length;
    const char *at = begin;
    unsigned long number = 0, length = 0;
    if (!read_number(at, end, &number))
        return at == end ? FRAME_INCOMPLETE : FRAME_BAD;
    // More digits may still be on their way, so a number that touches the end is not yet known.
    if (at == end)
        return FRAME_INCOMPLETE;
    if (*at++ != ' ')
        return FRAME_BAD;
    *command = at;
    while (at < end && *at >= 'a' && *at <= 'z')
        ++at;
    if (at == end)
        return FRAME_INCOMPLETE;
    *command_length = static_cast<int>(at - *command);
    if (*at++ != ' ' || *command_length == 0)
        return FRAME_BAD;
    if (!read_number(at, end, &length))
        return at == end ? FRAME_INCOMPLETE : FRAME_BAD;
    // The 64 bytes held back leave room in the buffer for the number, the command, the separators
    // and the line feed around the data.
    if (length > ANSWER_ROOM - 64)
        return FRAME_BAD;
    // What must follow the length: a blank when there is data, the data, and the line feed. For "2
    // rsp 6 200 OK" that is 1 + 6 + 1 = 8 bytes. A length cut short by the end of the buffer also
    // stops here, since nothing follows it yet.
    const std::ptrdiff_t needed = (length > 0 ? 1 : 0) + static_cast<std::ptrdiff_t>(length) + 1;
    if (end - at < needed)
        return FRAME_INCOMPLETE;
    if (length > 0 && *at++ != ' ')
        return FRAME_BAD;
    *data = at;
    at += length;
    if (*at++ != '\n')
        return FRAME_BAD;
    *txnr = static_cast<unsigned>(number);
    *data_length = static_cast<int>(length);
    *frame_length = static_cast<int>(at - begin);
    return FRAME_READ;
}

bool is_command(const char *command, int length, const char *name) {
    // The command is not terminated in the buffer, so the lengths are compared first; "rs" does
    // not pass for "rsp".
    return static_cast<std::size_t>(length) == std::strlen(name) && std::memcmp(command, name, length) == 0;
}

// The status line of an answer's data: its first line, terminated.
void copy_status(const char *data, int length, char *status, int size) {
    int n = 0;
    // From "200 OK" followed by a line of offers only "200 OK" is kept; a longer line is cut to
    // size - 1 bytes.
    while (n < length && n < size - 1 && data[n] != '\n')
        ++n;
    std::memcpy(status, data, static_cast<std::size_t>(n));
    status[n] = '\0';
}

// Reads answers until the one to txnr came, within timeout_ms from start.
// True with the answer's status line; false with the reason, the session
// over. Every other answer on the way settles its window entry.
bool await_answer(unsigned txnr, std::int64_t start, int timeout_ms, char *status, int status_size,
                  const char **reason) {
    for (;;) {
        unsigned number;
        const char *command, *data;
        int command_length, data_length, frame_length;
        // Parses before receiving: one read may have brought several frames, and an answer already
        // in the buffer counts even when the time is used up.
        const frame_result result =
            next_frame(&number, &command, &command_length, &data, &data_length, &frame_length);
        if (result == FRAME_BAD) {
            *reason = "RELP answer malformed";
            // Once a frame is malformed, the start of the next one cannot be found, so the stream
            // is given up.
            end_session();
            return false;
        }
        if (result == FRAME_READ) {
            // Returning waits until the frame is removed below; otherwise the next call would read
            // the same answer again.
            bool done = false;
            if (is_command(command, command_length, "serverclose")) {
                *reason = "RELP server closed the session";
                end_session();
                return false;
            }
            if (is_command(command, command_length, "rsp")) {
                // The awaited number's own entry is not marked here: an open or a close has none,
                // and syslog_relp_send marks its message itself.
                if (number == txnr) {
                    copy_status(data, data_length, status, status_size);
                    done = true;
                } else if (window_entry *entry = waiting_for(number)) {
                    // Answered either way, as for the message of the call.
                    entry->acknowledged = true;
                }
            }
            // The status must be copied by now, since the move overwrites the frame. Frames with
            // other commands are dropped here unread.
            session.received_length -= frame_length;
            std::memmove(session.received, session.received + frame_length,
                         static_cast<std::size_t>(session.received_length));
            if (done)
                return true;
            continue;
        }
        // Measured from the caller's start, so frames for other messages do not extend the wait:
        // of 1000 ms with 300 gone, the next receive gets 700.
        const int left = timeout_ms - static_cast<int>(minisyslog_platform.clock_ms() - start);
        const int got = left <= 0 ? -1
                                  : minisyslog_platform.receive_some(
                                        session.sock, session.received + session.received_length,
                                        ANSWER_ROOM - session.received_length, left);
        if (got <= 0) {
            if (got == 0)
                *reason = "Connection closed by peer";
            else if (left <= 0 || minisyslog_platform.last_socket_error() == PLATFORM_WSAETIMEDOUT)
                *reason = "no RELP answer within the bound";
            else
                *reason = syslog_net_error_text();
            // A timeout ends the session too. The message stays unacknowledged in the ring and
            // goes again after the next open, even if the server had taken it.
            end_session();
            return false;
        }
        session.received_length += got;
    }
}

bool is_ok(const char *status) { return std::strncmp(status, "200", 3) == 0; }

}  // namespace

int syslog_relp_open(platform_socket sock, int timeout_ms, char *error, int error_size) {
    const std::int64_t start = minisyslog_platform.clock_ms();
    if (!session_lock.try_lock_for(timeout_ms)) {
        printk_snprintf(error, error_size, "RELP open failed; Timed out waiting for the stream");
        return -1;
    }
    session.sock = sock;
    session.received_length = 0;
    // Numbering is the session's own: the open takes 1, and three messages left in the ring become
    // 2, 3 and 4.
    session.next_txnr = 1;
    const char *reason = nullptr;
    char status[128] = {};
    const unsigned txnr = take_txnr();
    int result = -1;
    if (!send_frame(txnr, "open", OFFERS, static_cast<int>(sizeof OFFERS - 1), timeout_ms, &reason) ||
        !await_answer(txnr, start, timeout_ms, status, sizeof status, &reason)) {
        printk_snprintf(error, error_size, "RELP open failed; %s", reason);
    } else if (!is_ok(status)) {
        printk_snprintf(error, error_size, "RELP open refused: %s", status);
    } else {
        // The unanswered messages of the last session go first, in order;
        // their answers are read with the next message's.
        result = 0;
        for (int i = 0; i < session.count && result == 0; ++i) {
            window_entry &entry = entry_at(i);
            if (entry.acknowledged)
                continue;
            // The old number means nothing to the new session; answers are matched by this one
            // from now on.
            entry.txnr = take_txnr();
            const int left = timeout_ms - static_cast<int>(minisyslog_platform.clock_ms() - start);
            if (left <= 0 || !send_frame(entry.txnr, "syslog", entry.message, entry.length, left, &reason)) {
                printk_snprintf(error, error_size, "RELP open failed; %s",
                                left <= 0 ? "no time left within the bound" : reason);
                // Entries already sent again stay unacknowledged, so a later open repeats them
                // along with the rest.
                result = -1;
            }
        }
    }
    if (result != 0)
        end_session();
    session_lock.unlock();
    return result;
}

int syslog_relp_send(platform_socket sock, const char *message, int length, int timeout_ms,
                     const char **reason) {
    const std::int64_t start = minisyslog_platform.clock_ms();
    if (!session_lock.try_lock_for(timeout_ms)) {
        *reason = "Timed out waiting for the stream";
        return -1;
    }
    int result = -1;
    if (sock != session.sock || sock == PLATFORM_INVALID_SOCKET) {
        *reason = "the RELP session is over";
        // Decided before the ring is touched, so the caller can send the message elsewhere or
        // again without a second copy waiting here.
        result = SYSLOG_RELP_NOT_SENT;
    } else if (session.count == SYSLOG_RELP_WINDOW) {
        result = 0;
        printk_snprintf(reason_text, sizeof reason_text, "RELP window full: %d messages unacknowledged",
                        SYSLOG_RELP_WINDOW);
        *reason = reason_text;
    } else {
        // The frame ends the message; the line's newline is not part of it.
        if (length > 0 && message[length - 1] == '\n')
            --length;
        // Keeps the copy within the entry and the frame within the buffer of send_frame.
        if (length > SYSLOG_RELP_MESSAGE_SIZE)
            length = SYSLOG_RELP_MESSAGE_SIZE;
        // Stored before it is sent: if the send fails or the answer is lost, the next open finds
        // it here.
        window_entry &entry = entry_at(session.count++);
        entry.txnr = take_txnr();
        entry.acknowledged = false;
        entry.length = length;
        std::memcpy(entry.message, message, static_cast<std::size_t>(length));
        const unsigned txnr = entry.txnr;
        char status[128] = {};
        if (!send_frame(txnr, "syslog", message, length, timeout_ms, reason)) {
            // Part of the frame may have gone out, and another frame after it would be read as its
            // remainder.
            end_session();
        } else if (await_answer(txnr, start, timeout_ms, status, sizeof status, reason)) {
            // Answered either way: a refused message is not sent again.
            waiting_for(txnr)->acknowledged = true;
            if (is_ok(status)) {
                result = 1;
            } else {
                result = 0;
                printk_snprintf(reason_text, sizeof reason_text, "RELP server refused the message: %s",
                                status);
                *reason = reason_text;
            }
        }
        // Also after a failure, because answers to older messages may have been read before it.
        drop_acknowledged_head();
    }
    session_lock.unlock();
    return result;
}

void syslog_relp_close(platform_socket sock, int timeout_ms) {
    const std::int64_t start = minisyslog_platform.clock_ms();
    if (!session_lock.try_lock_for(timeout_ms))
        return;
    // A session begun since on another socket is not this one's to end.
    if (sock != session.sock && session.sock != PLATFORM_INVALID_SOCKET) {
        session_lock.unlock();
        return;
    }
    // When the session has already ended there is no one to tell, and only the ring is emptied.
    if (sock != PLATFORM_INVALID_SOCKET && sock == session.sock) {
        const char *reason = nullptr;
        char status[128];
        // The outcome is ignored: whether or not the server answers, the session and the ring are
        // dropped below.
        const unsigned txnr = take_txnr();
        if (send_frame(txnr, "close", "", 0, timeout_ms, &reason))
            await_answer(txnr, start, timeout_ms, status, sizeof status, &reason);
    }
    end_session();
    session.head = 0;
    session.count = 0;
    session_lock.unlock();
}

int syslog_relp_unacknowledged(void) {
    const syslog_hold hold(session_lock);
    int waiting = 0;
    // Can be less than count, since answered entries may still sit behind a waiting one.
    for (int i = 0; i < session.count; ++i)
        waiting += entry_at(i).acknowledged ? 0 : 1;
    return waiting;
}

void syslog_relp_forget_senders(void) {
    session_lock.reset();
    // No close is sent: the child shares the parent's stream, and the frame would end the session
    // the parent is still using.
    end_session();
    session.next_txnr = 1;
    session.head = 0;
    session.count = 0;
}
