// The adapter query and the ARP request on Linux.
#include "platform/linux/services.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int minisyslog_os_adapter_netmask_text(char *buf, int size) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    int stored = 0;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask)
            continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const in_addr mask = reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask)->sin_addr;
        stored = inet_ntop(AF_INET, &mask, buf, static_cast<socklen_t>(size)) != nullptr;
        break;
    }
    freeifaddrs(list);
    return stored;
}

namespace {

std::uint32_t ipv4_of(const sockaddr *address) {
    return reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr;
}

// Where an ARP request for an address goes out: the interface whose IPv4
// subnet holds it, with that interface's own address and hardware address
// as the sender.
struct arp_link {
    char name[IF_NAMESIZE] = {};
    std::uint32_t own_address = 0;
    int index = 0;
    unsigned char own_hardware[6] = {};
    bool arp_capable = false;  // Ethernet-like, ARP not switched off
};

enum class link_search { own_address, on_link, off_link, unknown };

link_search find_link(std::uint32_t address, arp_link *link) {
    if ((platform_ntohl(address) >> 24) == 127)
        return link_search::own_address;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return link_search::unknown;
    link_search found = link_search::off_link;
    unsigned flags = 0;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const std::uint32_t own = ipv4_of(entry->ifa_addr);
        if (own == address) {
            found = link_search::own_address;
            break;
        }
        if (found == link_search::on_link || !entry->ifa_netmask ||
            !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const std::uint32_t mask = ipv4_of(entry->ifa_netmask);
        if (((own ^ address) & mask) != 0)
            continue;
        found = link_search::on_link;
        // An address label such as "eth0:1" names the interface before the colon.
        std::snprintf(link->name, sizeof link->name, "%.*s",
                      static_cast<int>(std::strcspn(entry->ifa_name, ":")), entry->ifa_name);
        link->own_address = own;
        flags = entry->ifa_flags;
    }
    if (found == link_search::on_link) {
        // The interface's index and hardware address come with its
        // AF_PACKET entry in the same list.
        for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET ||
                std::strcmp(entry->ifa_name, link->name) != 0)
                continue;
            const auto *hw = reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr);
            link->index = hw->sll_ifindex;
            if (hw->sll_hatype == ARPHRD_ETHER && hw->sll_halen == 6) {
                std::memcpy(link->own_hardware, hw->sll_addr, 6);
                link->arp_capable = !(flags & IFF_NOARP);
            }
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

// An ARP packet for IPv4 over Ethernet, as it travels (network byte order).
struct __attribute__((packed)) arp_packet {
    std::uint16_t hardware_type, protocol_type;
    std::uint8_t hardware_length, protocol_length;
    std::uint16_t operation;
    std::uint8_t sender_hardware[6];
    std::uint32_t sender_address;
    std::uint8_t target_hardware[6];
    std::uint32_t target_address;
};
static_assert(sizeof(arp_packet) == 28, "ARP packet layout");

constexpr std::uint16_t ARP_REQUEST = 1, ARP_REPLY = 2;

// The wait for the reply, and the interval between repeated requests: a lost
// broadcast should not make a host that is up look silent. The wait leaves
// the rest of one second for closing the packet socket, which waits for the
// kernel to unhook it (tens of milliseconds), so that the whole request stays
// within one second.
constexpr long ARP_WAIT_MS = 900, ARP_RESEND_MS = 250;

long now_ms(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Asks on the link: true with the reply's sender in hardware, false without
// a reply within the time bound.
bool ask_on_link(int sock, const arp_link &link, std::uint32_t address, long deadline,
                 unsigned char hardware[6]) {
    arp_packet request{};
    request.hardware_type = platform_htons(ARPHRD_ETHER);
    request.protocol_type = platform_htons(ETH_P_IP);
    request.hardware_length = 6;
    request.protocol_length = 4;
    request.operation = platform_htons(ARP_REQUEST);
    std::memcpy(request.sender_hardware, link.own_hardware, 6);
    request.sender_address = link.own_address;
    request.target_address = address;

    sockaddr_ll broadcast{};
    broadcast.sll_family = AF_PACKET;
    broadcast.sll_protocol = platform_htons(ETH_P_ARP);
    broadcast.sll_ifindex = link.index;
    broadcast.sll_halen = 6;
    std::memset(broadcast.sll_addr, 0xFF, 6);

    long next_send = 0;
    for (long now = now_ms(); now < deadline; now = now_ms()) {
        if (now >= next_send) {
            sendto(sock, &request, sizeof request, 0, reinterpret_cast<sockaddr *>(&broadcast),
                   sizeof broadcast);
            next_send = now + ARP_RESEND_MS;
        }
        const long until = next_send < deadline ? next_send : deadline;
        pollfd ready{sock, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(until - now)) <= 0)
            continue;
        arp_packet reply{};
        sockaddr_ll from{};
        socklen_t from_length = sizeof from;
        const ssize_t got = recvfrom(sock, &reply, sizeof reply, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &from_length);
        // The socket also sees our own requests going out and every other
        // ARP packet on the link; only the target's reply counts.
        if (got < static_cast<ssize_t>(sizeof reply) || from.sll_pkttype == PACKET_OUTGOING ||
            reply.operation != platform_htons(ARP_REPLY) ||
            reply.protocol_type != platform_htons(ETH_P_IP) || reply.hardware_length != 6 ||
            reply.protocol_length != 4 || reply.sender_address != address)
            continue;
        std::memcpy(hardware, reply.sender_hardware, 6);
        return true;
    }
    return false;
}

// Without the privilege for a raw socket, the kernel's own neighbour table
// is the next best witness: a complete entry means the host answered lately.
bool neighbour_table_entry(std::uint32_t address, unsigned char hardware[6]) {
    std::FILE *table = std::fopen("/proc/net/arp", "r");
    if (!table)
        return false;
    char line[256];
    bool found = false;
    if (std::fgets(line, sizeof line, table)) {  // the heading
        while (!found && std::fgets(line, sizeof line, table)) {
            char ip[64], mac[64];
            unsigned type = 0, flags = 0;
            unsigned bytes[6];
            if (std::sscanf(line, "%63s 0x%x 0x%x %63s", ip, &type, &flags, mac) != 4 ||
                inet_addr(ip) != address || !(flags & ATF_COM) ||
                std::sscanf(mac, "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                            &bytes[4], &bytes[5]) != 6)
                continue;
            unsigned any = 0;
            for (unsigned byte : bytes)
                any |= byte;
            if (!any)
                continue;
            for (int i = 0; i < 6; ++i)
                hardware[i] = static_cast<unsigned char>(bytes[i]);
            found = true;
        }
    }
    std::fclose(table);
    return found;
}

}  // namespace

int minisyslog_os_arp_request(std::uint32_t address, unsigned char hardware[6]) {
    // The bound covers the whole request, finding the link included.
    const long deadline = now_ms() + ARP_WAIT_MS;
    arp_link link;
    switch (find_link(address, &link)) {
    case link_search::own_address: {
        // The host answers for itself at once; any non-zero address will do.
        static const unsigned char own_hardware[6] = {0x02, 0, 0, 0, 0, 0x01};
        std::memcpy(hardware, own_hardware, 6);
        return 1;
    }
    case link_search::off_link:
        // No link of ours holds the address, so nobody there can answer.
        return 1;
    case link_search::unknown:
        // The links cannot be read: there is nothing to ask with.
        return 0;
    case link_search::on_link:
        break;
    }
    // A link without ARP (NOARP, not Ethernet) delivers without asking:
    // there is no ARP facility to ask with.
    if (!link.arp_capable)
        return 0;

    // Made without a protocol, the socket hears nothing until the bind names
    // ARP and the interface: no packets of other links in between, and the
    // bind need not wait for the kernel to unhook a socket already running.
    const int sock = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return neighbour_table_entry(address, hardware) ? 1 : 0;
    sockaddr_ll bound{};
    bound.sll_family = AF_PACKET;
    bound.sll_protocol = platform_htons(ETH_P_ARP);
    bound.sll_ifindex = link.index;
    if (bind(sock, reinterpret_cast<sockaddr *>(&bound), sizeof bound) != 0) {
        close(sock);
        return neighbour_table_entry(address, hardware) ? 1 : 0;
    }
    ask_on_link(sock, link, address, deadline, hardware);
    close(sock);
    return 1;
}
