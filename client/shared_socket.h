// The daemon's socket, shared by the senders of every thread. Messages are
// sent outside the process-wide lock, so that threads do not queue for one
// system call; a socket is therefore closed only once nobody sends on it.
#ifndef MINISYSLOG_CLIENT_SHARED_SOCKET_H
#define MINISYSLOG_CLIENT_SHARED_SOCKET_H

#include <cstdint>

#include "platform/platform.h"

// What one sender needs, copied under the lock.
struct syslog_socket_use {
    platform_socket sock = PLATFORM_INVALID_SOCKET;
    unsigned generation = 0;  // which opening of the socket this is
    // Set by the transport.
    std::uint32_t address = 0;  // an unconnected UDP socket's destination
    std::uint16_t port = 0;
    int transport = 0;  // syslog_transport_kind
    int mode = 0;       // how the transport sends on it
};

// Under the lock: the socket in use, counted as one more sender until
// syslog_socket_give. An invalid socket when there is none (nothing to give).
syslog_socket_use syslog_socket_take(void);

// Without the lock: the sender of a valid use is done with the socket.
void syslog_socket_give(void);

// Under the lock: the socket of a new opening becomes the one in use.
void syslog_socket_set(platform_socket sock);

// Under the lock: no new sender gets the socket; it is closed once those
// sending on it are done. Waits for them (bounded by their sends), holding
// the lock so that no new socket opens meanwhile. Nothing without a socket.
void syslog_socket_close(void);

// In the child of a fork: the parent's other threads, which were sending,
// do not exist there.
void syslog_socket_forget_senders(void);

#endif
