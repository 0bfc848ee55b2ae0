// Built as C++ against the installed headers and library.
#include <cstdio>
#include <string>

#include <minisyslog/printk.h>
#include <minisyslog/syslog.h>

int main() {
    char text[8];
    const int stored = printk_snprintf(text, sizeof text, "%s-%d-%v", "C++", 17, "\x01");
    std::printf("%d [%s]\n", stored, text);
    return std::string(text) == "C++-17-" ? 0 : 1;
}
