// The network side of the client: socket layer start-up, the local address
// and netmask, host resolution, the reachability checks and the UDP socket.
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/shared_socket.h"
#include "format/texts.h"
#include "minisyslog/syslog.h"

namespace {

constexpr int HOST_NAME_SIZE = 1024;
constexpr int NET_ERROR_TEXT_SIZE = 256;
constexpr std::uint16_t DEFAULT_SYSLOG_PORT = 514;

// The netmask of the address's class, for when no adapter tells it.
std::uint32_t classful_netmask(std::uint32_t address) {
    const std::uint32_t first_octet = platform_ntohl(address) >> 24;
    std::uint32_t mask;
    if (first_octet < 128)
        mask = 0xFF000000u;
    else if (first_octet < 192)
        mask = 0xFFFF0000u;
    else if (first_octet < 224)
        mask = 0xFFFFFF00u;
    else
        mask = 0xFFFFFFFFu;
    return platform_htonl(mask);
}

// Loopback traffic never goes out on a link, so no ARP request can answer
// for it; the host on this machine is always reachable.
bool is_loopback(std::uint32_t address) { return (platform_ntohl(address) >> 24) == 127; }

}  // namespace

char *syslog_net_error_text(void) {
    static thread_local char text[NET_ERROR_TEXT_SIZE];
    printk_system_text(static_cast<std::uint32_t>(platform.last_socket_error()), text,
                       NET_ERROR_TEXT_SIZE);
    // Twice: the system's texts end in a carriage return and a line feed.
    strip_line_end(text);
    strip_line_end(text);
    return text;
}

int syslog_adapter_netmask(std::uint32_t *target) {
    char text[64] = {};
    if (!platform.adapter_netmask_text(text, static_cast<int>(sizeof text))) {
        syslog_set_last_error("Failed to get netmask");
        return 0;
    }
    *target = platform.dotted_quad(text);
    return 1;
}

int syslog_net_init(void) {
    syslog_state_record &state = syslog_state;
    if (state.net_tried)
        return state.net_ok;
    state.net_tried = 1;

    if (!platform.socket_startup()) {
        syslog_set_last_error("Winsock init failed; %s", syslog_net_error_text());
        return state.net_ok;
    }

    char host_name[HOST_NAME_SIZE];
    if (platform.host_name(host_name, HOST_NAME_SIZE) == 0) {
        std::uint32_t address = 0;
        if (!platform.host_address(host_name, &address)) {
            syslog_set_last_error("Failed to get local IP-address");
            return state.net_ok;
        }
        state.local_addr = address;
    }

    std::uint16_t port = 0;
    if (platform.service_port("syslog", "udp", &port))
        state.dest_port = port;
    else
        state.dest_port = platform_htons(DEFAULT_SYSLOG_PORT);

    // A failed query leaves its text in last_error; start-up still succeeds.
    if (!syslog_adapter_netmask(&state.netmask))
        state.netmask = classful_netmask(state.local_addr);

    state.net_ok = 1;
    return 1;
}

std::uint32_t syslog_resolve_host(const char *name) {
    const std::uint32_t quad = platform.dotted_quad(name);
    if (quad != PLATFORM_INADDR_NONE)
        return quad;
    std::uint32_t address = 0;
    if (platform.host_address(name, &address))
        return address;
    syslog_set_last_error("Unknown host `%s'", name);
    return 0;
}

int syslog_on_local_net(std::uint32_t address) {
    const std::uint32_t host = platform_ntohl(address);
    const std::uint32_t local = platform_ntohl(syslog_state.local_addr);
    const std::uint32_t mask = platform_ntohl(syslog_state.netmask);
    return ((host ^ local) & mask) == 0;
}

int syslog_is_broadcast(std::uint32_t address) {
    return (platform_ntohl(address) | platform_ntohl(syslog_state.netmask)) == 0xFFFFFFFFu;
}

int syslog_arp_check(std::uint32_t address) {
    unsigned char hardware[6] = {};
    if (!platform.arp_request(address, hardware))
        return 1;  // no ARP facility: nothing to judge by
    for (unsigned char byte : hardware)
        if (byte != 0)
            return 1;
    syslog_set_last_error("Host not reachable by ARP-request");
    return 0;
}

int syslog_open_destination(const char *name) {
    syslog_state_record &state = syslog_state;
    if (!syslog_net_init())
        return -1;
    syslog_socket_close();

    state.dest_addr = syslog_resolve_host(name);
    if (state.dest_addr == 0)
        return -1;

    const int broadcast = syslog_is_broadcast(state.dest_addr);
    if (syslog_on_local_net(state.dest_addr) && !broadcast && !is_loopback(state.dest_addr) &&
        !syslog_arp_check(state.dest_addr))
        return -1;

    const platform_socket sock = platform.udp_socket();
    if (sock == PLATFORM_INVALID_SOCKET) {
        syslog_set_last_error("socket() failed; %s\n", syslog_net_error_text());
        return -1;
    }
    if (broadcast)
        platform.enable_broadcast(sock);
    syslog_socket_set(sock);
    return 0;
}

namespace {

const char *set_loghost_locked(const char *name) {
    syslog_state_record &state = syslog_state;
    // The earlier copy is released only on the way out, so that a caller may
    // pass back the text this operation returned before.
    char *earlier = state.loghost;
    state.loghost = nullptr;

    const char *result = nullptr;
    if (name) {
        state.loghost = syslog_copy_text(name);
        if (std::strcmp(name, "0.0.0.0") == 0)
            result = state.loghost;  // no daemon: nothing to start or look up
        else if (syslog_net_init() && syslog_resolve_host(name) != 0)
            result = state.loghost;
    }
    std::free(earlier);
    return result;
}

}  // namespace

const char *syslog_set_loghost(const char *name) {
    platform.lock();
    const char *result = set_loghost_locked(name);
    platform.unlock();
    return result;
}
