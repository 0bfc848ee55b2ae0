// The syslog client's process-wide state and its inner operations. Every
// field of the record is read and written under the process-wide lock
// (minisyslog_platform.lock), except where the comments of the operations say not.
#ifndef MINISYSLOG_CLIENT_H
#define MINISYSLOG_CLIENT_H

#include <cstdint>

#include "client/file_sink.h"
#include "platform/platform.h"

constexpr int SYSLOG_LAST_ERROR_SIZE = 256;

// Default member values are the values at program start.
struct syslog_state_record {
    const char *ident = nullptr;   // the caller's text, never copied
    int options = 0;
    int facility = 8;              // LOG_USER
    int mask = 0xFF;                  // setlogmask's, stored whole: the highest level & 7
    int level_mask = 0xFF;            // the filter: bit n passes level n (BSD mode's mask)
    int announce = -1;                // syslog_set_announce's; -1: the mode's default
    int format = 0;                   // SYSLOG_FORMAT_BSD
    char *logfile_setting = nullptr;  // heap, owned: syslog_set_logfile's; null: the default name
    char *logfile_path = nullptr;     // heap, owned: the path in use; "": no log file
    syslog_file_sink logfile;
    int flush_level = -1;             // messages at this level or below are written at once
    int opened = 0;
    char *loghost = nullptr;       // heap, owned
    std::uint32_t dest_addr = 0;
    std::uint16_t dest_port = 0;
    platform_socket sock = PLATFORM_INVALID_SOCKET;
    std::uint32_t local_addr = 0;
    std::uint32_t netmask = 0xFFFFFFFFu;
    int net_tried = 0;
    int net_ok = 0;
    unsigned sock_generation = 0;  // counts the sockets closed, see shared_socket.h
    int exit_registered = 0;       // closelog is registered with atexit once
};

extern syslog_state_record syslog_state;

// The calling thread's last error text: each thread has its own, so these
// need no lock.
// Writes a formatted text into it, cut to its bound.
void syslog_set_last_error(const char *format, ...);
void syslog_clear_last_error(void);

// A heap copy of text (malloc), or null when memory is exhausted.
char *syslog_copy_text(const char *text);

// Network destination.
int syslog_net_init(void);
int syslog_open_destination(const char *name);
std::uint32_t syslog_resolve_host(const char *name);
int syslog_on_local_net(std::uint32_t address);
int syslog_is_broadcast(std::uint32_t address);
int syslog_arp_check(std::uint32_t address);
int syslog_adapter_netmask(std::uint32_t *target);
char *syslog_net_error_text(void);

// Opening the log.
char *syslog_default_logfile(void);

#endif
