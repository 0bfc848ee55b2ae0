#include "client/message_size.h"

#include <atomic>

#include "client/client.h"
#include "client/loghost.h"
#include "minisyslog/syslog.h"

namespace {

static_assert(SYSLOG_TRANSPORT_UDP == SYSLOG_UDP && SYSLOG_TRANSPORT_TCP == SYSLOG_TCP &&
                  SYSLOG_TRANSPORT_LOCAL == SYSLOG_LOCAL && SYSLOG_TRANSPORT_TLS == SYSLOG_TLS,
              "the public kinds are the transport's");

// Below this no header of any format fits.
constexpr int SMALLEST = 64;

struct size_rule {
    int default_size;
    int most;
};

// UDP: a datagram of IPv4 carries at most 65,507 bytes. A stream (TCP,
// TLS) frames any length; a local socket's datagram is bounded by the
// system's buffers.
constexpr size_rule rules[] = {
    {2048, 65507},
    {8192, SYSLOG_MESSAGE_MOST},
    {2048, SYSLOG_MESSAGE_MOST},
    {8192, SYSLOG_MESSAGE_MOST},
};
constexpr int KINDS = sizeof rules / sizeof rules[0];

// Read by every sender, set rarely: atomic, no lock.
std::atomic<int> sizes[KINDS] = {{rules[0].default_size}, {rules[1].default_size},
                                 {rules[2].default_size}, {rules[3].default_size}};

}  // namespace

int syslog_max_message(int transport) {
    if (transport < 0 || transport >= KINDS)
        return rules[0].default_size;
    return sizes[transport].load(std::memory_order_relaxed);
}

int syslog_set_max_message(int transport, int bytes) {
    if (transport < 0 || transport >= KINDS) {
        syslog_set_last_error("Unknown transport %d", transport);
        return -1;
    }
    if (bytes == 0)
        return sizes[transport].load(std::memory_order_relaxed);
    const size_rule &rule = rules[transport];
    if (bytes == -1)
        bytes = rule.default_size;
    if (bytes < SMALLEST || bytes > rule.most) {
        syslog_set_last_error("Message size %d outside %d to %d for this transport", bytes,
                              SMALLEST, rule.most);
        return -1;
    }
    return sizes[transport].exchange(bytes, std::memory_order_relaxed);
}
