/*
 * Turns a log host text into a transport, an address family, a name and a port. The entry point
 * resets the record, settles a local path by itself, and otherwise strips the scheme and leaves
 * the rest to read_host_and_port, which splits off the port and stores the name. Null means
 * success and a fixed text the reason for refusal, passed up unchanged; after a refusal the record
 * may be partly filled.
 */
#include "client/loghost.h"

#include <cstring>

namespace {

bool is_hex_or_colon(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           c == ':' || c == '.';
}

// An IPv6 literal as far as its characters tell: at least one colon, only
// hexadecimal digits, colons and (for an embedded IPv4 part) dots.
bool looks_like_ipv6(const char *text, std::size_t length) {
    bool colon = false;
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_hex_or_colon(text[i]))
            return false;
        colon = colon || text[i] == ':';
    }
    return colon;
}

// Decimal 1..65535, digits only.
bool read_port(const char *text, std::uint16_t *port) {
    if (*text == '\0')
        return false;
    unsigned value = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        // Checked at each digit, so value never exceeds 655359 before the test and a long run of
        // digits cannot wrap round into the range.
        if (value > 65535)
            return false;
    }
    // Zero is refused because a port of 0 in the record means that the text named none.
    if (value == 0)
        return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

bool same_letters(const char *text, std::size_t length, const char *lower) {
    if (std::strlen(lower) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

const char *store_name(syslog_loghost *host, const char *name, std::size_t length) {
    if (length == 0)
        return "no host is named";
    // A name of 255 characters is the longest that leaves room for the terminator.
    if (length >= static_cast<std::size_t>(SYSLOG_LOGHOST_NAME_SIZE))
        return "the host is longer than 255 characters";
    std::memcpy(host->name, name, length);
    host->name[length] = '\0';
    return nullptr;
}

constexpr char BAD_PORT[] = "the port is not a number from 1 to 65535";

// HOST, HOST:PORT, [ADDRESS], [ADDRESS]:PORT or a bare IPv6 literal.
const char *read_host_and_port(const char *text, syslog_loghost *host) {
    if (text[0] == '[') {
        const char *close = std::strchr(text, ']');
        if (!close)
            return "the '[' has no closing ']'";
        const std::size_t length = static_cast<std::size_t>(close - text - 1);
        if (!looks_like_ipv6(text + 1, length))
            return "the text in brackets is no IPv6 address";
        host->family = PLATFORM_IPV6;
        if (close[1] != '\0') {
            if (close[1] != ':')
                return "only ':PORT' may follow the ']'";
            // For "[::1]:" this reads an empty text, which read_port refuses; a colon thus always
            // needs a port after it.
            if (!read_port(close + 2, &host->port))
                return BAD_PORT;
        }
        return store_name(host, text + 1, length);
    }
    if (std::strchr(text, ']'))
        return "the ']' has no opening '['";
    const char *colon = std::strchr(text, ':');
    if (!colon)
        return store_name(host, text, std::strlen(text));
    // "::1:514" is therefore taken whole as an address, with the port left at 0, since nothing
    // tells its last group from a port.
    if (std::strchr(colon + 1, ':')) {
        // Two colons or more: an IPv6 address, which takes no port here.
        if (!looks_like_ipv6(text, std::strlen(text)))
            return "an IPv6 address with a port needs brackets: [ADDRESS]:PORT";
        host->family = PLATFORM_IPV6;
        return store_name(host, text, std::strlen(text));
    }
    if (!read_port(colon + 1, &host->port))
        return BAD_PORT;
    // "loghost:514" stores the 7 characters before the colon; ":514" has a good port but is
    // refused here for its empty name.
    return store_name(host, text, static_cast<std::size_t>(colon - text));
}

}  // namespace

const char *syslog_read_loghost(const char *text, syslog_loghost *host) {
    *host = syslog_loghost{};
    if (text[0] == '/') {
        host->transport = SYSLOG_LOCAL;
        host->family = PLATFORM_LOCAL;
        // This bound also guards the copy below, so name must hold at least
        // PLATFORM_LOCAL_PATH_SIZE bytes.
        if (std::strlen(text) >= static_cast<std::size_t>(PLATFORM_LOCAL_PATH_SIZE))
            return "the socket path is longer than 107 characters";
        std::memcpy(host->name, text, std::strlen(text) + 1);
        return nullptr;
    }
    const char *scheme_end = std::strstr(text, "://");
    if (scheme_end) {
        const std::size_t length = static_cast<std::size_t>(scheme_end - text);
        if (same_letters(text, length, "udp"))
            host->transport = SYSLOG_UDP;
        else if (same_letters(text, length, "tcp"))
            host->transport = SYSLOG_TCP;
        else if (same_letters(text, length, "tls"))
            host->transport = SYSLOG_TLS;
        else if (same_letters(text, length, "relp"))
            host->transport = SYSLOG_RELP;
        else
            return "the scheme is none of udp://, tcp://, tls:// and relp://";
        text = scheme_end + 3;
    }
    return read_host_and_port(text, host);
}
