// Child process of the printer's exit tests: returns from main and lets the
// runtime's exit handlers run, printing on stdout what it sees.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "minisyslog/printk.h"
#include "support/recorded_stream.h"

namespace {

RecordedStream record;

// Registered before printk_init, so it runs after printk_exit: what the
// stream received and whether it was closed by then.
void report_end() {
    for (const std::string &piece : record.writes())
        std::printf("[%s]", piece.c_str());
    if (record.closed())
        std::fputs("[closed]", stdout);
    std::fputs("[end]\n", stdout);
}

void print_after_exit() { printk("two\n"); }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    if (std::strcmp(argv[1], "caller") == 0) {
        printk("before any printk_init");  // has nowhere to go
        std::FILE *stream = record.open();
        if (!stream) {
            std::puts("unsupported");
            return 0;
        }
        std::atexit(report_end);
        // A first printk_init without a buffer registers the exit handler,
        // and the second registers it again: it runs twice at exit.
        if (printk_init(0, nullptr) != 0)
            return 3;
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
