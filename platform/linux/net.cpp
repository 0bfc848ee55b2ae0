// The socket layer on Linux: BSD sockets, with errors kept as Winsock codes
// in a value of their own, as the socket layer of Win32 keeps them.
#include "platform/linux/services.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/error_codes.h"

namespace {

// Per thread, as the Winsock code is: one thread's failure is not another's.
thread_local int last_socket_error_code = 0;

}  // namespace

void minisyslog_linux_remember_socket_error(void) {
    last_socket_error_code = minisyslog_winsock_code_from_errno(errno);
}

void minisyslog_linux_set_socket_error(int code) { last_socket_error_code = code; }

// BSD sockets need no start-up.
int minisyslog_os_socket_startup(void) { return 1; }

int minisyslog_os_last_socket_error(void) { return last_socket_error_code; }

int minisyslog_os_host_name(char *buf, int size) {
    if (size < 1 || gethostname(buf, static_cast<std::size_t>(size)) != 0) {
        minisyslog_linux_remember_socket_error();
        return -1;
    }
    buf[size - 1] = '\0';
    return 0;
}

namespace {

// The first address of a name in a family, size bytes of it into address.
int first_address(const char *name, int family, void *address, std::size_t size) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int result = getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0 || !found) {
        // A resolver that could not be asked now may know the name later.
        last_socket_error_code = result == EAI_AGAIN ? 11002 : 11001;
        return 0;
    }
    if (family == AF_INET6)
        std::memcpy(address, &reinterpret_cast<const sockaddr_in6 *>(found->ai_addr)->sin6_addr, size);
    else
        std::memcpy(address, &reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr, size);
    freeaddrinfo(found);
    return 1;
}

}  // namespace

int minisyslog_os_host_address(const char *name, std::uint32_t *address) {
    return first_address(name, AF_INET, address, sizeof *address);
}

int minisyslog_os_ipv6_address(const char *text, unsigned char address[16]) {
    return first_address(text, AF_INET6, address, 16);
}

int minisyslog_os_service_port(const char *service, const char *protocol, std::uint16_t *port) {
    const servent *entry = getservbyname(service, protocol);
    if (!entry)
        return 0;
    *port = static_cast<std::uint16_t>(entry->s_port);
    return 1;
}

std::uint32_t minisyslog_os_dotted_quad(const char *text) { return inet_addr(text); }

const char *minisyslog_os_address_text(std::uint32_t address) {
    static thread_local char text[INET_ADDRSTRLEN];
    in_addr value{};
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

void minisyslog_os_enable_broadcast(platform_socket sock) {
    const int on = 1;
    setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

int minisyslog_os_send_datagram(platform_socket sock, const void *data, int length, std::uint32_t address,
                        std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = address;
    const ssize_t sent = sendto(static_cast<int>(sock), data, static_cast<std::size_t>(length),
                                MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent < 0) {
        minisyslog_linux_remember_socket_error();
        return -1;
    }
    return static_cast<int>(sent);
}

void minisyslog_os_close_socket(platform_socket sock) { close(static_cast<int>(sock)); }
