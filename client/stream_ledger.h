// The messages a stream connection (TCP, TLS, a local stream) took whose
// arrival is not proven yet. A frame the kernel took may still be lost: in
// the send queue when the connection breaks, or in the peer's receive
// buffer, unread, when the daemon dies. So a counted message is counted
// sent only once the kernel's count of the bytes not yet acknowledged
// shows its bytes, and a margin beyond them, gone from the send queue, or
// its bytes gone while the peer stayed connected for a grace time after;
// at a break the messages still pending are counted unconfirmed.
//
// A fixed ring of the pending messages' end offsets, allocated with the
// program, neighbours merged when it is full (which only counts more of
// them unconfirmed at a break); read lazily: when the ring fills past a
// mark, when idle, when the stats are read, at the client's own close.
// One lock of its own, held for a reading of the count, never for a send.
#ifndef MINISYSLOG_CLIENT_STREAM_LEDGER_H
#define MINISYSLOG_CLIENT_STREAM_LEDGER_H

#include "platform/platform.h"

// A new stream connection on sock; what was pending on the one before was
// settled by its break or its finish.
void syslog_ledger_start(platform_socket sock);

// A frame of bytes handed whole to the stream of sock; a counted message
// waits in the ring for its proof.
void syslog_ledger_add(platform_socket sock, int bytes, bool counted);

// Reads the count now and settles what it proves (idle, the stats).
void syslog_ledger_settle(void);

// The connection of sock broke: what is pending is unconfirmed. Before the
// socket is closed.
void syslog_ledger_break(platform_socket sock);

// The client closes the connection of sock (with tls over it, or none),
// which nobody sends on any more: waits at most timeout_ms while its peer
// goes on acknowledging, then counts what the peer's kernel has, while the
// peer is still connected, as sent, the rest unconfirmed.
void syslog_ledger_finish(platform_socket sock, platform_tls tls, int timeout_ms);

// Counts since the process started: counted messages proven, and those
// pending at a break.
void syslog_ledger_counts(unsigned long long *sent, unsigned long long *unconfirmed);

// In the child of a fork: no thread holds the ledger's lock, and the
// parent's connection is not the child's to count.
void syslog_ledger_forget(void);

#endif
