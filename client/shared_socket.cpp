/*
 * Lends one socket to many sending threads. A take copies the socket and its generation under the
 * process-wide lock and raises a count; a give lowers the count without that lock. Closing
 * withdraws the socket, then waits for the count to reach zero.
 */
#include "client/shared_socket.h"

#include <atomic>

#include "client/client.h"

namespace {

// Senders between syslog_socket_take and syslog_socket_give. They give
// without the lock, so that a closer holding it can wait for them.
std::atomic<int> senders{0};

}  // namespace

syslog_socket_use syslog_socket_take(void) {
    const syslog_state_record &state = syslog_state;
    syslog_socket_use use;
    if (state.sock == PLATFORM_INVALID_SOCKET)
        return use;
    senders.fetch_add(1, std::memory_order_relaxed);
    use.sock = state.sock;
    use.generation = state.sock_generation;
    return use;
}

void syslog_socket_give(void) { senders.fetch_sub(1, std::memory_order_release); }

void syslog_socket_set(platform_socket sock) {
    syslog_socket_close();
    syslog_state.sock = sock;
}

void syslog_socket_close(void) {
    syslog_state_record &state = syslog_state;
    if (state.sock == PLATFORM_INVALID_SOCKET)
        return;
    const platform_socket sock = state.sock;
    // Withdrawn before the wait: a later take finds no socket, so the count can only fall.
    state.sock = PLATFORM_INVALID_SOCKET;
    ++state.sock_generation;
    // Acquire pairs with the release in give, so finished sends come before the close.
    while (senders.load(std::memory_order_acquire) != 0)
        minisyslog_platform.sleep_ms(1);
    minisyslog_platform.close_socket(sock);
}

void syslog_socket_forget_senders(void) { senders.store(0, std::memory_order_relaxed); }
