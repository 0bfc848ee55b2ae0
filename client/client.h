// The syslog client's settings and its inner operations.
//
// Locks, in the only order in which one may be taken while another is
// held (a thread never waits for an earlier one while it holds a later one):
//   1. the session lock (openlog.cpp): shared by each message's call for
//      its way to the sinks, taken alone by an opening or a closing, which
//      so wait for the messages on their way and hold back new ones. It
//      covers the network fields below and is held across the look-ups and
//      connects of an opening.
//   2. the process lock (minisyslog_platform.lock): the settings below and
//      the log file's buffer (file_sink.cpp), held for short reads and
//      writes and the file's own write only. No connect, send, name look-up
//      or ARP request is made under it, and nothing that waits for a sender.
//   3. the destination list's switch lock (destination_list.cpp): held by
//      the one thread that switches, across its connects, under the
//      session lock shared and never with the process lock.
//   4. the transport's locks (transport.cpp) and the host name's
//      (header.cpp), each held for its own record only.
#ifndef MINISYSLOG_CLIENT_H
#define MINISYSLOG_CLIENT_H

#include <cstdint>

#include "client/last_error.h"
#include "platform/platform.h"

// Default member values are the values at program start.
struct syslog_state_record {
    // Under the process lock.
    const char *ident = nullptr;   // the caller's text, never copied
    int options = 0;
    int facility = 8;              // LOG_USER
    int mask = 0xFF;                  // setlogmask's, stored whole: the highest level & 7
    int level_mask = 0xFF;            // the filter: bit n passes level n (BSD mode's mask)
    int announce = -1;                // syslog_set_announce's; -1: the mode's default
    int format = 0;                   // SYSLOG_FORMAT_BSD
    char *logfile_setting = nullptr;  // heap, owned: syslog_set_logfile's; null: the default name
    char *logfile_path = nullptr;     // heap, owned: the path in use; "": no log file
    int flush_level = -1;             // messages at this level or below are written at once
    int opened = 0;
    char *loghost = nullptr;       // heap, owned

    // Under the session lock, taken alone.
    int exit_registered = 0;       // closelog is registered with atexit once
    std::uint32_t dest_addr = 0;
    std::uint16_t dest_port = 0;
    std::uint32_t local_addr = 0;
    std::uint32_t netmask = 0xFFFFFFFFu;
    int net_tried = 0;
    int net_ok = 0;
};

extern syslog_state_record syslog_state;

// A heap copy of text (malloc), or null when memory is exhausted.
char *syslog_copy_text(const char *text);

// Network destination, under the session lock taken alone. A log host text
// names one destination or a list (destination_list.h).
int syslog_net_init(void);
int syslog_open_destination(const char *name);
void syslog_close_destination(void);
std::uint32_t syslog_resolve_host(const char *name);
int syslog_on_local_net(std::uint32_t address);
int syslog_is_broadcast(std::uint32_t address);
int syslog_arp_check(std::uint32_t address);
int syslog_adapter_netmask(std::uint32_t *target);
// Reads and resolves a log host text without opening anything. 0: it names
// a destination; -1: the reason is in last_error. The first under the
// session lock, the second takes it.
int syslog_check_loghost(const char *name);
int syslog_check_loghost_opening(const char *name);
// Reads a log host text's form alone, no lock needed: -1 (the reason in
// last_error) for a list of more than 4 members, an empty one, or a
// malformed member of a list; else 0.
int syslog_check_loghost_form(const char *name);

// Opening the log.
char *syslog_default_logfile(void);
// A message's call on its way to the sinks: shares the session lock, and
// first opens the log when it is not open (the automatic opening, whose
// result is returned: 0, or -1 with the text in last_error).
int syslog_session_enter(int bsd = 0);
void syslog_session_leave(void);

#endif
