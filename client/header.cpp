// The headers of the daemon's message: today's "<PRI>", RFC 3164's and
// RFC 5424's.
#include "client/header.h"

#include <atomic>
#include <cstring>

#include "client/last_error.h"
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
// A name set by syslog_set_hostname stands in for it. Both are written
// under a lock of their own, not the process lock: a sender reads them while
// it holds a socket, and a closer may hold the process lock meanwhile.
struct host_name_record {
    char machine[HOST_NAME_LIMIT + 1];
    int machine_length = 0;
    char set[HOST_NAME_LIMIT + 1];
    int set_length = 0;  // 0: none set
};
host_name_record host_names;
syslog_lock host_names_lock;
// Once the machine's name is known it never changes: while no name is set,
// a sender copies it without taking the lock.
std::atomic<bool> machine_known{false};
std::atomic<bool> name_set{false};

// Copies the host name in use to `at` (HOST_NAME_LIMIT bytes at least).
int put_host_name(char *at) {
    host_name_record &names = host_names;
    if (!name_set.load(std::memory_order_acquire) && machine_known.load(std::memory_order_acquire)) {
        std::memcpy(at, names.machine, static_cast<std::size_t>(names.machine_length));
        return names.machine_length;
    }
    const syslog_hold hold(host_names_lock);
    if (names.set_length > 0) {
        std::memcpy(at, names.set, static_cast<std::size_t>(names.set_length));
        return names.set_length;
    }
    if (!machine_known.load(std::memory_order_relaxed)) {
        char name[MACHINE_NAME_SIZE] = {};
        if (minisyslog_platform.host_name(name, MACHINE_NAME_SIZE) != 0)
            name[0] = '\0';
        name[MACHINE_NAME_SIZE - 1] = '\0';
        names.machine_length = put_field(names.machine, name, '.', HOST_NAME_LIMIT);
        machine_known.store(true, std::memory_order_release);
    }
    std::memcpy(at, names.machine, static_cast<std::size_t>(names.machine_length));
    return names.machine_length;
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
            length += put_host_name(buf + length);
            buf[length++] = ' ';
        }
    } else if (in.format == SYSLOG_FORMAT_RFC5424) {
        buf[length++] = '1';
        buf[length++] = ' ';
        length += put_rfc5424_time(buf + length, *in.time);
        buf[length++] = ' ';
        length += put_host_name(buf + length);
        buf[length++] = ' ';
        length += put_field(buf + length, in.ident, '\0', APP_NAME_LIMIT);
        buf[length++] = ' ';
        if (in.options & LOG_PID)
            length += printk_put_decimal(buf + length, minisyslog_platform.process_id());
        else
            length += put_nil(buf + length);
        buf[length++] = ' ';
    }
    return length;
}

int syslog_set_hostname(const char *name) {
    int length = 0;
    if (name) {
        for (; name[length]; ++length) {
            const unsigned char byte = static_cast<unsigned char>(name[length]);
            if (byte < '!' || byte > '~' || length == HOST_NAME_LIMIT) {
                syslog_set_last_error("Bad host name `%.64s': RFC 5424 takes 1 to %d printable "
                                      "US-ASCII characters, without blanks",
                                      name, HOST_NAME_LIMIT);
                return -1;
            }
        }
        if (length == 0) {
            syslog_set_last_error("Bad host name `': empty (null stands for the machine's)");
            return -1;
        }
    }
    const syslog_hold hold(host_names_lock);
    if (name)
        std::memcpy(host_names.set, name, static_cast<std::size_t>(length));
    host_names.set_length = length;
    name_set.store(length > 0, std::memory_order_release);
    return 0;
}
