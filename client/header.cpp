// The headers of the daemon's message: today's "<PRI>", RFC 3164's and
// RFC 5424's.
#include "client/header.h"

#include <atomic>
#include <cstring>

#include "client/spin_lock.h"
#include "minisyslog/syslog.h"

namespace {

// RFC 5424's limits; RFC 3164 gets the same host name.
constexpr int APP_NAME_LIMIT = 48;
constexpr int HOST_NAME_LIMIT = 255;
constexpr int MACHINE_NAME_SIZE = 1024;

const char month_names[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// RFC 5424's nil value, for any field that is absent.
int put_nil(char *at) {
    at[0] = '-';
    return 1;
}

// A header field within RFC 5424's rule: printable US-ASCII without spaces,
// at most `limit` characters. The text runs to its end or to `stop`; each
// byte outside '!' to '~' becomes '_', and what is longer is cut. Nothing
// left (a null or empty text) is the nil value.
int put_field(char *at, const char *text, char stop, int limit) {
    int length = 0;
    if (text)
        for (; length < limit && text[length] && text[length] != stop; ++length) {
            const unsigned char byte = static_cast<unsigned char>(text[length]);
            at[length] = byte >= '!' && byte <= '~' ? static_cast<char>(byte) : '_';
        }
    return length > 0 ? length : put_nil(at);
}

// The machine's name without its domain, read once: it does not change
// while the program runs, and each message would otherwise ask the system.
// Under a lock of its own: a sender reads it while it holds a socket, and
// a closer may hold the process lock meanwhile.
char host_field[HOST_NAME_LIMIT + 1];
int host_field_length = 0;
std::atomic<bool> host_field_known{false};
syslog_lock host_field_lock;

syslog_text_span host_name_field(void) {
    if (!host_field_known.load(std::memory_order_acquire)) {
        const syslog_hold hold(host_field_lock);
        if (!host_field_known.load(std::memory_order_relaxed)) {
            char name[MACHINE_NAME_SIZE] = {};
            if (minisyslog_platform.host_name(name, MACHINE_NAME_SIZE) != 0)
                name[0] = '\0';
            name[MACHINE_NAME_SIZE - 1] = '\0';
            host_field_length = put_field(host_field, name, '.', HOST_NAME_LIMIT);
            host_field_known.store(true, std::memory_order_release);
        }
    }
    return {host_field, host_field_length};
}

int put_text(char *at, syslog_text_span span) {
    std::memcpy(at, span.text, static_cast<std::size_t>(span.length));
    return span.length;
}

// "Mmm dd hh:mm:ss": the day padded with a blank, local time.
int put_rfc3164_time(char *at, const printk_clock_reading &time) {
    if (!time.calendar)
        return put_nil(at);
    std::memcpy(at, month_names[time.local.month - 1], 3);
    at[3] = ' ';
    if (time.local.day < 10) {
        at[4] = ' ';
        printk_put_digits(at + 5, time.local.day, 1);
    } else {
        printk_put_digits(at + 4, time.local.day, 2);
    }
    std::memcpy(at + 6, time.stamp + 10, 9);  // " hh:mm:ss"
    return 15;
}

// "YYYY-MM-DDThh:mm:ss.uuuuuu+hh:mm", local time and its offset.
int put_rfc5424_time(char *at, const printk_clock_reading &time) {
    if (!time.calendar)
        return put_nil(at);
    std::memcpy(at, time.stamp, 19);
    at[10] = 'T';
    at[19] = '.';
    printk_put_digits(at + 20, time.microseconds, 6);
    const int offset = time.local.utc_offset;
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    at[26] = offset < 0 ? '-' : '+';
    printk_put_digits(at + 27, minutes / 60 % 100, 2);
    at[29] = ':';
    printk_put_digits(at + 30, minutes % 60, 2);
    return 32;
}

}  // namespace

int syslog_wire_priority(int priority, int facility) {
    int wire = priority & 0x3FF;
    if ((wire & 0x3F8) > LOG_LOCAL7)
        wire = facility | (wire & 7);
    return wire;
}

int syslog_write_header(char *buf, const syslog_header_input &in) {
    // A daemon reads "< 14>" as no valid priority at all: unpadded.
    int length = 0;
    buf[length++] = '<';
    length += printk_put_decimal(buf + length, syslog_wire_priority(in.priority, in.facility));
    buf[length++] = '>';
    // The local daemon's form, RFC 3164's without the host name: a local
    // socket's reader takes the word after the time as the tag.
    const bool local_form = in.format == SYSLOG_FORMAT_BSD && in.bsd;
    if (in.format == SYSLOG_FORMAT_RFC3164 || local_form) {
        length += put_rfc3164_time(buf + length, *in.time);
        buf[length++] = ' ';
        if (!local_form && !in.local) {
            length += put_text(buf + length, host_name_field());
            buf[length++] = ' ';
        }
    } else if (in.format == SYSLOG_FORMAT_RFC5424) {
        buf[length++] = '1';
        buf[length++] = ' ';
        length += put_rfc5424_time(buf + length, *in.time);
        buf[length++] = ' ';
        length += put_text(buf + length, host_name_field());
        buf[length++] = ' ';
        length += put_field(buf + length, in.ident, '\0', APP_NAME_LIMIT);
        buf[length++] = ' ';
        if (in.options & LOG_PID)
            length += printk_put_decimal(buf + length, minisyslog_platform.process_id());
        else
            length += put_nil(buf + length);
        // MSGID and STRUCTURED-DATA: none.
        std::memcpy(buf + length, " - - ", 5);
        length += 5;
    }
    return length;
}

syslog_text_span syslog_message_body(int format, const syslog_line_layout &line) {
    // RFC 5424 carries the ident and process id in its header, and the
    // message without a line end.
    if (format == SYSLOG_FORMAT_RFC5424) {
        int end = line.length;
        if (end > line.body_start && line.line[end - 1] == '\n')
            --end;
        return {line.line + line.body_start, end - line.body_start};
    }
    return {line.line + line.stamp_end, line.length - line.stamp_end};
}
