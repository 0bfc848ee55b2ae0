// Winsock error codes on Linux: the client sees one set of socket error
// codes on every platform, so each errno of the socket layer travels as the
// Winsock code that stands for it.
#ifndef MINISYSLOG_LINUX_ERROR_CODES_H
#define MINISYSLOG_LINUX_ERROR_CODES_H

// The Winsock code for an errno value; an errno without one is returned as is.
int minisyslog_winsock_code_from_errno(int error);

// The system's text for a Winsock code, or null when the code has none.
const char *minisyslog_winsock_code_text(int code);

#endif
