// Connected sockets on Linux: IPv6 and TCP, local sockets, the bounded
// connect and the bounded send. The IPv6 look-up is in net.cpp.
#include "platform/linux/services.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/error_codes.h"

namespace {

// Turns platform addresses into kernel socket addresses, then connects, sends and receives under
// time limits in milliseconds. A socket is opened blocking, and the connect makes it non-blocking
// and leaves it so, except that a local datagram socket with a positive limit goes back to
// blocking with a kernel send time-out. The send reads that mode back from the descriptor to tell
// whether the kernel has already done the waiting or it must poll itself. The waits share one
// helper, which measures from a start time its caller supplies. Failures are recorded as Winsock
// codes before the failing value is returned.
int domain_of(int family) {
    if (family == PLATFORM_IPV6)
        return AF_INET6;
    if (family == PLATFORM_LOCAL)
        return AF_UNIX;
    return AF_INET;
}

// The socket address of `to`; its length, or 0 when it has none.
socklen_t socket_address(const platform_address &to, sockaddr_storage &storage) {
    // Clearing everything first leaves the IPv6 flow label and scope id at 0 and the local path
    // padded with zero bytes.
    std::memset(&storage, 0, sizeof storage);
    if (to.family == PLATFORM_IPV6) {
        sockaddr_in6 &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
        v6.sin6_family = AF_INET6;
        // The port is copied as it stands, here and for IPv4, so the caller must supply it in
        // network byte order.
        v6.sin6_port = to.port;
        std::memcpy(&v6.sin6_addr, to.ipv6, 16);
        return sizeof v6;
    }
    if (to.family == PLATFORM_LOCAL) {
        sockaddr_un &local = reinterpret_cast<sockaddr_un &>(storage);
        local.sun_family = AF_UNIX;
        const std::size_t length = to.path ? std::strlen(to.path) : 0;
        // The terminating zero must fit too: with Linux's 108-byte sun_path, the longest path
        // accepted is 107 bytes.
        if (length == 0 || length >= sizeof local.sun_path)
            return 0;
        std::memcpy(local.sun_path, to.path, length + 1);
        return sizeof local;
    }
    sockaddr_in &v4 = reinterpret_cast<sockaddr_in &>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = to.port;
    v4.sin_addr.s_addr = to.ipv4;
    return sizeof v4;
}

// A local datagram socket whose receiver is full: senders that poll for
// room all wake at each datagram the receiver takes, and all but one find
// it full again. Blocking in the kernel, with a send time-out, they wait
// their turn instead. 1: done; 0: failed, with the reason.
int wait_in_kernel_if_datagram(int fd, int flags, int timeout_ms) {
    int type = 0;
    socklen_t type_length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0) {
        minisyslog_linux_remember_socket_error();
        return 0;
    }
    // A send time-out of zero would mean no limit to the kernel, so without a positive limit the
    // socket stays non-blocking.
    if (type != SOCK_DGRAM || timeout_ms <= 0)
        return 1;
    // 1500 ms becomes 1 second and 500000 microseconds.
    const timeval bound{static_cast<time_t>(timeout_ms / 1000),
                        static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
    // The time-out goes in before blocking is restored, so the socket is at no moment blocking
    // without a bound.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        minisyslog_linux_remember_socket_error();
        return 0;
    }
    return 1;
}

}  // namespace

// Returns 1 when poll reports something, 0 when the time is up, -1 on an error already recorded.
// An error or hang-up also counts as 1, so the caller must repeat its operation or query the
// socket to learn the outcome.
int minisyslog_linux_wait_for(int fd, short events, std::int64_t start, int timeout_ms) {
    for (;;) {
        // Counting from the caller's start lets repeated waits share one limit: with 1000 ms
        // allowed and 250 gone, poll gets 750. An interrupted poll comes back here and waits only
        // for what remains.
        const int waited = static_cast<int>(minisyslog_os_clock_ms() - start);
        if (waited >= timeout_ms)
            return 0;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, timeout_ms - waited);
        if (ready > 0)
            return 1;
        if (ready < 0 && errno != EINTR) {
            minisyslog_linux_remember_socket_error();
            return -1;
        }
    }
}

int minisyslog_os_has_local_sockets(void) { return 1; }

platform_socket minisyslog_os_open_socket(int family, int stream) {
    const int sock = socket(domain_of(family), (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        minisyslog_linux_remember_socket_error();
        return PLATFORM_INVALID_SOCKET;
    }
    return sock;
}

int minisyslog_os_connect_socket(platform_socket sock, const platform_address *to, int timeout_ms) {
    const int fd = static_cast<int>(sock);
    sockaddr_storage storage;
    const socklen_t length = socket_address(*to, storage);
    if (length == 0) {
        minisyslog_linux_set_socket_error(minisyslog_winsock_code_from_errno(ENAMETOOLONG));
        return 0;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        minisyslog_linux_remember_socket_error();
        return 0;
    }
    const std::int64_t start = minisyslog_os_clock_ms();
    if (connect(fd, reinterpret_cast<const sockaddr *>(&storage), length) == 0)
        return to->family == PLATFORM_LOCAL ? wait_in_kernel_if_datagram(fd, flags, timeout_ms) : 1;
    // An interrupted connect carries on in the kernel, so it is awaited like one in progress
    // instead of being called again.
    if (errno != EINPROGRESS && errno != EINTR) {
        minisyslog_linux_remember_socket_error();
        return 0;
    }
    const int ready = minisyslog_linux_wait_for(fd, POLLOUT, start, timeout_ms);
    if (ready <= 0) {
        // Only the time-out needs its code set here; on -1 the wait has recorded its own.
        if (ready == 0)
            minisyslog_linux_set_socket_error(PLATFORM_WSAETIMEDOUT);
        return 0;
    }
    // A failed connect makes the socket writable as well, so SO_ERROR must tell success from
    // failure.
    int error = 0;
    socklen_t error_length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0)
        error = errno;
    if (error != 0) {
        minisyslog_linux_set_socket_error(minisyslog_winsock_code_from_errno(error));
        return 0;
    }
    return to->family == PLATFORM_LOCAL ? wait_in_kernel_if_datagram(fd, flags, timeout_ms) : 1;
}

// Returns the full length or -1, never a partial count. After -1 on a stream, the peer may still
// have received the first part of the data.
int minisyslog_os_send_connected(platform_socket sock, const void *data, int length, int timeout_ms) {
    const int fd = static_cast<int>(sock);
    const char *at = static_cast<const char *>(data);
    std::size_t left = static_cast<std::size_t>(length);
    std::int64_t start = 0;
    bool waited = false;
    for (;;) {
        // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error; otherwise SIGPIPE could end
        // the process.
        const ssize_t sent = send(fd, at, left, MSG_NOSIGNAL);
        if (sent >= 0) {
            // A stream may take only part: if 600 of 1000 bytes go, the next round sends the 400
            // from offset 600.
            at += sent;
            left -= static_cast<std::size_t>(sent);
            if (left == 0)
                return length;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            minisyslog_linux_remember_socket_error();
            return -1;
        }
        // A socket that blocks has waited its time-out in the kernel.
        if (!(fcntl(fd, F_GETFL) & O_NONBLOCK)) {
            minisyslog_linux_set_socket_error(PLATFORM_WSAETIMEDOUT);
            return -1;
        }
        // The clock is read only once the receiver is full.
        if (!waited) {
            start = minisyslog_os_clock_ms();
            waited = true;
        }
        // The start is kept across partial sends, so the limit covers all waits of this call
        // together.
        const int ready = minisyslog_linux_wait_for(fd, POLLOUT, start, timeout_ms);
        if (ready <= 0) {
            if (ready == 0)
                minisyslog_linux_set_socket_error(PLATFORM_WSAETIMEDOUT);
            return -1;
        }
    }
}

int minisyslog_os_stream_closed(platform_socket sock) {
    // Unread input counts as well as a hang-up or an error, and the zero time-out makes this a
    // look without waiting.
    pollfd entry{static_cast<int>(sock), POLLIN | POLLRDHUP, 0};
    return poll(&entry, 1, 0) > 0 ? 1 : 0;
}

int minisyslog_os_receive_some(platform_socket sock, void *buf, int size, int timeout_ms) {
    const int fd = static_cast<int>(sock);
    const std::int64_t start = minisyslog_os_clock_ms();
    for (;;) {
        // MSG_DONTWAIT keeps this read from blocking in either socket mode, so data already queued
        // is returned even with a limit of 0. A result of 0 on a stream means the peer has
        // finished sending.
        const ssize_t got = recv(fd, buf, static_cast<std::size_t>(size), MSG_DONTWAIT);
        if (got >= 0)
            return static_cast<int>(got);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            minisyslog_linux_remember_socket_error();
            return -1;
        }
        const int ready = minisyslog_linux_wait_for(fd, POLLIN, start, timeout_ms);
        if (ready <= 0) {
            if (ready == 0)
                minisyslog_linux_set_socket_error(PLATFORM_WSAETIMEDOUT);
            return -1;
        }
    }
}

int minisyslog_os_unacknowledged_bytes(platform_socket sock) {
    // TCP: sent and not acknowledged; a local stream: not yet read by the
    // peer, counted with the kernel's own overhead, which only errs high.
    int bytes = 0;
    if (ioctl(static_cast<int>(sock), SIOCOUTQ, &bytes) != 0) {
        minisyslog_linux_remember_socket_error();
        return -1;
    }
    return bytes;
}
