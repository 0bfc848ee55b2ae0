/* minisyslog: the BSD syslog client interface.
 *
 * Compiles as C and as C++. Does not include, and is not compatible with,
 * the system's own <syslog.h>: include one or the other. Every function may
 * be called from any number of threads at once.
 *
 * Linkage: a caller writes the standard names (openlog, syslog, vsyslog,
 * closelog, setlogmask), but the library defines them as minisyslog_openlog
 * and so on: through an assembler label where the compiler has one, and a
 * macro elsewhere. Code built against the system's <syslog.h>, such as the
 * other libraries in the process, keeps reaching the C library's syslog(3).
 *
 * BSD mode: a program that defines MINISYSLOG_BSD before it includes this
 * header (the CMake target minisyslog::bsd and the pkg-config package
 * minisyslog-bsd define it) gets the C library's syslog(3) instead: printf's
 * formats, a mask of single levels, the program's name as the ident, the
 * local daemon's socket and no log file. See "BSD mode" below; the rest of
 * this text is the default mode's.
 *
 * Each message becomes one line in the log file (named after the executable
 * unless syslog_set_logfile names another), one message to the syslog
 * daemon (a UDP datagram to 127.0.0.1 unless syslog_set_loghost names
 * another destination) and, on request, an echo on
 * stdout. Results: 0 for success, -1 for failure, with the reason in
 * syslog_last_error(), which is the calling thread's. No function throws or
 * keeps heap memory per message.
 *
 * Texts handed out (syslog_set_loghost, syslog_logfile_name,
 * syslog_last_error) belong to the client: never free them, and copy them
 * before they change (each function below says when). */
#ifndef MINISYSLOG_SYSLOG_H
#define MINISYSLOG_SYSLOG_H

#include <stdarg.h>
#include <stddef.h>

#include "minisyslog/export.h"

/* The library's version; the build takes its own from these lines. */
#define MINISYSLOG_VERSION_MAJOR 0
#define MINISYSLOG_VERSION_MINOR 2
#define MINISYSLOG_VERSION_PATCH 0
/* The text of a macro's value. */
#define MINISYSLOG_TEXT_(value) #value
#define MINISYSLOG_TEXT(value) MINISYSLOG_TEXT_(value)
#define MINISYSLOG_VERSION_STRING \
    MINISYSLOG_TEXT(MINISYSLOG_VERSION_MAJOR) "." \
    MINISYSLOG_TEXT(MINISYSLOG_VERSION_MINOR) "." \
    MINISYSLOG_TEXT(MINISYSLOG_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own symbol for a standard name: minisyslog_NAME, and in
 * BSD mode minisyslog_bsd_NAME for the four calls that behave otherwise
 * there, so that code of both modes can share one process. */
#ifdef MINISYSLOG_BSD
#define MINISYSLOG_MODE_PREFIX_ "minisyslog_bsd_"
#else
#define MINISYSLOG_MODE_PREFIX_ "minisyslog_"
#endif
#if defined(__GNUC__) || defined(__clang__)
#define MINISYSLOG_SYMBOL(name) \
    __asm__(MINISYSLOG_TEXT(__USER_LABEL_PREFIX__) "minisyslog_" #name)
#define MINISYSLOG_MODE_SYMBOL(name) \
    __asm__(MINISYSLOG_TEXT(__USER_LABEL_PREFIX__) MINISYSLOG_MODE_PREFIX_ #name)
/* BSD mode's formats are printf's, which the compiler checks. */
#define MINISYSLOG_PRINTF_FORMAT(format_at, first_argument_at) \
    __attribute__((format(printf, format_at, first_argument_at)))
#else
#define MINISYSLOG_SYMBOL(name)
#define MINISYSLOG_MODE_SYMBOL(name)
#define MINISYSLOG_PRINTF_FORMAT(format_at, first_argument_at)
#ifdef MINISYSLOG_BSD
#define openlog minisyslog_bsd_openlog
#define syslog minisyslog_bsd_syslog
#define vsyslog minisyslog_bsd_vsyslog
#define setlogmask minisyslog_bsd_setlogmask
#else
#define openlog minisyslog_openlog
#define syslog minisyslog_syslog
#define vsyslog minisyslog_vsyslog
#define setlogmask minisyslog_setlogmask
#endif
#define closelog minisyslog_closelog
#endif

/* Levels: bits 0 to 2 of a priority, 0 the most severe. */
#define LOG_EMERG   0
#define LOG_ALERT   1
#define LOG_CRIT    2
#define LOG_ERR     3
#define LOG_WARNING 4
#define LOG_NOTICE  5
#define LOG_INFO    6
#define LOG_DEBUG   7

/* Facilities: a facility number times 8, bits 3 to 9 of a priority. A
 * priority without facility bits takes the facility given to openlog
 * (LOG_USER until then); LOG_KERN, being 0, cannot be chosen. */
#define LOG_KERN     (0 << 3)
#define LOG_USER     (1 << 3)
#define LOG_MAIL     (2 << 3)
#define LOG_DAEMON   (3 << 3)
#define LOG_AUTH     (4 << 3)
#define LOG_SYSLOG   (5 << 3)
#define LOG_LPR      (6 << 3)
#define LOG_NEWS     (7 << 3)
#define LOG_UUCP     (8 << 3)
#define LOG_CRON     (9 << 3)
#define LOG_AUTHPRIV (10 << 3)
#define LOG_FTP      (11 << 3)
#define LOG_LOCAL0   (16 << 3)
#define LOG_LOCAL1   (17 << 3)
#define LOG_LOCAL2   (18 << 3)
#define LOG_LOCAL3   (19 << 3)
#define LOG_LOCAL4   (20 << 3)
#define LOG_LOCAL5   (21 << 3)
#define LOG_LOCAL6   (22 << 3)
#define LOG_LOCAL7   (23 << 3)

/* The parts of a priority, as BSD code takes them apart and puts them
 * together: LOG_PRI gives the level, LOG_FAC the facility's number (not
 * times 8), LOG_MAKEPRI a priority from a facility code and a level. */
#define LOG_PRIMASK       0x07
#define LOG_FACMASK       0x03F8
#define LOG_NFACILITIES   24
#define LOG_PRI(p)        ((p) & LOG_PRIMASK)
#define LOG_FAC(p)        (((p) & LOG_FACMASK) >> 3)
#define LOG_MAKEPRI(fac, pri) ((fac) | (pri))

/* Options of openlog; other bits are kept and have no effect. */
#define LOG_PID    0x01 /* the process id, as "[1234]", after the ident */
#define LOG_CONS   0x02 /* echo a message to stdout when a sink failed for it */
#define LOG_NDELAY 0x08 /* open the file and the socket now, not at the first message */
#define LOG_PERROR 0x20 /* echo every logged message to stdout (BSD mode: stderr) */
/* BSD's options for when to open, accepted with no effect: the log opens at
 * the first message unless LOG_NDELAY asks for it now. */
#define LOG_ODELAY 0x04
#define LOG_NOWAIT 0x10

#ifdef MINISYSLOG_BSD
/* BSD mode: the mask is a bit set of levels, as the C library's. */
#define LOG_MASK(pri) (1 << (pri))
#define LOG_UPTO(pri) ((1 << ((pri) + 1)) - 1)
#else
/* The mask of setlogmask is the highest level that passes, so
 * setlogmask(LOG_UPTO(LOG_WARNING)) means here what it means to a BSD
 * caller: LOG_EMERG to LOG_WARNING pass. LOG_UPTO sets a bit above the
 * level, which the filter ignores, so that LOG_UPTO(LOG_EMERG) is not 0, the
 * value that only reads the mask. A mask of single levels cannot be
 * expressed, so there is no LOG_MASK: a use of it fails to compile, in C as
 * in C++, naming the reason, rather than filter wrongly without a word. */
#define LOG_UPTO(pri) (0x08 | (pri))
#define LOG_MASK(pri) LOG_MASK_has_no_meaning_here_the_mask_is_a_highest_level
#endif

/* Sets the ident, the options and the default facility. ident is stored,
 * not copied: it must stay valid for as long as it is the ident (closelog
 * keeps it); null keeps the current one. options replace the earlier ones
 * whole. facility is taken when it is a non-zero LOG_ facility code; any
 * other value keeps the current one. Without LOG_NDELAY only the settings
 * and the log file's name are recorded and the result is 0; the first
 * message opens the log. With LOG_NDELAY it opens the log file for
 * appending (writing one empty line), resolves and checks the daemon's
 * host, opens the UDP socket and logs two announcement messages at
 * LOG_INFO, whose result is then the result. -1 when the daemon's host
 * could not be set up, or when the file failed and no daemon is used
 * (syslog_last_error says why); a failed file with a working daemon shows
 * only in the announcements' result. Whatever did open is used, and
 * nothing is retried until closelog. Registers closelog with atexit, once
 * per process however often the log is opened. */
#ifndef MINISYSLOG_BSD
MINISYSLOG_API int openlog(const char *ident, int options, int facility) MINISYSLOG_SYMBOL(openlog);
#endif

/* Logs one message at priority (a level, optionally or-ed with a facility):
 * dropped with the result 0 when its level is above the mask; otherwise one
 * line to the log file, one datagram to the daemon and an echo on request.
 * format takes the conversions of printk_vsnprintf (printk.h), not printf's;
 * a newline is added unless the text ends with one, and the line is cut at
 * 2047 characters, newline included; a control character (0 to 31, 127)
 * of the ident or the text shows in the line and the echo as '#' and its
 * three octal digits ("#012" for a newline), so that one message is always
 * one line. The daemon's message keeps the bytes, within its own size
 * (syslog_set_max_message). Opens the log first if nobody has.
 * Returns 0 when every sink tried took the message, -1 when the opening,
 * the file write or the send failed, or when neither the file nor the
 * daemon took the message (LOG_CONS then echoes it). A failed send closes
 * the socket: later messages go to the file and the console until the next
 * opening. A null format logs nothing and returns -1, with a text in
 * syslog_last_error.
 *
 * The log file gets whole lines only, one write for many lines: a line
 * waits in the client's buffer at most until the next message logged a
 * second or more after it, or until a message at the flush level
 * (syslog_set_flush_level), closelog or exit. At most once a second a
 * message looks whether the file at the path is still the one open; when a
 * rotation renamed or removed it, the path is opened anew (with the
 * opening's empty line). A rotation that copies and truncates the file
 * needs nothing: the file is opened for appending. */
#ifndef MINISYSLOG_BSD
MINISYSLOG_API int syslog(int priority, const char *format, ...) MINISYSLOG_SYMBOL(syslog);

/* syslog with the arguments as a va_list, which the caller ends. */
MINISYSLOG_API int vsyslog(int priority, const char *format, va_list args)
    MINISYSLOG_SYMBOL(vsyslog);
#endif

/* Closes the log file and the socket, frees the log file's name and the
 * log host (texts handed out for them become invalid) and empties the last
 * error. The ident, options, facility and mask stay. Always returns 0; safe
 * to call more than once, and run again at exit. */
MINISYSLOG_API int closelog(void) MINISYSLOG_SYMBOL(closelog);

/* Formats of the daemon's message; the log file line and the console echo
 * keep theirs in every format. Examples for LOG_LOCAL2 | LOG_NOTICE, ident
 * "demo", LOG_PID, process 1234, host "web1", body "Hello":
 *   SYSLOG_FORMAT_BSD      <149>demo[1234]: Hello\n
 *   SYSLOG_FORMAT_RFC3164  <149>Dec 23 21:23:01 web1 demo[1234]: Hello\n
 *   SYSLOG_FORMAT_RFC5424  <149>1 2026-12-23T21:23:01.123456+01:00 web1 demo 1234 - - Hello
 * The time is the local time of the message's log line, RFC 5424's with its
 * microseconds and the offset from UTC, RFC 3164's with the day padded with
 * a blank and English month names. HOSTNAME is the machine's host name up
 * to its first dot, read once, or the name syslog_set_hostname set. RFC
 * 5424's APP-NAME is the ident, PROCID the process id under LOG_PID, and
 * MSGID and STRUCTURED-DATA are syslog_structured's, or "-", the nil value,
 * which stands for every absent field. Its header fields take
 * printable US-ASCII without spaces: in the header (the body is unchanged)
 * each byte of the ident outside '!' to '~' (a blank, a control character,
 * each byte of a UTF-8 character) becomes '_', the ident is cut after 48
 * characters (the host name after 255), and a null or empty one is "-".
 * RFC 3164's TAG is the ident as it is, with "[pid]" under LOG_PID, as in
 * the BSD format: a daemon reads it up to a blank or '['. Over a local
 * socket RFC 3164 carries no HOSTNAME: a local daemon reads the word after
 * the time as the tag. RFC 5424 carries
 * no line end. A time beyond the calendar (years past 9999) is "-" in both.
 * The default format and RFC 3164 carry a MSGID and STRUCTURED-DATA before
 * the body, as "MSGID STRUCTURED-DATA ". Every message is cut at its
 * transport's size (syslog_set_max_message: 2048 bytes for UDP unless set),
 * in its body only, never inside a UTF-8 character, and RFC 3164 and the
 * default format end with their line end whatever was cut.
 *
 * A priority that no daemon reads is mended in the message (the log line
 * keeps it as given): the bits above 0x3FF, and the sign, are cleared; a
 * facility beyond LOG_LOCAL7 is then replaced by openlog's (LOG_USER until
 * then); the level stays. */
#define SYSLOG_FORMAT_BSD     0 /* the default: "<PRI>" and the log line's text after its time */
#define SYSLOG_FORMAT_RFC3164 1
#define SYSLOG_FORMAT_RFC5424 2

/* Sets the format of the daemon's messages from the next message on and
 * returns the one before. An unknown value changes nothing and returns -1
 * (the reason in syslog_last_error). closelog keeps the format. */
MINISYSLOG_API int syslog_set_format(int format);

/* One parameter of RFC 5424's STRUCTURED-DATA: PARAM-NAME="PARAM-VALUE"
 * within the SD-ELEMENT of sd_id. */
struct syslog_param {
    const char *sd_id;  /* e.g. "origin" or "request@32473" */
    const char *name;
    const char *value;  /* UTF-8; '"', '\\' and ']' are escaped as sent */
};

/* syslog with a MSGID and STRUCTURED-DATA. msgid: null for none ("-"), or
 * 1 to 32 printable US-ASCII characters. params: count parameters (count 0
 * and params null for none); those of one sd_id form one SD-ELEMENT, in the
 * order their sd_ids first come and their own order within it, whether or
 * not they stand together. An SD-ID and a PARAM-NAME take 1 to 32 printable
 * US-ASCII characters but '=', ']' and '"' (and no blank); a value any text
 * but null. A field that breaks a rule refuses the call: -1, with a text in
 * syslog_last_error, and nothing is logged. RFC 5424 carries them in its
 * header; the other formats, the log line and the echo carry
 * "MSGID STRUCTURED-DATA " before the body, in RFC 5424's notation, with
 * "-" for the absent one (a call with neither is syslog's). Nothing is
 * copied: the texts are read during the call only. The rest is syslog's. */
MINISYSLOG_API int syslog_structured(int priority, const char *msgid,
                                     const struct syslog_param *params, int count,
                                     const char *format, ...);

/* syslog_structured with the arguments as a va_list, which the caller ends. */
MINISYSLOG_API int syslog_vstructured(int priority, const char *msgid,
                                      const struct syslog_param *params, int count,
                                      const char *format, va_list args);

/* Sets the HOSTNAME that RFC 3164 and RFC 5424 send from the next message
 * on: 1 to 255 printable US-ASCII characters (no blank), copied. null goes
 * back to the machine's name up to its first dot. 0, or -1 for a name that
 * RFC 5424 does not allow (the setting then stays, the reason is in
 * syslog_last_error). closelog keeps it. */
MINISYSLOG_API int syslog_set_hostname(const char *name);

/* The transports of syslog_set_max_message. */
#define SYSLOG_TRANSPORT_UDP   0 /* UDP over IPv4 or IPv6 */
#define SYSLOG_TRANSPORT_TCP   1 /* TCP, octet-counted */
#define SYSLOG_TRANSPORT_LOCAL 2 /* a local socket, datagram or stream */
#define SYSLOG_TRANSPORT_TLS   3 /* TLS, octet-counted */

/* Sets the largest message, in bytes as sent (a TCP or TLS frame's length
 * in front not counted; RFC 3164's and the default format's line end
 * counted), that a transport carries from the next message on, and returns
 * the size before. Defaults and bounds:
 *   SYSLOG_TRANSPORT_UDP     2048, 64 to 65507
 *   SYSLOG_TRANSPORT_TCP     8192, 64 to 65536
 *   SYSLOG_TRANSPORT_LOCAL   2048, 64 to 65536
 *   SYSLOG_TRANSPORT_TLS     8192, 64 to 65536
 * 0 reads the size, -1 sets the default. A longer message is cut in its
 * body, never inside a UTF-8 character, the header or the structured data;
 * one whose header and structured data alone do not fit is not sent: its
 * call returns -1 with a text (its line still goes to the log file; under
 * the asynchronous delivery the call has returned by then), and the stats
 * count it as failed. The log file's line keeps its own bound of 2047
 * characters. -1 for an unknown transport or a size outside its bounds,
 * with a text. */
MINISYSLOG_API int syslog_set_max_message(int transport, int bytes);

/* Sets the mask and returns the one before. The mask is the highest level
 * that passes (only mask & 7 counts), not a bit set: setlogmask(LOG_NOTICE)
 * logs LOG_EMERG to LOG_NOTICE, as does setlogmask(LOG_UPTO(LOG_NOTICE)).
 * 0 changes nothing, so setlogmask(0) reads the mask (initially
 * 0xFF: everything passes). */
#ifndef MINISYSLOG_BSD
MINISYSLOG_API int setlogmask(int mask) MINISYSLOG_SYMBOL(setlogmask);
#endif

/* Replaces the ident by ident (stored, not copied; null: no ident, and no
 * ": " after it) and returns the previous pointer. */
MINISYSLOG_API const char *syslog_set_ident(const char *ident);

/* Names the syslog daemon for the next opening of the log; "0.0.0.0" means
 * no daemon, the file and console only. The forms of name:
 *   HOST or HOST:PORT            UDP to a host name or dotted quad, at the
 *                                syslog service's port or at PORT
 *   [ADDRESS], [ADDRESS]:PORT    UDP over IPv6; also a bare IPv6 literal
 *                                such as ::1 (which takes no port)
 *   udp://HOST[:PORT]            the same as the bare forms
 *   tcp://HOST[:PORT]            TCP (IPv4, or IPv6 in brackets), port 514
 *                                by default; each message one frame with
 *                                octet counting: length, blank, message
 *   tls://HOST[:PORT]            TCP inside TLS 1.2 or 1.3, port 6514 by
 *                                default, the same frames as tcp://; the
 *                                server is verified (see syslog_set_tls_ca).
 *                                A Linux build without OpenSSL refuses it
 *   /PATH                        a local socket, datagram or stream (not on
 *                                Win32, where it is refused)
 * A list of up to four of these, separated by commas in the order of
 * preference ("relp://a:2514,tcp://b:514"), sends to the first; when the
 * one in use fails (connect refused or timed out, stream broken, RELP
 * session lost or no answer within the second), the members after it are
 * tried in order and the first reached takes the message and those after
 * it, reported as "Switched to NEXT: FAILED failed; REASON" (a message of
 * the client's own, and syslog_last_error of the call, which returns 0).
 * The first is tried again at most once every 30 s and taken back when it
 * answers ("Back to FIRST"). A UDP member never fails over but on a send
 * error: it cannot tell that its daemon is gone. More than four members,
 * an empty one or a malformed member of a list return null and change
 * nothing.
 * No connect and no send waits more than a second. A lost TCP connection or
 * local socket is connected again by a later message, at most once a
 * second, which then reports how many messages were not sent.
 * The client stores its own copy of name and returns it: valid until the
 * next syslog_set_loghost or closelog, never to be freed by the caller.
 * Starts the network and resolves the name now (a host name may ask the
 * DNS); returns null when that fails or the text is malformed ("Bad log
 * host `NAME': " and what is wrong, in syslog_last_error; the copy stays and
 * the next opening tries it again) or when name is null. */
MINISYSLOG_API const char *syslog_set_loghost(const char *name);

/* Settings of tls:// destinations, read by each connect from then on (the
 * next opening's and every connect again). By default the server must
 * prove itself: its certificate chain must lead to a trusted CA, and its
 * subjectAltName must hold the destination's host name, or its address when
 * the destination is an IP literal. A connect that fails names the cause in
 * syslog_last_error: "certificate not trusted", "certificate expired",
 * "host name mismatch: wanted HOST, certificate names NAMES", "handshake
 * failed: REASON", and the like; no message is sent in clear text, ever.
 *
 * syslog_set_tls_ca: the PEM file of the CAs to trust instead of the
 * system's trust store (on Win32 its certificates are the only roots the
 * chain may end in); null goes back to the system's store. The client keeps
 * its own copy. 0: set; -1: the path is longer than 1023 bytes (the
 * setting stays). A file that cannot be read shows at the connect. */
MINISYSLOG_API int syslog_set_tls_ca(const char *path);

/* 0 turns verification off: any certificate is taken, for any name (the
 * first announcement of an opening says so); non-zero turns it on again.
 * Returns the setting before. */
MINISYSLOG_API int syslog_set_tls_verify(int verify);

/* A client certificate (PEM, with its chain) and its private key (PEM;
 * null: in the certificate's file), offered when a server asks for one;
 * a null cert_path offers none (the default). The client keeps its own
 * copies. 0: set; -1: a path is longer than 1023 bytes (nothing changes). */
MINISYSLOG_API int syslog_set_tls_client(const char *cert_path, const char *key_path);

/* Sets the log file's path for the next opening of the log on (openlog
 * with LOG_NDELAY, or the first message); the file open now stays until
 * then. null goes back to the default name: the executable's path with
 * ".log" in place of its extension where executables carry one (Win32:
 * C:\tools\demo.exe logs to C:\tools\demo.log), with ".log" added where
 * they carry none (Linux: build/demo logs to build/demo.log), and
 * "$unknown.log" in the current directory when the executable's path cannot
 * be read. "" means no log file. Returns the client's copy of path, valid
 * until the next syslog_set_logfile (closelog keeps it), never to be freed
 * by the caller; null for a null path, or when memory is exhausted (the
 * setting then stays as it was). */
MINISYSLOG_API const char *syslog_set_logfile(const char *path);

/* The log file's path in use, owned by the client: set by openlog ("" for
 * no log file), null before it and after closelog, which frees it. */
MINISYSLOG_API const char *syslog_logfile_name(void);

/* Sets the flush level and returns the one before: a message at this level
 * or a more severe one (a lower number) reaches the system, together with
 * every line buffered before it, before its call returns. -1 (the
 * default) means never: lines are buffered as syslog says. */
MINISYSLOG_API int syslog_set_flush_level(int level);

/* Delivery: SYSLOG_DELIVERY_SYNC (the default), in which each call writes
 * the file and sends to the daemon itself, within its bounds; or
 * SYSLOG_DELIVERY_ASYNC, in which a call composes the message and queues it
 * (no system call on the way, no heap), and a background thread of the
 * library's builds the lines and datagrams, writes, sends, connects again
 * and flushes. Returns the delivery before, or -1 for an unknown one. */
#define SYSLOG_DELIVERY_SYNC  0
#define SYSLOG_DELIVERY_ASYNC 1
MINISYSLOG_API int syslog_set_delivery(int delivery);

/* Bounds the queue of the asynchronous delivery: at most `messages`
 * messages (default 10,000) and `bytes` bytes (default 8 MiB, shared by the
 * threads in eight rings). What is queued is delivered first. 0: set; -1:
 * too small. */
MINISYSLOG_API int syslog_set_queue(size_t messages, size_t bytes);

/* What a call does when the queue is full: SYSLOG_QUEUE_DROP (the default)
 * drops the message, counts it and returns -1 with a text, and a message
 * "N messages dropped" follows once there is room; SYSLOG_QUEUE_BLOCK waits
 * for room, at most 1 s. Returns the policy before, or -1. */
#define SYSLOG_QUEUE_DROP  0
#define SYSLOG_QUEUE_BLOCK 1
MINISYSLOG_API int syslog_set_queue_policy(int policy);

/* Counts since the process started, in both deliveries, of the callers'
 * messages (not the library's own reports). Once delivery is idle, each
 * queued message is counted once per sink in use: queued = written +
 * write_failed for the log file, and queued = sent + send_failed for the
 * daemon. */
struct syslog_stats {
    unsigned long long queued;       /* passed the mask and taken for delivery */
    unsigned long long dropped;      /* refused: the queue was full */
    unsigned long long written;      /* lines the log file took */
    unsigned long long write_failed; /* lines the log file lost */
    unsigned long long sent;         /* messages the daemon's socket took */
    unsigned long long send_failed;  /* messages it lost */
    /* A log host list's switches from one member to another, the return
     * to the first included. */
    unsigned long long switches;
    /* Which member of the log host list takes the messages now, numbered
     * from 1 in the list's order (1 for a single destination); 0 when no
     * destination is set. */
    int destination;
};
/* 0: stored; -1: stats is null. */
MINISYSLOG_API int syslog_get_stats(struct syslog_stats *stats);

/* The reason of the calling thread's last failure, in a 256-byte buffer of
 * the thread's own (at most 255 characters); empty when the thread's last
 * message, or closelog, met no failure (but for the report of a log host
 * list's switch, which a call that succeeded leaves here). Another thread's failure never
 * shows here. Never null. Its content changes with the thread's next call
 * that logs, opens or fails, so copy it at once. */
MINISYSLOG_API const char *syslog_last_error(void);

/* Sets whether an opening logs its two announcements ("syslog client at
 * ... started." and "Logging to host ...") and returns the setting before:
 * 1 on, 0 off, -1 the mode's default (on, in BSD mode off). Taken at the
 * next opening; closelog keeps it. */
MINISYSLOG_API int syslog_set_announce(int on);

/* BSD mode: the C library's syslog(3), in the library under names of its
 * own, so that either mode may call them. What differs from the default
 * mode:
 * - syslog and vsyslog take printf's formats as C99 has them (every length
 *   modifier, flag, '*' width and precision, the floating-point
 *   conversions) and %m, the text of errno; %n writes nothing. The compiler
 *   checks the arguments (-Wformat).
 * - setlogmask takes and returns a bit set of levels: LOG_MASK(LOG_ERR) |
 *   LOG_MASK(LOG_WARNING), LOG_UPTO(LOG_NOTICE); 0 only reads.
 * - The ident is the program's short name until openlog names another.
 * - Unless syslog_set_loghost names another, the daemon is the local one:
 *   the socket /dev/log (Win32: UDP to 127.0.0.1), with the form local
 *   daemons read, "<PRI>Mmm dd hh:mm:ss TAG: MSG", no host name, and no
 *   line end added. A message up to 8192 bytes is sent whole.
 * - No log file unless syslog_set_logfile names one, and no announcements
 *   unless syslog_set_announce(1) asks for them.
 * - LOG_PERROR writes "ident[pid]: message" and a line end (unless the
 *   message has one) to stderr.
 * The settings are the process's, whichever mode sets them; closelog, the
 * formats of syslog_set_format, the transports and the rest are the same.
 * Results are discarded, as the C library has none; syslog_last_error
 * still tells the last failure. */
MINISYSLOG_API void minisyslog_bsd_openlog(const char *ident, int options, int facility);
MINISYSLOG_API void minisyslog_bsd_syslog(int priority, const char *format, ...)
    MINISYSLOG_PRINTF_FORMAT(2, 3);
MINISYSLOG_API void minisyslog_bsd_vsyslog(int priority, const char *format, va_list args)
    MINISYSLOG_PRINTF_FORMAT(2, 0);
MINISYSLOG_API int minisyslog_bsd_setlogmask(int mask);

#ifdef MINISYSLOG_BSD
#if defined(__GNUC__) || defined(__clang__)
MINISYSLOG_API void openlog(const char *ident, int options, int facility)
    MINISYSLOG_MODE_SYMBOL(openlog);
MINISYSLOG_API void syslog(int priority, const char *format, ...) MINISYSLOG_MODE_SYMBOL(syslog)
    MINISYSLOG_PRINTF_FORMAT(2, 3);
MINISYSLOG_API void vsyslog(int priority, const char *format, va_list args)
    MINISYSLOG_MODE_SYMBOL(vsyslog) MINISYSLOG_PRINTF_FORMAT(2, 0);
MINISYSLOG_API int setlogmask(int mask) MINISYSLOG_MODE_SYMBOL(setlogmask);
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif
