#include "client/net_text.h"

#include <cstdint>

#include "format/texts.h"
#include "platform/platform.h"

namespace {

constexpr int NET_ERROR_TEXT_SIZE = 256;

}  // namespace

char *syslog_net_error_text(void) {
    static thread_local char text[NET_ERROR_TEXT_SIZE];
    printk_system_text(static_cast<std::uint32_t>(minisyslog_platform.last_socket_error()), text,
                       NET_ERROR_TEXT_SIZE);
    // Twice: the system's texts end in a carriage return and a line feed.
    minisyslog_strip_line_end(text);
    minisyslog_strip_line_end(text);
    return text;
}
