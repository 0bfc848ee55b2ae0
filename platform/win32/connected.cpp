// Connected sockets on Win32: IPv6 and TCP through Winsock 2 (getaddrinfo
// and IPv6 sockets of WS2_32, there since Windows XP), the bounded connect
// and the bounded send. The system has no local sockets.
#include "platform/win32/services.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace {

// The socket address of `to`; its length, or 0 when it has none here.
int socket_address(const platform_address &to, sockaddr_storage &storage) {
    std::memset(&storage, 0, sizeof storage);
    if (to.family == PLATFORM_IPV6) {
        sockaddr_in6 &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = to.port;
        std::memcpy(&v6.sin6_addr, to.ipv6, 16);
        return static_cast<int>(sizeof v6);
    }
    if (to.family != PLATFORM_IPV4)
        return 0;
    sockaddr_in &v4 = reinterpret_cast<sockaddr_in &>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = to.port;
    v4.sin_addr.s_addr = to.ipv4;
    return static_cast<int>(sizeof v4);
}

}  // namespace

int minisyslog_win32_wait(platform_socket handle, int for_writing, unsigned long start, int timeout_ms) {
    const SOCKET sock = static_cast<SOCKET>(handle);
    const int waited = static_cast<int>(GetTickCount() - start);
    if (waited >= timeout_ms)
        return 0;
    const int left = timeout_ms - waited;
    fd_set ready_set, failed;
    FD_ZERO(&ready_set);
    FD_ZERO(&failed);
    FD_SET(sock, &ready_set);
    FD_SET(sock, &failed);
    timeval limit;
    limit.tv_sec = left / 1000;
    limit.tv_usec = (left % 1000) * 1000;
    const int ready = for_writing ? select(0, nullptr, &ready_set, &failed, &limit)
                                  : select(0, &ready_set, nullptr, &failed, &limit);
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
}

int minisyslog_os_ipv6_address(const char *text, unsigned char address[16]) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &found) != 0 || !found)
        return 0;
    std::memcpy(address, &reinterpret_cast<const sockaddr_in6 *>(found->ai_addr)->sin6_addr, 16);
    freeaddrinfo(found);
    return 1;
}

int minisyslog_os_has_local_sockets(void) { return 0; }

platform_socket minisyslog_os_open_socket(int family, int stream) {
    if (family != PLATFORM_IPV4 && family != PLATFORM_IPV6) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return PLATFORM_INVALID_SOCKET;
    }
    const SOCKET sock = socket(family == PLATFORM_IPV6 ? AF_INET6 : AF_INET,
                               stream ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (sock == INVALID_SOCKET)
        return PLATFORM_INVALID_SOCKET;
    return static_cast<platform_socket>(sock);
}

int minisyslog_os_connect_socket(platform_socket handle, const platform_address *to, int timeout_ms) {
    const SOCKET sock = static_cast<SOCKET>(handle);
    sockaddr_storage storage;
    const int length = socket_address(*to, storage);
    if (length == 0) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return 0;
    }
    u_long non_blocking = 1;
    if (ioctlsocket(sock, FIONBIO, &non_blocking) != 0)
        return 0;
    const DWORD start = GetTickCount();
    if (connect(sock, reinterpret_cast<const sockaddr *>(&storage), length) == 0)
        return 1;
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return 0;
    const int ready = minisyslog_win32_wait(handle, 1, start, timeout_ms);
    if (ready <= 0) {
        if (ready == 0)
            WSASetLastError(WSAETIMEDOUT);
        return 0;
    }
    int error = 0;
    int error_length = static_cast<int>(sizeof error);
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &error_length) != 0)
        return 0;
    if (error != 0) {
        WSASetLastError(error);
        return 0;
    }
    return 1;
}

int minisyslog_os_send_connected(platform_socket handle, const void *data, int length, int timeout_ms) {
    const SOCKET sock = static_cast<SOCKET>(handle);
    const char *at = static_cast<const char *>(data);
    int left = length;
    DWORD start = 0;
    bool waited = false;
    for (;;) {
        const int sent = send(sock, at, left, 0);
        if (sent >= 0) {
            at += sent;
            left -= sent;
            if (left == 0)
                return length;
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return -1;
        if (!waited) {
            start = GetTickCount();
            waited = true;
        }
        const int ready = minisyslog_win32_wait(handle, 1, start, timeout_ms);
        if (ready <= 0) {
            if (ready == 0)
                WSASetLastError(WSAETIMEDOUT);
            return -1;
        }
    }
}

int minisyslog_os_stream_closed(platform_socket handle) {
    const SOCKET sock = static_cast<SOCKET>(handle);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    timeval none;
    none.tv_sec = 0;
    none.tv_usec = 0;
    return select(0, &readable, nullptr, nullptr, &none) > 0 ? 1 : 0;
}

int minisyslog_os_receive_some(platform_socket handle, void *buf, int size, int timeout_ms) {
    const SOCKET sock = static_cast<SOCKET>(handle);
    const DWORD start = GetTickCount();
    for (;;) {
        const int got = recv(sock, static_cast<char *>(buf), size, 0);
        if (got >= 0)
            return got;
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return -1;
        const int ready = minisyslog_win32_wait(handle, 0, start, timeout_ms);
        if (ready <= 0) {
            if (ready == 0)
                WSASetLastError(WSAETIMEDOUT);
            return -1;
        }
    }
}

int minisyslog_os_unacknowledged_bytes(platform_socket handle) {
    // Winsock keeps no count of the bytes not yet acknowledged (short of
    // the per-connection statistics of later systems): the send buffer's
    // size stands for it, what the stack buffers for a non-blocking socket
    // before a send waits, so that no message counts as delivered before
    // that many bytes followed it. Dynamic send buffering may hold more in
    // flight; the client's own margin beyond the count covers that.
    int size = 0;
    int length = sizeof size;
    if (getsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char *>(&size),
                   &length) != 0)
        return -1;
    // A send buffer of 0 sends from the caller's memory: one frame's worth
    // may still be on its way.
    return size > 0 ? size : 65536;
}
