#include "client/transport.h"

#include <cstring>

#include "client/client.h"
#include "client/loghost.h"
#include "client/message_size.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace {

// No connect, no send and no wait for a stream's turn lasts longer.
constexpr int BOUND_MS = 1000;
constexpr int FAILURE_TEXT_SIZE = 256;
// A frame: the length in decimal, a blank, the message.
constexpr int FRAME_PREFIX_SIZE = 16;
constexpr int FRAME_SIZE = FRAME_PREFIX_SIZE + SYSLOG_MESSAGE_MOST;

enum send_mode {
    SEND_TO,        // an unconnected UDP socket: each datagram names the address
    SEND_DATAGRAM,  // a connected datagram socket
    SEND_STREAM,    // a connected stream: octet-counted frames, one sender at a time
};

// The destination of the last opening, under the lock.
struct destination_record {
    int transport = SYSLOG_UDP;
    int mode = SEND_TO;
    platform_address address;
    char path[PLATFORM_LOCAL_PATH_SIZE] = {};
    int reconnect = 0;             // connect again when due
    std::int64_t attempt_ms = 0;   // when the last connect was tried or the socket lost
    unsigned unsent = 0;           // messages lost since then
};

destination_record destination;

bool refusal(int error) {
    return error == PLATFORM_WSAECONNREFUSED || error == PLATFORM_WSAECONNRESET;
}

// Opens and connects the socket of any destination but IPv4 UDP: TCP, UDP
// over IPv6, a local socket.
int connect_destination(void) {
    destination.attempt_ms = minisyslog_platform.clock_ms();
    int stream = destination.transport == SYSLOG_TCP;
    for (;;) {
        const platform_socket sock = minisyslog_platform.open_socket(destination.address.family, stream);
        if (sock == PLATFORM_INVALID_SOCKET) {
            syslog_set_last_error("socket() failed; %s\n", syslog_net_error_text());
            break;
        }
        if (minisyslog_platform.connect_socket(sock, &destination.address, BOUND_MS)) {
            destination.mode = stream ? SEND_STREAM : SEND_DATAGRAM;
            destination.reconnect = 0;
            syslog_socket_set(sock);
            return 0;
        }
        const int error = minisyslog_platform.last_socket_error();
        const char *reason = syslog_net_error_text();
        minisyslog_platform.close_socket(sock);
        // A local path may be a stream socket.
        if (destination.transport == SYSLOG_LOCAL && !stream && error == PLATFORM_WSAEPROTOTYPE) {
            stream = 1;
            continue;
        }
        syslog_set_last_error("connect() failed; %s\n", reason);
        break;
    }
    destination.reconnect = destination.transport != SYSLOG_UDP;
    return -1;
}

// Under the lock: the socket of a failed send is closed, unless that was
// done meanwhile; a stream or local socket is connected again later.
void lose_socket(const syslog_socket_use &use) {
    if (use.generation != syslog_state.sock_generation)
        return;
    syslog_socket_close();
    if (destination.transport != SYSLOG_UDP) {
        destination.reconnect = 1;
        destination.attempt_ms = minisyslog_platform.clock_ms();
        ++destination.unsent;
    }
}

// A connected datagram socket reports the port-unreachable of an earlier
// datagram as a refusal at the next send, which that send did not carry: it
// is sent once more, as an unconnected socket would have sent it, and a
// second refusal is no failure either. A local socket's refusal is one.
int send_datagram(const syslog_socket_use &use, const char *message, int length) {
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

// One frame, whole, under the lock so that no other sender's frame comes
// between its bytes. The time waited for the lock counts against the bound.
// On failure the socket is lost before the lock is let go: a frame cut in
// the middle is never followed by another. Stores the reason of a failure.
int send_frame(const syslog_socket_use &use, const char *message, int length,
               const char **reason) {
    const std::int64_t start = minisyslog_platform.clock_ms();
    // Given back first: a closer waits for senders while it holds the lock.
    syslog_socket_give();
    // The thread's own: the largest frame is too large for a small stack.
    thread_local char frame[FRAME_SIZE];
    // The frame ends the message; the line's newline is not part of it.
    if (length > 0 && message[length - 1] == '\n')
        --length;
    if (length > FRAME_SIZE - FRAME_PREFIX_SIZE)
        length = FRAME_SIZE - FRAME_PREFIX_SIZE;
    const int prefix = printk_snprintf(frame, FRAME_PREFIX_SIZE, "%d ", length);
    std::memcpy(frame + prefix, message, static_cast<std::size_t>(length));

    minisyslog_platform.lock();
    int sent = prefix + length;
    if (use.generation != syslog_state.sock_generation) {
        // Lost by another sender meanwhile, who reported it.
        ++destination.unsent;
    } else if (minisyslog_platform.stream_closed(use.sock)) {
        *reason = "Connection closed by peer";
        sent = -1;
    } else {
        const int left = BOUND_MS - static_cast<int>(minisyslog_platform.clock_ms() - start);
        sent = left > 0 ? minisyslog_platform.send_connected(use.sock, frame, prefix + length, left) : -1;
        if (sent < 0)
            *reason = left > 0 ? syslog_net_error_text() : "Timed out waiting for the stream";
    }
    if (sent < 0)
        lose_socket(use);
    minisyslog_platform.unlock();
    return sent;
}

const char *failure_format(int transport) {
    if (transport == SYSLOG_TCP)
        return "TCP-write failed; %s\n";
    if (transport == SYSLOG_LOCAL)
        return "Local socket write failed; %s\n";
    return "UDP-write failed; %s\n";
}

}  // namespace

int syslog_transport_open(int transport, const platform_address &to, int broadcast) {
    syslog_transport_close();
    destination.transport = transport;
    destination.address = to;
    if (to.family == PLATFORM_LOCAL) {
        std::strncpy(destination.path, to.path, PLATFORM_LOCAL_PATH_SIZE - 1);
        destination.address.path = destination.path;
    }
    if (transport != SYSLOG_UDP || to.family != PLATFORM_IPV4)
        return connect_destination();

    // IPv4 UDP: today's socket, connected when the system allows.
    const platform_socket sock = minisyslog_platform.open_socket(PLATFORM_IPV4, 0);
    if (sock == PLATFORM_INVALID_SOCKET) {
        syslog_set_last_error("socket() failed; %s\n", syslog_net_error_text());
        return -1;
    }
    if (broadcast)
        minisyslog_platform.enable_broadcast(sock);
    destination.mode = minisyslog_platform.connect_socket(sock, &to, BOUND_MS) ? SEND_DATAGRAM : SEND_TO;
    syslog_socket_set(sock);
    return 0;
}

void syslog_transport_close(void) {
    syslog_socket_close();
    destination = destination_record{};
}

int syslog_transport_take(syslog_socket_use *use) {
    int result = 0;
    if (syslog_state.sock == PLATFORM_INVALID_SOCKET && destination.reconnect) {
        if (minisyslog_platform.clock_ms() - destination.attempt_ms >= BOUND_MS) {
            const unsigned unsent = destination.unsent;
            if (connect_destination() == 0) {
                destination.unsent = 0;
                // Re-enters the dispatch, which now finds the socket.
                syslog(LOG_WARNING, "Connected again to host %s; messages not sent: %u",
                       syslog_state.loghost ? syslog_state.loghost : "", unsent);
            } else {
                result = -1;
            }
        }
        if (syslog_state.sock == PLATFORM_INVALID_SOCKET)
            ++destination.unsent;
    }
    *use = syslog_socket_take();
    use->address = destination.address.ipv4;
    use->port = destination.address.port;
    use->transport = destination.transport;
    use->mode = destination.mode;
    return result;
}

int syslog_transport_send(const syslog_socket_use &use, const char *message, int length) {
    const char *reason = nullptr;
    if (use.mode == SEND_STREAM) {
        if (send_frame(use, message, length, &reason) >= 0)
            return 1;
    } else {
        const int sent = send_datagram(use, message, length);
        syslog_socket_give();
        if (sent >= 0)
            return 1;
        if (minisyslog_platform.last_socket_error() == PLATFORM_WSAEMSGSIZE)
            return 0;
        // The text first, while the socket error is still that of the send.
        reason = syslog_net_error_text();
        minisyslog_platform.lock();
        lose_socket(use);
        minisyslog_platform.unlock();
    }
    char failure[FAILURE_TEXT_SIZE];
    printk_snprintf(failure, FAILURE_TEXT_SIZE, failure_format(use.transport), reason);
    // Goes to the file and the console only: the socket is closed now.
    syslog(LOG_ERR, "%s", failure);
    // After the nested call, which empties last_error when it starts.
    syslog_set_last_error("%s", failure);
    return -1;
}
