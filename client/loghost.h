// Reading a log host text into a destination: which transport, which kind
// of address, and the port. Nothing is looked up here.
//
//   HOST, HOST:PORT            UDP to a host name or dotted quad
//   [ADDRESS], [ADDRESS]:PORT  UDP over IPv6; a bare IPv6 literal (::1) too
//   udp://HOST[:PORT]          the same as the bare forms
//   tcp://HOST[:PORT]          TCP with octet-counted frames, IPv4 or IPv6
//   tls://HOST[:PORT]          the same frames inside TLS
//   relp://HOST[:PORT]         RELP: every message acknowledged by the server
//   /PATH                      a local socket
#ifndef MINISYSLOG_CLIENT_LOGHOST_H
#define MINISYSLOG_CLIENT_LOGHOST_H

#include <cstdint>

#include "platform/platform.h"

enum syslog_transport_kind { SYSLOG_UDP, SYSLOG_TCP, SYSLOG_LOCAL, SYSLOG_TLS, SYSLOG_RELP };

// Longest host name, address or path that a log host may name.
constexpr int SYSLOG_LOGHOST_NAME_SIZE = 256;

struct syslog_loghost {
    int transport = SYSLOG_UDP;  // syslog_transport_kind
    int family = PLATFORM_IPV4;  // platform_family; IPv4 for host names
    // The host name or address without brackets, or the path; terminated.
    char name[SYSLOG_LOGHOST_NAME_SIZE] = {};
    std::uint16_t port = 0;  // host order; 0 when the text names none
};

// Reads text into *host. Null when it is well formed; otherwise the reason
// it is not, a fixed text that names what is wrong.
const char *syslog_read_loghost(const char *text, syslog_loghost *host);

#endif
