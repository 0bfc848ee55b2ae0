// Fuzz target for the log host reader: any text up to its first NUL.
//
// The reader either refuses it with a reason (one of its fixed texts, never
// empty) or gives a destination whose parts hold together: a terminated
// name taken from the text, a port of 1..65535 or none, a local socket for
// a path and only then. Written back in its plain form (scheme, name in
// brackets for IPv6, port), the destination reads back to the very same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/loghost.h"

namespace {

[[noreturn]] void finding(const char *what, const std::string &text) {
    std::fprintf(stderr, "loghost_fuzz: %s: \"%s\"\n", what, text.c_str());
    std::abort();
}

std::string written_back(const syslog_loghost &host) {
    if (host.transport == SYSLOG_LOCAL)
        return host.name;
    std::string text = host.transport == SYSLOG_TCP   ? "tcp://"
                       : host.transport == SYSLOG_TLS ? "tls://"
                       : host.transport == SYSLOG_RELP ? "relp://"
                                                      : "udp://";
    text += host.family == PLATFORM_IPV6 ? "[" + std::string(host.name) + "]" : host.name;
    if (host.port != 0)
        text += ":" + std::to_string(host.port);
    return text;
}

bool same(const syslog_loghost &a, const syslog_loghost &b) {
    return a.transport == b.transport && a.family == b.family && a.port == b.port &&
           std::strcmp(a.name, b.name) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t length) {
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), length));
    syslog_loghost host;
    std::memset(&host, 0x5A, sizeof host);  // nothing of an earlier value may show through
    const char *reason = syslog_read_loghost(text.c_str(), &host);
    if (reason) {
        if (reason[0] == '\0')
            finding("empty reason", text);
        return 0;
    }
    const std::size_t name_length = strnlen(host.name, sizeof host.name);
    if (name_length == 0 || name_length == sizeof host.name)
        finding("name empty or not terminated", text);
    if (text.find(host.name) == std::string::npos)
        finding("name not taken from the text", text);
    const bool local = host.transport == SYSLOG_LOCAL;
    if (local != (host.family == PLATFORM_LOCAL) || (local && (text != host.name || host.port != 0)))
        finding("local socket mixed up", text);
    if (!local && host.transport != SYSLOG_UDP && host.transport != SYSLOG_TCP &&
        host.transport != SYSLOG_TLS && host.transport != SYSLOG_RELP)
        finding("no transport", text);
    if (!local && host.family != PLATFORM_IPV4 && host.family != PLATFORM_IPV6)
        finding("no address family", text);
    if (host.family == PLATFORM_IPV6 &&
        std::strspn(host.name, "0123456789abcdefABCDEF:.") != name_length)
        finding("IPv6 name holds more than an address", text);
    if (host.family == PLATFORM_IPV4 && std::strpbrk(host.name, ":]"))
        finding("host name holds a colon or a closing bracket", text);

    const std::string again_text = written_back(host);
    syslog_loghost again;
    if (syslog_read_loghost(again_text.c_str(), &again) || !same(host, again))
        finding("written back, it reads differently", text);
    return 0;
}
