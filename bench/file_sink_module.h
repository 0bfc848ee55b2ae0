// What a file sink benchmark module offers (file_sink_module.cpp): the
// calls of one build of the library, reached through file_sink_module_entry.
#ifndef MINISYSLOG_BENCH_FILE_SINK_MODULE_H
#define MINISYSLOG_BENCH_FILE_SINK_MODULE_H

#include <cstdint>

struct file_sink_module {
    // Closes the log and opens it anew: the log file in dir, the daemon at
    // 127.0.0.1:port (network order) when with_daemon, the flush level (-1:
    // none; a build without one refuses any other). openlog's result.
    int (*open)(const char *dir, std::uint16_t port, int with_daemon, int flush_level);
    int (*log)(void);  // one message; syslog's result
    int (*trim)(void); // empties the log file; 0: done
    int (*close)(void);
    const char *(*last_error)(void);
};

#define FILE_SINK_MODULE_ENTRY "file_sink_module_entry"
typedef const file_sink_module *(*file_sink_module_entry_fn)(void);

#endif
