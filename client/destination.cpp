// The network side of the client: socket layer start-up, the local address
// and netmask, host resolution and the reachability checks. The log host's
// forms are read in loghost.cpp, the sockets are the transport's.
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/destination_list.h"
#include "client/loghost.h"
#include "client/net_text.h"
#include "client/transport.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace {

constexpr int HOST_NAME_SIZE = 1024;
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

int syslog_adapter_netmask(std::uint32_t *target) {
    char text[64] = {};
    if (!minisyslog_platform.adapter_netmask_text(text, static_cast<int>(sizeof text))) {
        syslog_set_last_error("Failed to get netmask");
        return 0;
    }
    *target = minisyslog_platform.dotted_quad(text);
    return 1;
}

int syslog_net_init(void) {
    syslog_state_record &state = syslog_state;
    if (state.net_tried)
        return state.net_ok;
    state.net_tried = 1;

    if (!minisyslog_platform.socket_startup()) {
        syslog_set_last_error("Winsock init failed; %s", syslog_net_error_text());
        return state.net_ok;
    }

    char host_name[HOST_NAME_SIZE];
    if (minisyslog_platform.host_name(host_name, HOST_NAME_SIZE) == 0) {
        std::uint32_t address = 0;
        // As for an unreadable host name, the local address stays 0.0.0.0:
        // a container's own name often resolves nowhere, and the daemon on
        // this machine is still to be reached.
        if (minisyslog_platform.host_address(host_name, &address))
            state.local_addr = address;
        else
            syslog_set_last_error("Failed to get local IP-address");
    }

    std::uint16_t port = 0;
    if (minisyslog_platform.service_port("syslog", "udp", &port))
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
    const std::uint32_t quad = minisyslog_platform.dotted_quad(name);
    if (quad != PLATFORM_INADDR_NONE)
        return quad;
    std::uint32_t address = 0;
    if (minisyslog_platform.host_address(name, &address))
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
    if (!minisyslog_platform.arp_request(address, hardware))
        return 1;  // no ARP facility: nothing to judge by
    for (unsigned char byte : hardware)
        if (byte != 0)
            return 1;
    syslog_set_last_error("Host not reachable by ARP-request");
    return 0;
}

namespace {

constexpr std::uint16_t DEFAULT_TCP_PORT = 514;
constexpr std::uint16_t DEFAULT_TLS_PORT = 6514;
constexpr std::uint16_t DEFAULT_RELP_PORT = 2514;
constexpr int TLS_REASON_SIZE = 128;

// Reads a log host text; false with the reason in last_error when it is
// malformed or names a local socket where there are none.
bool read_loghost(const char *name, syslog_loghost *host) {
    if (const char *why = syslog_read_loghost(name, host)) {
        syslog_set_last_error_naming("Bad log host", name, why);
        return false;
    }
    if (host->family == PLATFORM_LOCAL && !minisyslog_platform.has_local_sockets()) {
        syslog_set_last_error_naming("Bad log host", name, "this system has no local sockets");
        return false;
    }
    char why[TLS_REASON_SIZE];
    if (host->transport == SYSLOG_TLS && !minisyslog_platform.tls_available(why, TLS_REASON_SIZE)) {
        syslog_set_last_error_naming("Bad log host", name, why);
        return false;
    }
    return true;
}

// The address of a read log host; false when it is not found (the text is
// in last_error, but for an IPv4 text that converts to 0.0.0.0).
bool resolve_loghost(const syslog_loghost &host, platform_address *to) {
    to->family = host.family;
    if (host.family == PLATFORM_LOCAL) {
        to->path = host.name;
        return true;
    }
    if (host.port != 0)
        to->port = platform_htons(host.port);
    else if (host.transport == SYSLOG_TCP)
        to->port = platform_htons(DEFAULT_TCP_PORT);
    else if (host.transport == SYSLOG_TLS)
        to->port = platform_htons(DEFAULT_TLS_PORT);
    else if (host.transport == SYSLOG_RELP)
        to->port = platform_htons(DEFAULT_RELP_PORT);
    else
        to->port = syslog_state.dest_port;
    if (host.family == PLATFORM_IPV4) {
        to->ipv4 = syslog_resolve_host(host.name);
        return to->ipv4 != 0;
    }
    if (minisyslog_platform.ipv6_address(host.name, to->ipv6))
        return true;
    syslog_set_last_error("Unknown host `%s'", host.name);
    return false;
}

// A bare IPv6 address that ends in what looks like a port, such as
// "::1:5514", reads as one address and fails at the look-up or the connect:
// the failure's text then says how to write the port, in brackets.
void hint_bracketed_port(const char *name, const syslog_loghost &host) {
    if (host.family != PLATFORM_IPV6 || host.port != 0 || std::strchr(name, '['))
        return;
    const char *colon = std::strrchr(host.name, ':');
    const char *digits = colon + 1;
    const std::size_t length = std::strlen(digits);
    if (length == 0 || length > 5 || std::strspn(digits, "0123456789") != length ||
        std::atol(digits) < 1 || std::atol(digits) > 65535)
        return;
    char address[SYSLOG_LOGHOST_NAME_SIZE];
    std::memcpy(address, host.name, static_cast<std::size_t>(colon - host.name));
    address[colon - host.name] = '\0';
    unsigned char bytes[16];
    if (!minisyslog_platform.ipv6_address(address, bytes))
        return;
    // The text so far, without its closing newline, which goes after the hint.
    char failure[256];
    printk_snprintf(failure, static_cast<int>(sizeof failure), "%s", syslog_last_error());
    const std::size_t end = std::strlen(failure);
    const bool newline = end > 0 && failure[end - 1] == '\n';
    if (newline)
        failure[end - 1] = '\0';
    // The scheme as given, if any ("tcp://"); the reader took no longer one.
    char scheme[8] = "";
    if (std::strstr(name, "://")) {
        printk_snprintf(scheme, static_cast<int>(sizeof scheme), "%s", name);
        std::strstr(scheme, "://")[3] = '\0';
    }
    syslog_set_last_error("%s (write %s[%s]:%s for a port)%s", failure, scheme, address, digits,
                          newline ? "\n" : "");
}

}  // namespace

namespace {

// Reads, resolves and checks one member of the log host text; false with
// the reason in last_error. Its subnet, broadcast and ARP checks are IPv4's.
bool resolve_member(const char *text, syslog_destination *member) {
    std::memcpy(member->text, text, std::strlen(text) + 1);
    if (!read_loghost(text, &member->host))
        return false;
    if (!resolve_loghost(member->host, &member->address)) {
        hint_bracketed_port(text, member->host);
        return false;
    }
    if (member->address.family != PLATFORM_IPV4)
        return true;
    const std::uint32_t address = member->address.ipv4;
    member->broadcast = syslog_is_broadcast(address);
    return !syslog_on_local_net(address) || member->broadcast || is_loopback(address) ||
           syslog_arp_check(address);
}

// The log host's members, the text naming what is wrong when it is none.
bool split_loghost(const char *name, syslog_destination_texts *texts) {
    if (const char *why = syslog_split_destinations(name, texts)) {
        syslog_set_last_error_naming("Bad log host", name, why);
        return false;
    }
    return true;
}

}  // namespace

int syslog_open_destination(const char *name) {
    syslog_state_record &state = syslog_state;
    if (!syslog_net_init())
        return -1;
    syslog_close_destination();
    state.dest_addr = 0;

    syslog_destination_texts texts;
    if (!split_loghost(name, &texts))
        return -1;
    syslog_destination members[SYSLOG_DESTINATIONS_MOST];
    // Why the first member, the preferred one, is not in use.
    char first_failure[SYSLOG_LAST_ERROR_SIZE] = "";
    for (int i = 0; i < texts.count; ++i) {
        members[i].usable = resolve_member(texts.text[i], &members[i]);
        if (i == 0 && !members[i].usable)
            std::strcpy(first_failure, syslog_last_error());
    }
    syslog_destinations_set(members, texts.count);
    // The first member reached takes the messages; when none is, the first
    // usable one is the destination that later messages connect again.
    int first = -1;
    for (int i = 0; i < texts.count; ++i) {
        if (!members[i].usable)
            continue;
        const bool opening = first < 0;
        if (opening)
            first = i;
        if (syslog_destinations_open_member(i, opening) != 0) {
            hint_bracketed_port(texts.text[i], members[i].host);
            if (i == 0)
                std::strcpy(first_failure, syslog_last_error());
            continue;
        }
        syslog_destinations_opened(i, i > 0 ? first_failure : nullptr);
        if (members[i].address.family == PLATFORM_IPV4)
            state.dest_addr = members[i].address.ipv4;
        return 0;
    }
    syslog_destinations_opened(first < 0 ? 0 : first, nullptr);
    // The address of the destination to connect again, else of the first
    // that resolved (one the ARP check refused, say).
    for (int i = first < 0 ? 0 : first; i < texts.count; ++i)
        if (members[i].address.family == PLATFORM_IPV4 && members[i].address.ipv4 != 0) {
            state.dest_addr = members[i].address.ipv4;
            break;
        }
    syslog_set_last_error("%s", first_failure);
    return -1;
}

void syslog_close_destination(void) {
    syslog_transport_close();
    syslog_destinations_set(nullptr, 0);
}

int syslog_check_loghost_form(const char *name) {
    syslog_destination_texts texts;
    if (!split_loghost(name, &texts))
        return -1;
    syslog_loghost host;
    for (int i = 0; texts.count > 1 && i < texts.count; ++i)
        if (!read_loghost(texts.text[i], &host))
            return -1;
    return 0;
}

int syslog_check_loghost(const char *name) {
    if (std::strcmp(name, "0.0.0.0") == 0)
        return 0;  // no daemon: nothing to start or look up
    syslog_destination_texts texts;
    if (!split_loghost(name, &texts) || !syslog_net_init())
        return -1;
    for (int i = 0; i < texts.count; ++i) {
        syslog_loghost host;
        platform_address to;
        if (!read_loghost(texts.text[i], &host))
            return -1;
        if (!resolve_loghost(host, &to)) {
            hint_bracketed_port(texts.text[i], host);
            return -1;
        }
    }
    return 0;
}
