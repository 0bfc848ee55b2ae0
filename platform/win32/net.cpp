// The socket layer on Win32: Winsock 1.1 from WS2_32.
#include "platform/win32/services.h"

#include <winsock2.h>

#include <cstring>

int minisyslog_os_socket_startup(void) {
    WSADATA data;
    const int result = WSAStartup(0x0101, &data);
    if (result != 0) {
        // A failed start-up returns its reason instead of setting it, so it
        // is put where the caller reads socket errors.
        WSASetLastError(result);
        return 0;
    }
    return 1;
}

int minisyslog_os_last_socket_error(void) { return WSAGetLastError(); }

int minisyslog_os_host_name(char *buf, int size) {
    if (size < 1 || gethostname(buf, size) != 0)
        return -1;
    buf[size - 1] = '\0';
    return 0;
}

int minisyslog_os_host_address(const char *name, std::uint32_t *address) {
    const hostent *entry = gethostbyname(name);
    if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list ||
        !entry->h_addr_list[0])
        return 0;
    std::memcpy(address, entry->h_addr_list[0], 4);
    return 1;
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
    in_addr value;
    std::memset(&value, 0, sizeof value);
    value.s_addr = address;
    if (const char *text = inet_ntoa(value))
        return text;
    // %I may come before any start-up of the socket layer, and the system
    // does not promise inet_ntoa without one: the text is made here then,
    // per thread as inet_ntoa's own.
    static thread_local char text[16];
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&address);
    char *at = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *at++ = '.';
        const unsigned byte = bytes[i];
        if (byte >= 100)
            *at++ = static_cast<char>('0' + byte / 100);
        if (byte >= 10)
            *at++ = static_cast<char>('0' + byte / 10 % 10);
        *at++ = static_cast<char>('0' + byte % 10);
    }
    *at = '\0';
    return text;
}

void minisyslog_os_enable_broadcast(platform_socket sock) {
    const int on = 1;
    setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_BROADCAST,
               reinterpret_cast<const char *>(&on), static_cast<int>(sizeof on));
}

int minisyslog_os_send_datagram(platform_socket sock, const void *data, int length, std::uint32_t address,
                        std::uint16_t port) {
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = address;
    return sendto(static_cast<SOCKET>(sock), static_cast<const char *>(data), length, 0,
                  reinterpret_cast<const sockaddr *>(&to), static_cast<int>(sizeof to));
}

void minisyslog_os_close_socket(platform_socket sock) { closesocket(static_cast<SOCKET>(sock)); }
