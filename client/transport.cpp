#include "client/transport.h"

#include <atomic>
#include <cstring>

#include "client/last_error.h"
#include "client/spin_lock.h"
#include "client/loghost.h"
#include "client/message_size.h"
#include "client/net_text.h"
#include "client/relp.h"
#include "client/stream_ledger.h"
#include "client/tls_settings.h"
#include "minisyslog/printk.h"

namespace {

// No connect (with its TLS handshake), no send and no wait for a stream's
// turn lasts longer.
constexpr int BOUND_MS = 1000;
// A switch away from a stream that works waits at most this long for its
// last acknowledgements.
constexpr int SWITCH_FINISH_MS = 100;
// A frame: the length in decimal, a blank, the message.
constexpr int FRAME_PREFIX_SIZE = 16;
constexpr int FRAME_SIZE = FRAME_PREFIX_SIZE + SYSLOG_MESSAGE_MOST;

enum send_mode {
    SEND_TO,        // an unconnected UDP socket: each datagram names the address
    SEND_DATAGRAM,  // a connected datagram socket
    SEND_STREAM,    // a connected stream: octet-counted frames, one sender at a time
};

// A socket and, for tls://, the TLS stream over it.
struct connection {
    platform_socket sock = PLATFORM_INVALID_SOCKET;
    platform_tls tls = PLATFORM_INVALID_TLS;
};

// A stream of frames whose messages the stream ledger counts: not RELP,
// whose own answers count them.
bool ledgered(int transport, int mode) { return mode == SEND_STREAM && transport != SYSLOG_RELP; }

void close_connection(const connection &c) {
    if (c.tls != PLATFORM_INVALID_TLS)
        minisyslog_platform.tls_close(c.tls);
    if (c.sock != PLATFORM_INVALID_SOCKET)
        minisyslog_platform.close_socket(c.sock);
}

// Everything below is read and written under record_lock, but for the
// counters, which are atomic. The lock is never held across a system call.
struct destination_record {
    int transport = SYSLOG_UDP;
    int mode = SEND_TO;
    platform_address address;
    char path[PLATFORM_LOCAL_PATH_SIZE] = {};
    char name[SYSLOG_TRANSPORT_TEXT_SIZE] = {};
    char server_name[SYSLOG_TRANSPORT_TEXT_SIZE] = {};  // what a TLS server's certificate must name
    bool open = false;           // a destination is set
    platform_socket sock = PLATFORM_INVALID_SOCKET;
    platform_tls tls = PLATFORM_INVALID_TLS;
    unsigned generation = 0;     // counts the sockets retired
    bool reconnect = false;      // connect again when due
    bool connecting = false;     // a thread is connecting now
    bool first_session = false;  // a fork's child opens its own: no "Connected again" report
    std::int64_t attempt_ms = 0; // when the last connect was tried or the socket lost
    unsigned unsent = 0;         // messages lost since then
};

// Sockets taken out of use while senders may still hold them: closed once
// none does, so that a sender never sends on a number the system gave to
// another file meanwhile.
constexpr int RETIRED_MOST = 64;
connection retired[RETIRED_MOST];
// Written under record_lock; read without it by the last sender out, who
// takes the lock only when there is something to close.
std::atomic<int> retired_count{0};

void retire_locked(const connection &c) {
    const int count = retired_count.load(std::memory_order_relaxed);
    retired[count] = c;
    retired_count.store(count + 1, std::memory_order_relaxed);
}

destination_record destination;
syslog_lock record_lock;
// The destination's transport, for every message's size: read without the
// lock, which the senders share.
std::atomic<int> kind_in_use{SYSLOG_UDP};

// A background sender's own datagram socket to the destination, so that
// several send at once; opened by its thread, for the socket of one
// generation, and under record_lock like the destination.
struct lane_record {
    platform_socket sock = PLATFORM_INVALID_SOCKET;
    unsigned generation = 0;
};
lane_record lanes[SYSLOG_TRANSPORT_LANES];
thread_local int own_lane = 0;
// Held for one frame, so that no other sender's frame comes between its
// bytes; waited for within the bound.
syslog_lock frame_lock;
// Senders between taking the socket and giving it back; a closer waits for
// them to be done, holding no lock.
std::atomic<int> senders{0};
std::atomic<unsigned long long> sent_count{0};
std::atomic<unsigned long long> failed_count{0};

// What one sender needs, copied under the record's lock.
struct socket_use {
    platform_socket sock = PLATFORM_INVALID_SOCKET;
    platform_tls tls = PLATFORM_INVALID_TLS;
    unsigned generation = 0;
    int transport = SYSLOG_UDP;
    int mode = SEND_TO;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool wants_lane = false;  // the thread's lane has no socket of this generation yet
};

bool refusal(int error) {
    return error == PLATFORM_WSAECONNREFUSED || error == PLATFORM_WSAECONNRESET;
}

// Under the record's lock, with no sender holding a socket.
void close_retired_locked(void) {
    const int count = retired_count.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        close_connection(retired[i]);
    retired_count.store(0, std::memory_order_relaxed);
}

// A lane's socket goes the way of a retired one: closed once unused.
void retire_lane_locked(lane_record &lane) {
    if (retired_count.load(std::memory_order_relaxed) < RETIRED_MOST)
        retire_locked(connection{lane.sock, PLATFORM_INVALID_TLS});
    else
        minisyslog_platform.close_socket(lane.sock);
    lane.sock = PLATFORM_INVALID_SOCKET;
}

// The last sender out closes what was retired meanwhile.
void give_socket(void) {
    // Whoever retires a socket is a sender then, and gives it back later.
    if (senders.fetch_sub(1, std::memory_order_acq_rel) != 1 ||
        retired_count.load(std::memory_order_relaxed) == 0)
        return;
    const syslog_hold hold(record_lock);
    if (retired_count.load(std::memory_order_relaxed) != 0 && senders.load(std::memory_order_acquire) == 0)
        close_retired_locked();
}

// Takes the socket out of use; the caller closes it once no sender has it.
connection retire_socket_locked(void) {
    const connection c{destination.sock, destination.tls};
    destination.sock = PLATFORM_INVALID_SOCKET;
    destination.tls = PLATFORM_INVALID_TLS;
    ++destination.generation;
    return c;
}

// Without any lock held, by a thread that holds no socket. A RELP session
// ends with close, and its window is forgotten, connected or not.
void close_when_unused(const connection &c, bool relp) {
    if (c.sock != PLATFORM_INVALID_SOCKET)
        while (senders.load(std::memory_order_acquire) != 0)
            minisyslog_platform.sleep_ms(1);
    if (relp)
        syslog_relp_close(c.sock, BOUND_MS);
    if (c.sock == PLATFORM_INVALID_SOCKET)
        return;
    syslog_ledger_finish(c.sock, c.tls, BOUND_MS);
    close_connection(c);
    const syslog_hold hold(record_lock);
    if (senders.load(std::memory_order_acquire) == 0)
        close_retired_locked();
}

// The socket of a failed send is retired, unless that was done meanwhile;
// a stream or local socket is connected again later. Called by a sender
// that still holds its use: the socket is closed by closelog or by the
// next connect, once nobody sends on it. message_lost: the message of the
// send is lost with it (not one that waits to be sent again).
void lose_socket(const socket_use &use, bool message_lost) {
    const syslog_hold hold(record_lock);
    if (use.generation != destination.generation)
        return;
    if (ledgered(use.transport, use.mode))
        syslog_ledger_break(use.sock);
    const connection c = retire_socket_locked();
    // The caller alone holds it; or a minute of reconnections without a
    // moment free of senders filled the list, and this one cannot wait.
    if (senders.load(std::memory_order_acquire) == 1 ||
        retired_count.load(std::memory_order_relaxed) == RETIRED_MOST)
        close_connection(c);
    else
        retire_locked(c);
    if (destination.transport != SYSLOG_UDP) {
        destination.reconnect = true;
        destination.attempt_ms = minisyslog_platform.clock_ms();
        destination.unsent += message_lost ? 1 : 0;
    }
}

// The TLS stream over a connected socket, its handshake within what is
// left of the connect's bound. Invalid with the cause in last_error.
platform_tls start_tls(platform_socket sock, const char *server_name, std::int64_t start) {
    syslog_tls_settings_copy settings;
    syslog_tls_settings_read(&settings);
    const platform_tls_settings view = syslog_tls_settings_view(settings, server_name);
    const int left = BOUND_MS - static_cast<int>(minisyslog_platform.clock_ms() - start);
    char error[SYSLOG_TRANSPORT_TEXT_SIZE] = "handshake failed: no time left within the bound";
    const platform_tls tls = left > 0 ? minisyslog_platform.tls_open(sock, &view, left, error, sizeof error)
                                      : PLATFORM_INVALID_TLS;
    if (tls == PLATFORM_INVALID_TLS)
        syslog_set_last_error("TLS connect failed; %s", error);
    return tls;
}

// The RELP session on a connected socket, within what is left of the
// connect's bound. False with the cause in last_error.
bool open_relp(platform_socket sock, std::int64_t start) {
    const int left = BOUND_MS - static_cast<int>(minisyslog_platform.clock_ms() - start);
    char error[SYSLOG_TRANSPORT_TEXT_SIZE] = "RELP open failed; no time left within the bound";
    if (left > 0 && syslog_relp_open(sock, left, error, sizeof error) == 0)
        return true;
    syslog_set_last_error("%s", error);
    return false;
}

// Opens and connects a socket to the destination: TCP, TLS, UDP over
// IPv6, a local socket. Without any lock: the address and the name were
// copied. The TLS settings are read under the process lock, which is let
// go before the handshake.
connection connect_to(int transport, const platform_address &to, const char *server_name, int *mode) {
    int stream = transport == SYSLOG_TCP || transport == SYSLOG_TLS || transport == SYSLOG_RELP;
    const std::int64_t start = minisyslog_platform.clock_ms();
    for (;;) {
        connection c;
        c.sock = minisyslog_platform.open_socket(to.family, stream);
        if (c.sock == PLATFORM_INVALID_SOCKET) {
            syslog_set_last_error("socket() failed; %s", syslog_net_error_text());
            return c;
        }
        if (minisyslog_platform.connect_socket(c.sock, &to, BOUND_MS)) {
            *mode = stream ? SEND_STREAM : SEND_DATAGRAM;
            if (transport == SYSLOG_TLS) {
                c.tls = start_tls(c.sock, server_name, start);
                if (c.tls == PLATFORM_INVALID_TLS) {
                    minisyslog_platform.close_socket(c.sock);
                    return connection{};
                }
            }
            if (transport == SYSLOG_RELP && !open_relp(c.sock, start)) {
                minisyslog_platform.close_socket(c.sock);
                return connection{};
            }
            return c;
        }
        const platform_socket sock = c.sock;
        const int error = minisyslog_platform.last_socket_error();
        const char *reason = syslog_net_error_text();
        minisyslog_platform.close_socket(sock);
        // A local path may be a stream socket.
        if (transport == SYSLOG_LOCAL && !stream && error == PLATFORM_WSAEPROTOTYPE) {
            stream = 1;
            continue;
        }
        syslog_set_last_error("connect() failed; %s", reason);
        return connection{};
    }
}

// A socket to send on, or none; then *wait_now when the message may wait
// for a connection (nothing is counted lost).
socket_use take_socket(bool may_wait, bool *destination_open, bool *wait_now) {
    const syslog_hold hold(record_lock);
    socket_use use;
    *destination_open = destination.open;
    *wait_now = false;
    if (destination.sock == PLATFORM_INVALID_SOCKET) {
        if (destination.open && destination.transport != SYSLOG_UDP) {
            *wait_now = may_wait;
            destination.unsent += may_wait ? 0 : 1;
        }
        return use;
    }
    senders.fetch_add(1, std::memory_order_relaxed);
    use.sock = destination.sock;
    use.tls = destination.tls;
    use.generation = destination.generation;
    use.transport = destination.transport;
    use.mode = destination.mode;
    use.address = destination.address.ipv4;
    use.port = destination.address.port;
    if (own_lane > 0 && use.mode == SEND_DATAGRAM) {
        lane_record &lane = lanes[own_lane];
        if (lane.sock != PLATFORM_INVALID_SOCKET && lane.generation == use.generation) {
            use.sock = lane.sock;
        } else {
            if (lane.sock != PLATFORM_INVALID_SOCKET)
                retire_lane_locked(lane);
            use.wants_lane = true;
        }
    }
    return use;
}

// Without any lock: the thread's own socket for its lane, when it can have
// one; else it goes on with the shared socket.
void open_lane(socket_use *use) {
    platform_address address;
    int transport;
    {
        const syslog_hold hold(record_lock);
        address = destination.address;
        transport = destination.transport;
    }
    int mode = SEND_TO;
    // Lanes are datagram sockets: no TLS, no name to prove.
    const connection c = connect_to(transport, address, "", &mode);
    if (c.sock == PLATFORM_INVALID_SOCKET)
        return;
    const syslog_hold hold(record_lock);
    lane_record &lane = lanes[own_lane];
    if (mode != SEND_DATAGRAM || use->generation != destination.generation ||
        lane.sock != PLATFORM_INVALID_SOCKET) {
        close_connection(c);
        return;
    }
    lane.sock = c.sock;
    lane.generation = use->generation;
    use->sock = c.sock;
}

// A connected datagram socket reports the port-unreachable of an earlier
// datagram as a refusal at the next send, which that send did not carry: it
// is sent once more, as an unconnected socket would have sent it, and a
// second refusal is no failure either. A local socket's refusal is one.
int send_datagram(const socket_use &use, const char *message, int length) {
    if (use.mode == SEND_TO)
        return minisyslog_platform.send_datagram(use.sock, message, length, use.address, use.port);
    int sent = minisyslog_platform.send_connected(use.sock, message, length, BOUND_MS);
    if (sent < 0 && use.transport == SYSLOG_UDP && refusal(minisyslog_platform.last_socket_error())) {
        sent = minisyslog_platform.send_connected(use.sock, message, length, BOUND_MS);
        if (sent < 0 && refusal(minisyslog_platform.last_socket_error()))
            sent = length;
    }
    return sent;
}

// What send_frame gives for a stream found closed before the frame went.
constexpr int FRAME_NOT_TAKEN = -2;

// One frame, whole, under the frame lock. The time waited for the lock
// counts against the bound. On failure the socket is lost before the lock
// is let go: a frame cut in the middle is never followed by another. A
// frame taken whole goes into the stream's ledger.
int send_frame(const socket_use &use, const char *message, int length, bool counted, bool may_wait,
               const char **reason) {
    const std::int64_t start = minisyslog_platform.clock_ms();
    // The thread's own: the largest frame is too large for a small stack.
    thread_local char frame[FRAME_SIZE];
    // The frame ends the message; the line's newline is not part of it.
    if (length > 0 && message[length - 1] == '\n')
        --length;
    if (length > FRAME_SIZE - FRAME_PREFIX_SIZE)
        length = FRAME_SIZE - FRAME_PREFIX_SIZE;
    const int prefix = printk_snprintf(frame, FRAME_PREFIX_SIZE, "%d ", length);
    std::memcpy(frame + prefix, message, static_cast<std::size_t>(length));

    if (use.transport == SYSLOG_RELP) {
        // The session keeps its own order and lock; a message not answered
        // within the bound ends it, and waits in its window for the next.
        const int answered = syslog_relp_send(use.sock, message, length, BOUND_MS, reason);
        if (answered == 1)
            return length;
        // Another sender's message ended the session first: this one waits
        // for the next, like a stream's frame that found its stream closed.
        if (answered == SYSLOG_RELP_NOT_SENT) {
            lose_socket(use, !may_wait);
            return FRAME_NOT_TAKEN;
        }
        if (answered < 0)
            lose_socket(use, true);
        return -1;
    }
    if (!frame_lock.try_lock_for(BOUND_MS)) {
        *reason = "Timed out waiting for the stream";
        return -1;
    }
    int sent;
    const bool tls = use.tls != PLATFORM_INVALID_TLS;
    bool lost_meanwhile;
    {
        const syslog_hold hold(record_lock);
        lost_meanwhile = use.generation != destination.generation;
    }
    // Another sender's frame on it failed, maybe cut in the middle.
    if (lost_meanwhile) {
        *reason = "Connection lost";
        sent = FRAME_NOT_TAKEN;
    } else if (tls ? minisyslog_platform.tls_closed(use.tls) : minisyslog_platform.stream_closed(use.sock)) {
        *reason = "Connection closed by peer";
        sent = FRAME_NOT_TAKEN;
    } else {
        const int left = BOUND_MS - static_cast<int>(minisyslog_platform.clock_ms() - start);
        if (left <= 0)
            sent = -1;
        else if (tls)
            sent = minisyslog_platform.tls_send(use.tls, frame, prefix + length, left);
        else
            sent = minisyslog_platform.send_connected(use.sock, frame, prefix + length, left);
        if (sent < 0)
            *reason = left > 0 ? syslog_net_error_text() : "Timed out waiting for the stream";
        else
            syslog_ledger_add(use.sock, sent, counted);
    }
    if (sent < 0)
        lose_socket(use, sent != FRAME_NOT_TAKEN || !may_wait);
    frame_lock.unlock();
    return sent;
}

const char *failure_format(int transport) {
    if (transport == SYSLOG_TCP)
        return "TCP-write failed; %s";
    if (transport == SYSLOG_TLS)
        return "TLS-write failed; %s";
    if (transport == SYSLOG_LOCAL)
        return "Local socket write failed; %s";
    if (transport == SYSLOG_RELP)
        return "RELP-write failed; %s";
    return "UDP-write failed; %s";
}

// Puts a new socket in use; the one before is closed once unused.
// Under the record's lock: c is the destination's connection from now on.
void use_connection_locked(const connection &c, int mode) {
    if (ledgered(destination.transport, mode))
        syslog_ledger_start(c.sock);
    destination.sock = c.sock;
    destination.tls = c.tls;
    destination.mode = mode;
    destination.reconnect = false;
}

void install_socket(const connection &c, int mode) {
    connection earlier;
    {
        const syslog_hold hold(record_lock);
        earlier = retire_socket_locked();
        use_connection_locked(c, mode);
    }
    close_when_unused(earlier, false);
}

// Under the record's lock: the destination from now on, with no socket yet.
// address.path, for a local socket, points at the record's own copy after.
void set_destination_locked(int transport, const platform_address &to, const char *name,
                            const char *server, platform_address *address) {
    destination.transport = transport;
    kind_in_use.store(transport, std::memory_order_relaxed);
    destination.address = to;
    *address = to;
    if (to.family == PLATFORM_LOCAL) {
        std::strncpy(destination.path, to.path, PLATFORM_LOCAL_PATH_SIZE - 1);
        destination.address.path = destination.path;
        address->path = destination.path;
    }
    std::strncpy(destination.name, name ? name : "", SYSLOG_TRANSPORT_TEXT_SIZE - 1);
    std::memcpy(destination.server_name, server, SYSLOG_TRANSPORT_TEXT_SIZE);
    destination.open = true;
    destination.unsent = 0;
    destination.attempt_ms = minisyslog_platform.clock_ms();
}

// Without any lock: the socket of a destination, connected where its
// transport connects. Invalid with the text in last_error.
connection connect_destination(int transport, const platform_address &address, int broadcast,
                               const char *server, int *mode) {
    *mode = SEND_TO;
    if (transport != SYSLOG_UDP || address.family != PLATFORM_IPV4)
        return connect_to(transport, address, server, mode);
    // IPv4 UDP: connected when the system allows.
    connection c;
    c.sock = minisyslog_platform.open_socket(PLATFORM_IPV4, 0);
    if (c.sock == PLATFORM_INVALID_SOCKET) {
        syslog_set_last_error("socket() failed; %s", syslog_net_error_text());
        return c;
    }
    if (broadcast)
        minisyslog_platform.enable_broadcast(c.sock);
    *mode = minisyslog_platform.connect_socket(c.sock, &address, BOUND_MS) ? SEND_DATAGRAM : SEND_TO;
    return c;
}

void copy_server_name(char server[SYSLOG_TRANSPORT_TEXT_SIZE], const char *server_name) {
    std::memset(server, 0, SYSLOG_TRANSPORT_TEXT_SIZE);
    std::strncpy(server, server_name ? server_name : "", SYSLOG_TRANSPORT_TEXT_SIZE - 1);
}

}  // namespace

int syslog_transport_open(int transport, const platform_address &to, int broadcast,
                          const char *name, const char *server_name) {
    syslog_transport_close();
    platform_address address;
    char server[SYSLOG_TRANSPORT_TEXT_SIZE];
    copy_server_name(server, server_name);
    {
        const syslog_hold hold(record_lock);
        set_destination_locked(transport, to, name, server, &address);
    }
    int mode = SEND_TO;
    const connection c = connect_destination(transport, address, broadcast, server, &mode);
    if (c.sock == PLATFORM_INVALID_SOCKET) {
        const syslog_hold hold(record_lock);
        destination.reconnect = transport != SYSLOG_UDP;
        return -1;
    }
    install_socket(c, mode);
    return 0;
}

int syslog_transport_switch(int transport, const platform_address &to, int broadcast,
                            const char *name, const char *server_name) {
    char server[SYSLOG_TRANSPORT_TEXT_SIZE];
    copy_server_name(server, server_name);
    bool earlier_relp, earlier_ledgered;
    platform_socket earlier_sock;
    {
        const syslog_hold hold(record_lock);
        earlier_relp = destination.open && destination.transport == SYSLOG_RELP;
        earlier_ledgered = ledgered(destination.transport, destination.mode);
        earlier_sock = destination.sock;
    }
    // A lost session's window is forgotten before a new session could send
    // it again: each of its messages' senders sends its own elsewhere.
    if (earlier_relp && earlier_sock == PLATFORM_INVALID_SOCKET)
        syslog_relp_close(PLATFORM_INVALID_SOCKET, BOUND_MS);
    int mode = SEND_TO;
    const connection c = connect_destination(transport, to, broadcast, server, &mode);
    if (c.sock == PLATFORM_INVALID_SOCKET)
        return -1;
    // A session still open ends with close; a new RELP session took its
    // place already.
    if (earlier_relp && earlier_sock != PLATFORM_INVALID_SOCKET && transport != SYSLOG_RELP)
        syslog_relp_close(earlier_sock, BOUND_MS);
    // A stream left while it works: what its peer acknowledged by now, or
    // within a moment, counts as sent (its stream itself may be in use by a
    // sender still, so only its socket is looked at).
    if (earlier_ledgered && earlier_sock != PLATFORM_INVALID_SOCKET)
        syslog_ledger_finish(earlier_sock, PLATFORM_INVALID_TLS, SWITCH_FINISH_MS);
    connection earlier;
    bool close_now;
    {
        const syslog_hold hold(record_lock);
        earlier = retire_socket_locked();
        platform_address address;
        set_destination_locked(transport, to, name, server, &address);
        use_connection_locked(c, mode);
        // Senders still on the earlier socket close it when done; nobody
        // waits for them here.
        close_now = earlier.sock != PLATFORM_INVALID_SOCKET &&
                    (senders.load(std::memory_order_acquire) == 0 ||
                     retired_count.load(std::memory_order_relaxed) == RETIRED_MOST);
        if (earlier.sock != PLATFORM_INVALID_SOCKET && !close_now)
            retire_locked(earlier);
    }
    if (close_now)
        close_connection(earlier);
    return 0;
}

void syslog_transport_close(void) {
    connection c;
    bool relp = false;
    {
        const syslog_hold hold(record_lock);
        for (lane_record &lane : lanes)
            if (lane.sock != PLATFORM_INVALID_SOCKET)
                retire_lane_locked(lane);
        c = retire_socket_locked();
        relp = destination.open && destination.transport == SYSLOG_RELP;
        const unsigned generation = destination.generation;
        destination = destination_record{};
        kind_in_use.store(SYSLOG_UDP, std::memory_order_relaxed);
        destination.generation = generation;
    }
    close_when_unused(c, relp);
}

int syslog_transport_reconnect(syslog_reconnection *done) {
    int transport;
    unsigned generation;
    platform_address address;
    char server[SYSLOG_TRANSPORT_TEXT_SIZE];
    {
        const syslog_hold hold(record_lock);
        if (destination.sock != PLATFORM_INVALID_SOCKET || !destination.reconnect ||
            destination.connecting ||
            minisyslog_platform.clock_ms() - destination.attempt_ms < BOUND_MS)
            return 0;
        destination.connecting = true;
        destination.attempt_ms = minisyslog_platform.clock_ms();
        transport = destination.transport;
        generation = destination.generation;
        address = destination.address;
        std::memcpy(server, destination.server_name, SYSLOG_TRANSPORT_TEXT_SIZE);
    }
    int mode = SEND_TO;
    const connection c = connect_to(transport, address, server, &mode);
    const syslog_hold hold(record_lock);
    destination.connecting = false;
    // Closed, opened anew or switched meanwhile: this connection is nobody's.
    if (!destination.open || destination.generation != generation) {
        close_connection(c);
        return 0;
    }
    if (c.sock == PLATFORM_INVALID_SOCKET)
        return -1;
    use_connection_locked(c, mode);
    // A child's first session is no reconnection, unless it lost messages
    // before it.
    done->made = !destination.first_session || destination.unsent != 0;
    destination.first_session = false;
    done->unsent = destination.unsent;
    std::memcpy(done->host, destination.name, SYSLOG_TRANSPORT_TEXT_SIZE);
    destination.unsent = 0;
    return 0;
}

int syslog_transport_send(const char *message, int length, syslog_send_count count, bool may_wait,
                          char failure[SYSLOG_TRANSPORT_TEXT_SIZE]) {
    failure[0] = '\0';
    const bool counted = count != SYSLOG_COUNT_NONE;
    const bool count_loss = count == SYSLOG_COUNT_OUTCOME;
    bool destination_open = false, wait_now = false;
    socket_use use = take_socket(may_wait, &destination_open, &wait_now);
    if (wait_now) {
        printk_snprintf(failure, SYSLOG_TRANSPORT_TEXT_SIZE, "Not connected to the log host");
        return SYSLOG_TRANSPORT_LATER;
    }
    if (use.wants_lane)
        open_lane(&use);
    if (use.sock == PLATFORM_INVALID_SOCKET) {
        if (destination_open) {
            if (count_loss)
                failed_count.fetch_add(1, std::memory_order_relaxed);
            printk_snprintf(failure, SYSLOG_TRANSPORT_TEXT_SIZE,
                            "Not connected to the log host: message not sent");
        }
        return 0;
    }
    const char *reason = nullptr;
    int sent;
    if (use.mode == SEND_STREAM) {
        sent = send_frame(use, message, length, counted, may_wait, &reason);
        give_socket();
        if (sent == FRAME_NOT_TAKEN && may_wait) {
            printk_snprintf(failure, SYSLOG_TRANSPORT_TEXT_SIZE, failure_format(use.transport), reason);
            return SYSLOG_TRANSPORT_LATER;
        }
    } else {
        sent = send_datagram(use, message, length);
        if (sent < 0 && minisyslog_platform.last_socket_error() == PLATFORM_WSAEMSGSIZE) {
            give_socket();
            if (count_loss)
                failed_count.fetch_add(1, std::memory_order_relaxed);
            printk_snprintf(failure, SYSLOG_TRANSPORT_TEXT_SIZE, "Message too long for the transport: not sent");
            return 0;
        }
        // The text first, while the socket error is still that of the send.
        if (sent < 0) {
            reason = syslog_net_error_text();
            lose_socket(use, true);
        }
        give_socket();
    }
    // A ledgered stream's message is counted sent once proven.
    if (sent >= 0 ? counted && !ledgered(use.transport, use.mode) : count_loss)
        (sent >= 0 ? sent_count : failed_count).fetch_add(1, std::memory_order_relaxed);
    if (sent >= 0)
        return 1;
    printk_snprintf(failure, SYSLOG_TRANSPORT_TEXT_SIZE, failure_format(use.transport), reason);
    return -1;
}

void syslog_transport_settle(void) { syslog_ledger_settle(); }

void syslog_transport_counts(unsigned long long *sent, unsigned long long *failed,
                             unsigned long long *unconfirmed) {
    syslog_ledger_settle();
    unsigned long long proven;
    syslog_ledger_counts(&proven, unconfirmed);
    *sent = sent_count.load(std::memory_order_relaxed) + proven;
    *failed = failed_count.load(std::memory_order_relaxed);
}

int syslog_transport_kind(void) { return kind_in_use.load(std::memory_order_relaxed); }

void syslog_transport_count_lost(unsigned long long messages) {
    const syslog_hold hold(record_lock);
    if (destination.open)
        failed_count.fetch_add(messages, std::memory_order_relaxed);
}

void syslog_transport_use_lane(int lane) { own_lane = lane; }

platform_socket syslog_transport_socket(void) {
    const syslog_hold hold(record_lock);
    return destination.sock;
}

void syslog_transport_forget_senders(void) {
    record_lock.reset();
    frame_lock.reset();
    syslog_relp_forget_senders();
    syslog_ledger_forget();
    senders.store(0, std::memory_order_relaxed);
    destination.connecting = false;
    // A RELP session, its numbers and its answers, stay the parent's: the
    // child drops its copy of the socket and opens a session of its own at
    // its first message.
    if (destination.transport == SYSLOG_RELP && destination.sock != PLATFORM_INVALID_SOCKET) {
        minisyslog_platform.close_socket(destination.sock);
        destination.sock = PLATFORM_INVALID_SOCKET;
        ++destination.generation;
        destination.reconnect = true;
        destination.first_session = true;
        destination.attempt_ms = minisyslog_platform.clock_ms() - BOUND_MS;
    }
}
