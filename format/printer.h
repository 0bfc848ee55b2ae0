// The buffered printer's process-wide state (the functions are in
// minisyslog/printk.h). Every field is null at program start; each is
// read and written under the process-wide lock.
#ifndef MINISYSLOG_FORMAT_PRINTER_H
#define MINISYSLOG_FORMAT_PRINTER_H

#include <cstdio>

struct printk_state_record {
    char *buffer = nullptr;      // heap block, the printer's own
    char *pos = nullptr;         // bytes from buffer up to pos are pending
    char *end = nullptr;         // buffer + the size given to printk_init
    std::FILE *stream = nullptr; // null until the first successful printk_init
    bool exit_registered = false; // printk_exit is registered once per process
};

extern printk_state_record printk_state;

#endif
