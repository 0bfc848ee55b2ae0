// The adapter query and the ARP request on Win32: iphlpapi.dll, loaded by
// name for each call and released before the call returns, so that nothing
// of it is held and a system without it still runs.
#include "platform/win32/services.h"

#include <winsock2.h>
#include <windows.h>
#include <iptypes.h>

#include <cstring>

namespace {

typedef DWORD(WINAPI *get_adapters_info_function)(PIP_ADAPTER_INFO, PULONG);
typedef DWORD(WINAPI *send_arp_function)(ULONG, ULONG, PVOID, PULONG);

// Room for exactly one adapter record of the 32-bit system: a list of two
// or more adapters does not fit, and the query then fails.
constexpr ULONG adapter_buffer_size = 640;
#ifndef _WIN64
static_assert(sizeof(IP_ADAPTER_INFO) == adapter_buffer_size, "one adapter record");
#endif

// GetProcAddress hands out a generic function pointer; the cast through a
// function type without parameters keeps compilers from warning about it.
template <typename Function>
Function library_function(HMODULE library, const char *name) {
    typedef void(WINAPI * generic_function)(void);
    return reinterpret_cast<Function>(
        reinterpret_cast<generic_function>(GetProcAddress(library, name)));
}

}  // namespace

int minisyslog_os_adapter_netmask_text(char *buf, int size) {
    HMODULE library = LoadLibraryA("iphlpapi.dll");
    if (!library)
        return 0;
    const get_adapters_info_function get_adapters_info =
        library_function<get_adapters_info_function>(library, "GetAdaptersInfo");
    if (!get_adapters_info) {
        FreeLibrary(library);
        return 0;
    }
    union {
        IP_ADAPTER_INFO first;
        unsigned char bytes[adapter_buffer_size];
    } adapters;
    std::memset(&adapters, 0, sizeof adapters);
    ULONG room = adapter_buffer_size;
    const DWORD result = get_adapters_info(&adapters.first, &room);
    int stored = 0;
    if (result == 0 && size > 0) {
        const IP_ADDRESS_STRING &mask = adapters.first.IpAddressList.IpMask;
        const std::size_t length = strnlen(mask.String, sizeof mask.String);
        stored = length < static_cast<std::size_t>(size);
        if (stored) {
            std::memcpy(buf, mask.String, length);
            buf[length] = '\0';
        }
    }
    FreeLibrary(library);
    return stored;
}

int minisyslog_os_arp_request(std::uint32_t address, unsigned char hardware[6]) {
    HMODULE library = LoadLibraryA("iphlpapi.dll");
    if (!library)
        return 0;
    const send_arp_function send_arp = library_function<send_arp_function>(library, "SendARP");
    if (!send_arp) {
        FreeLibrary(library);
        return 0;
    }
    // SendARP wants two ULONGs of room (it writes six bytes of them), and
    // the caller's bytes are touched only when an address came back.
    ULONG answer[2] = {0, 0};
    ULONG length = 6;
    send_arp(address, 0, answer, &length);
    FreeLibrary(library);
    const unsigned char *const bytes = reinterpret_cast<const unsigned char *>(answer);
    for (int i = 0; i < 6; ++i)
        if (bytes[i] != 0) {
            std::memcpy(hardware, bytes, 6);
            break;
        }
    return 1;
}
