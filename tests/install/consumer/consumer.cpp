// Built as C++ against the installed headers and library.
#include <cstdio>
#include <string>

#include <minisyslog/printk.h>
#include <minisyslog/syslog.h>
#include <minisyslog/syslog.hpp>

int main() {
    char text[8];
    const int stored = printk_snprintf(text, sizeof text, "%s-%d-%v", "C++", 17, "\x01");
    // The checked call, on a message the mask drops: no log file is made.
    setlogmask(LOG_EMERG);
    const int dropped = MINISYSLOG_LOG(LOG_DEBUG, "%s %d of %u", "checked", 1, 2u);
    std::printf("%d [%s] %d\n", stored, text, dropped);
    return std::string(text) == "C++-17-" ? 0 : 1;
}
