// The adapter query and the ARP request on POSIX.
#include "platform/posix/services.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

int posix_adapter_netmask_text(char *buf, int size) {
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

// An address of this host: all of 127.0.0.0/8 and every interface address.
bool is_own_address(std::uint32_t address) {
    if ((platform_ntohl(address) >> 24) == 127)
        return true;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (const ifaddrs *entry = list; entry && !own; entry = entry->ifa_next)
        own = entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
              reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr == address;
    freeifaddrs(list);
    return own;
}

}  // namespace

int posix_arp_request(std::uint32_t address, unsigned char hardware[6]) {
    if (is_own_address(address)) {
        // The host answers for itself at once; any non-zero address will do.
        static const unsigned char own_hardware[6] = {0x02, 0, 0, 0, 0, 0x01};
        std::memcpy(hardware, own_hardware, 6);
        return 1;
    }
    return 0;
}
