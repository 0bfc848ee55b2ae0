// The daemon's message in each format: the header, the line's tag (the
// default format and RFC 3164), MSGID and STRUCTURED-DATA, and the body,
// cut to the transport's largest message.
#ifndef MINISYSLOG_CLIENT_MESSAGE_H
#define MINISYSLOG_CLIENT_MESSAGE_H

#include <cstdarg>

#include "client/header.h"
#include "client/message_size.h"

// A message buffer holds the largest message and the engine's NUL.
constexpr int SYSLOG_MESSAGE_BUFFER_SIZE = SYSLOG_MESSAGE_MOST + 1;

// Where the body comes from when the line could not hold it whole: a text
// composed before (a queued message's), or the format once more, from a
// copy of the caller's arguments; neither: the line's text is all there is.
struct syslog_body_source {
    const char *text;  // the whole body, when composed before
    int length;
    const char *format;
    va_list *args;  // read once at most
    int caller_errno;
};

// Writes the message into buf (SYSLOG_MESSAGE_BUFFER_SIZE bytes, left
// unterminated) within `most` bytes, and returns its length. The header,
// the tag and the structured data stay whole; the body is cut where it must
// be, never inside a UTF-8 character. RFC 3164 and the default format end
// with a line end, whatever was cut. structured: the "MSGID
// STRUCTURED-DATA" text (null text: none). -1 when the header and the
// structured data alone do not fit, with the text in last_error.
int syslog_write_message(char *buf, int most, const syslog_header_input &header,
                         const syslog_line_layout &line, syslog_text_span structured,
                         const syslog_body_source &body);

#endif
