// The log line as the file and the console show it: a control character
// becomes '#' and its three octal digits (a newline "#012"), so that one
// message is always one line, and no part of it can pass for a line of its
// own. The daemon's message keeps its bytes.
#ifndef MINISYSLOG_CLIENT_VISIBLE_LINE_H
#define MINISYSLOG_CLIENT_VISIBLE_LINE_H

#include "client/header.h"

// Whether text holds a control character (0 to 31, or 127).
bool syslog_has_control(const char *text, int length);

// Copies text into out with each control character escaped, storing at most
// room bytes and never part of an escape; returns the length stored.
int syslog_put_visible(char *out, int room, const char *text, int length);

// The composed line as the file and the console get it: the line itself
// when it has no control character after its head, else its escaped copy
// in visible (size bytes, with room for the line end and a NUL).
syslog_text_span syslog_visible_line(const syslog_line_layout &layout, char *visible, int size);

#endif
