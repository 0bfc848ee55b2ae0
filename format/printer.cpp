// The buffered printer on top of the format engine. Its one buffer and
// stream are shared by every thread: each call holds the process-wide lock,
// so that a message is formatted and written whole.
#include "format/printer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "minisyslog/printk.h"
#include "platform/platform.h"

printk_state_record printk_state;

namespace {

// Without a buffer the printer's room is zero: printk does nothing.
void release_printer_buffer(void) {
    std::free(printk_state.buffer);
    printk_state.buffer = printk_state.pos = printk_state.end = nullptr;
}

// Under the lock.
void write_pending(void) {
    const std::ptrdiff_t length = printk_state.pos - printk_state.buffer;
    if (!printk_state.stream || length <= 0)
        return;
    // One item of the whole length: the message reaches the stream in one write.
    std::fwrite(printk_state.buffer, static_cast<std::size_t>(length), 1, printk_state.stream);
    printk_state.pos = printk_state.buffer;
}

// Under the lock. Once per process, however often the printer is set up.
void register_exit_once(void) {
    if (printk_state.exit_registered)
        return;
    printk_state.exit_registered = true;
    minisyslog_platform.at_exit(printk_exit);
}

int init_locked(int size, FILE *stream) {
    register_exit_once();
    if (size <= 0) {
        // No room to format into: the printer stays silent, without the
        // allocation message, until a later call gives it a size.
        release_printer_buffer();
        return 0;
    }
    char *block = static_cast<char *>(std::realloc(printk_state.buffer, static_cast<std::size_t>(size)));
    if (!block) {
        static const char message[] = "printk_init: allocation failed\n";
        std::fwrite(message, 1, sizeof message - 1, stderr);
        // The old block is of no further use; release it rather than lose it.
        release_printer_buffer();
        return 0;
    }
    printk_state.buffer = printk_state.pos = block;
    printk_state.end = block + size;
    printk_state.stream = stream ? stream : stderr;
    return 1;
}

}  // namespace

extern "C" int printk_init(int size, FILE *stream) {
    minisyslog_platform.lock();
    const int result = init_locked(size, stream);
    minisyslog_platform.unlock();
    return result;
}

extern "C" void printk(const char *format, ...) {
    if (!format)
        return;
    // %m shows the caller's errno, whatever taking the lock did to it.
    const int caller_errno = errno;
    minisyslog_platform.lock();
    errno = caller_errno;
    if (printk_state.stream && printk_state.end - printk_state.pos > 0) {
        va_list args;
        va_start(args, format);
        const int stored = printk_vsnprintf(printk_state.pos,
                                            static_cast<int>(printk_state.end - printk_state.pos),
                                            format, args);
        va_end(args);
        printk_state.pos += stored;
        write_pending();
    }
    minisyslog_platform.unlock();
}

extern "C" void printk_flush(void) {
    minisyslog_platform.lock();
    write_pending();
    minisyslog_platform.unlock();
}

extern "C" void printk_exit(void) {
    minisyslog_platform.lock();
    write_pending();
    FILE *const stream = printk_state.stream;
    if (stream && stream != stdout && stream != stderr) {
        std::fclose(stream);
        printk_state.stream = nullptr;
    }
    minisyslog_platform.unlock();
}
