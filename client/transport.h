// The transports behind one "send this message" call: UDP (to an address,
// or on a connected socket), TCP with octet-counted frames (RFC 6587), and
// local sockets, datagram or stream. Every wait is bounded by one second:
// the connect, a send to a full receiver, the lock of a stream. A lost
// stream or local socket is connected again by a later message, at most
// once per second; the messages lost meanwhile are counted and reported.
#ifndef MINISYSLOG_CLIENT_TRANSPORT_H
#define MINISYSLOG_CLIENT_TRANSPORT_H

#include "client/shared_socket.h"
#include "platform/platform.h"

// Under the lock: opens the socket of a resolved destination (transport a
// syslog_transport_kind, broadcast for an IPv4 broadcast address). 0: open;
// -1: failed, with the text in last_error; a stream or local socket is then
// tried again by a later message.
int syslog_transport_open(int transport, const platform_address &to, int broadcast);

// Under the lock: closes the socket and forgets the destination.
void syslog_transport_close(void);

// Under the lock, for each message: the socket to send on (counted as a
// sender, see shared_socket.h), connecting a lost one again when that is
// due. -1 when that connect failed (the text is in last_error), else 0.
int syslog_transport_take(syslog_socket_use *use);

// Without the lock: sends one message on a taken socket and gives it back.
// 1: sent; 0: dropped with nothing to report (a datagram too large for the
// transport); -1: failed, reported as a message of its own (to the file and
// the console) and in last_error.
int syslog_transport_send(const syslog_socket_use &use, const char *message, int length);

#endif
