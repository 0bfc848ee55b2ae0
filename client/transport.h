// The transports behind one "send this message" call: UDP (to an address,
// or on a connected socket), TCP with octet-counted frames (RFC 6587), the
// same frames inside TLS (RFC 5425), and local sockets, datagram or
// stream. Every wait is bounded by one second: the connect with its TLS
// handshake, a send to a full receiver, the wait for a stream's turn. A
// lost stream or local socket is connected again by a later message, at
// most once per second; the messages lost meanwhile are counted.
//
// The transport owns its record: the destination, the socket, the count of
// senders on it, and two locks of its own, one for the record (never held
// across a system call) and one for a stream's frames (held for one frame's
// send). No call here takes the process-wide lock, but for the moment a
// TLS connect copies its settings.
#ifndef MINISYSLOG_CLIENT_TRANSPORT_H
#define MINISYSLOG_CLIENT_TRANSPORT_H

#include "platform/platform.h"

// The lanes of datagram sends: a background sender of lane 1 and up sends
// on a socket of its own; lane 0, every other thread's, is the shared one.
constexpr int SYSLOG_TRANSPORT_LANES = 8;

// The longest failure text a send leaves.
constexpr int SYSLOG_TRANSPORT_TEXT_SIZE = 256;

// Opens the socket of a resolved destination (transport a
// syslog_transport_kind, broadcast for an IPv4 broadcast address, name the
// log host's text for the reports, server_name the host name or address
// that a TLS server's certificate must name), closing the one before. 0:
// open; -1: failed, with the text in last_error; a stream or local socket
// is then tried again by a later message. A TLS stream's settings are read
// under the process lock, which its handshake never holds.
int syslog_transport_open(int transport, const platform_address &to, int broadcast,
                          const char *name, const char *server_name);

// Puts another resolved destination in place of the one in use, as
// syslog_transport_open would, once a connection to it is made (a lost
// RELP session's window is forgotten first). 0: in use now; -1: not
// reached, the text in last_error, and the destination in use stays.
int syslog_transport_switch(int transport, const platform_address &to, int broadcast,
                            const char *name, const char *server_name);

// Closes the socket, once the senders on it are done, and forgets the
// destination. Waits for them without any lock held.
void syslog_transport_close(void);

// A connection made again by syslog_transport_reconnect.
struct syslog_reconnection {
    bool made = false;
    unsigned unsent = 0;  // messages lost while there was none
    char host[SYSLOG_TRANSPORT_TEXT_SIZE] = {};
};

// Before a message: connects a lost stream or local socket again when that
// is due (one thread at a time; the others go on without). -1 when that
// connect failed (the text is in last_error), else 0.
int syslog_transport_reconnect(syslog_reconnection *done);

// What a send counts of a message in the transport's counts.
enum syslog_send_count {
    SYSLOG_COUNT_NONE,     // a report of the client's own
    SYSLOG_COUNT_OUTCOME,  // a caller's message: sent, lost or unconfirmed
    SYSLOG_COUNT_TAKEN,    // a caller's message, once taken: a list's member, whose
                           // failure the next member may make good (the caller counts a loss)
};

// What syslog_transport_send gives when it may wait and no connection
// takes messages now: nothing was sent or counted, the message is to be
// sent again once a connect again may be due.
constexpr int SYSLOG_TRANSPORT_LATER = 2;

// Sends one message. 1: sent; 0: no destination, or dropped with nothing to
// report (a datagram too large for the transport: failure says so); -1:
// failed, with the report's text ("TCP-write failed; REASON" and the like)
// in failure. A message counts as count says, also when a destination is
// set but has no socket now. may_wait (the
// asynchronous delivery's, which keeps the message queued):
// SYSLOG_TRANSPORT_LATER where a stream, local or RELP destination has no
// connection, or its stream was found closed before the message went.
// A stream's message counts as sent once the stream ledger proves it.
int syslog_transport_send(const char *message, int length, syslog_send_count count, bool may_wait,
                          char failure[SYSLOG_TRANSPORT_TEXT_SIZE]);

// The ledger of the stream in use reads the kernel's count now (idle, and
// before the counts are read).
void syslog_transport_settle(void);

// Counts since the process started, of counted messages: those the
// destination took, those it lost, and those a stream had taken when it
// broke.
void syslog_transport_counts(unsigned long long *sent, unsigned long long *failed,
                             unsigned long long *unconfirmed);

// The syslog_transport_kind of the destination (UDP when none is set):
// which largest message applies.
int syslog_transport_kind(void);

// Counts messages that never reached the transport as lost, where a
// destination is set.
void syslog_transport_count_lost(unsigned long long messages);

// The calling thread's lane from now on (0 to SYSLOG_TRANSPORT_LANES - 1).
void syslog_transport_use_lane(int lane);

// The socket in use, or PLATFORM_INVALID_SOCKET: none now.
platform_socket syslog_transport_socket(void);

// In the child of a fork: the parent's other threads, which were sending,
// do not exist there, and a RELP session is the parent's: the child opens
// its own at its first message.
void syslog_transport_forget_senders(void);

#endif
