// A log host text that names up to four destinations, comma-separated, in
// the order of preference: messages go to the first that takes them. When
// the one in use fails (its connect, a send, a RELP session or its answer),
// the next ones after it are tried in order and the first reached takes the
// message that failed and those after it. The first is tried again at most
// once every 30 s and taken back once it answers. A list of one is a
// single destination, as ever.
//
// The members are set by an opening, under the session lock taken alone,
// and read by the messages, which share it. A switch is one thread's at a
// time, under a lock of the list's own held across its connects; see
// client.h for the order of locks.
#ifndef MINISYSLOG_CLIENT_DESTINATION_LIST_H
#define MINISYSLOG_CLIENT_DESTINATION_LIST_H

#include <cstdint>

#include "client/loghost.h"
#include "client/transport.h"
#include "platform/platform.h"

constexpr int SYSLOG_DESTINATIONS_MOST = 4;
// How long the first destination is left alone after it failed or was
// tried again, by minisyslog_platform.clock_ms.
constexpr std::int64_t SYSLOG_PREFERRED_RETRY_MS = 30000;

// The member texts of a log host text, as given.
struct syslog_destination_texts {
    int count = 0;
    char text[SYSLOG_DESTINATIONS_MOST][SYSLOG_TRANSPORT_TEXT_SIZE] = {};
};

// Splits text at its commas. Null when it names 1 to 4 members, none of
// them empty; otherwise the reason, a fixed text.
const char *syslog_split_destinations(const char *text, syslog_destination_texts *members);

// One member, read and resolved by the opening (destination.cpp).
struct syslog_destination {
    char text[SYSLOG_TRANSPORT_TEXT_SIZE] = {};  // as given, for the reports
    syslog_loghost host;         // the transport, and the name a TLS server must prove
    platform_address address;    // for a local socket, path is host.name
    int broadcast = 0;
    bool usable = false;         // resolved and allowed
};

// Under the session lock alone: these members from now on, none connected;
// index 0 in use. count 0: no destination.
void syslog_destinations_set(const syslog_destination *members, int count);

// Under the session lock alone, for the opening: connects member index, the
// first tried by syslog_transport_open (which keeps it as the destination
// to connect again, reached or not), the others by a switch. 0 or -1 with
// the text in last_error.
int syslog_destinations_open_member(int index, bool first);

// The opening's result: member index in use, reached or (reason null) the
// one to connect again. A member reached after the first failed (for
// reason) counts as a switch, reported by syslog_destinations_opening_report.
void syslog_destinations_opened(int index, const char *reason);

// The opening's report of a switch made on the way, once: true with its
// text in report ("Switched to ...: ... failed; REASON").
bool syslog_destinations_opening_report(char report[SYSLOG_TRANSPORT_TEXT_SIZE]);

// The member in use, valid until the next opening; null when none is set.
const syslog_destination *syslog_destinations_in_use(void);

// How many members the list has: a caller with more than one counts its
// messages once it knows where they went.
int syslog_destinations_count(void);

// Changes at every switch: a sender compares it before and after its send.
unsigned syslog_destinations_serial(void);

// After the member in use failed, as seen by a sender that read serial
// before its send: true when the message should go again, to the member
// that another thread switched to meanwhile (report left empty) or to the
// next one after it that was reached now (report: "Switched to ...").
// False when none was: the member in use stays, and for a second no other
// round is made for it (a connect again's pace).
bool syslog_destinations_fail_over(unsigned serial, const char *reason,
                                   char report[SYSLOG_TRANSPORT_TEXT_SIZE]);

// Before a message: when another member than the first is in use and the
// first was left alone for SYSLOG_PREFERRED_RETRY_MS, tries it (one thread;
// the others go on). True when it answered and is in use again, with
// "Back to ..." in report. The calling thread's last_error is kept.
bool syslog_destinations_try_preferred(char report[SYSLOG_TRANSPORT_TEXT_SIZE]);

// For the stats: switches since the process started, and the member in use
// numbered from 1 (0: no destination).
unsigned long long syslog_destinations_switches(void);
int syslog_destinations_number_in_use(void);

// In the child of a fork: no thread of the parent's is switching.
void syslog_destinations_forget_senders(void);

#endif
