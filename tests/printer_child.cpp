// Child process of the printer's exit tests: returns from main and lets the
// runtime's exit handlers run, printing on stdout what it sees.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "minisyslog/printk.h"
#include "support/recorded_stream.h"

namespace {

RecordedStream record;

void forward(const char *data, std::size_t length) {
    if (!data) {
        std::fputs("[closed]", stdout);
        return;
    }
    std::fputc('[', stdout);
    std::fwrite(data, 1, length, stdout);
    std::fputc(']', stdout);
}

// Registered before printk_init, so it runs after printk_exit.
void report_end() { std::fputs("[end]\n", stdout); }

void print_after_exit() { printk("two\n"); }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    if (std::strcmp(argv[1], "caller") == 0) {
        printk("before any printk_init");  // has nowhere to go
        record.forward = forward;
        std::FILE *stream = open_recorded_stream(record);
        if (!stream) {
            std::puts("unsupported");
            return 0;
        }
        std::atexit(report_end);
        if (!printk_init(64, stream))
            return 3;
        printk("hello");
        return 0;
    }
    if (std::strcmp(argv[1], "stdout") == 0) {
        std::atexit(print_after_exit);
        if (!printk_init(64, stdout))
            return 3;
        printk("one\n");
        return 0;
    }
    return 2;
}
