// A RELP session on a connected stream: the open offer and its answer, each
// message a syslog frame answered by the server, and close. A message stays
// in the window until its answer "200" came; on the next session the
// window's messages go again, in order, before any new one. The window is
// fixed (no heap per message), and so is the bound on duplicates: a message
// the server took whose answer was lost is sent once more.
//
// One lock of its own guards the session, held for one open, one message
// and its answer, or one close; never the process lock.
#ifndef MINISYSLOG_CLIENT_RELP_H
#define MINISYSLOG_CLIENT_RELP_H

#include "platform/platform.h"

// The most messages unacknowledged at once, and the longest message kept.
constexpr int SYSLOG_RELP_WINDOW = 128;
constexpr int SYSLOG_RELP_MESSAGE_SIZE = 2048;

// Opens a session on a connected stream within timeout_ms and sends the
// window's messages again. 0: open; -1: failed, the text in error
// ("RELP open refused: 500 ..." when the server said no).
int syslog_relp_open(platform_socket sock, int timeout_ms, char *error, int error_size);

// Sends one message in the session on sock and waits at most timeout_ms
// for its answer. 1: acknowledged; -1: not, with the reason in *reason, the
// session over and what was not answered waiting in the window for the
// next one; 0: not sent or refused by the server, with the reason, the
// session going on; SYSLOG_RELP_NOT_SENT: the session on sock ended
// before this message went, which is not in the window.
constexpr int SYSLOG_RELP_NOT_SENT = -2;
int syslog_relp_send(platform_socket sock, const char *message, int length, int timeout_ms,
                     const char **reason);

// Ends the session on sock with close, waiting at most timeout_ms for the
// answer, and forgets the window; with an invalid sock, forgets the window
// of a session already over. Nothing when a session on another socket is
// open.
void syslog_relp_close(platform_socket sock, int timeout_ms);

// The messages unacknowledged now (for tests).
int syslog_relp_unacknowledged(void);

// In the child of a fork: no thread holds the session's lock, and the
// session and its window, which are the parent's, are forgotten.
void syslog_relp_forget_senders(void);

#endif
