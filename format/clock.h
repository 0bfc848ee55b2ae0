// The time of a message: the local calendar second, worked out once per
// wall-clock second in each thread and reused within it, and the
// microseconds of the reading. The log line's stamp, %t and the datagram
// headers all take their time from here.
//
// What the reuse keeps: the second is keyed by the wall clock's own count
// (seconds since 1970 in UTC), so a step of the clock, either way, shows in
// the next reading, and the text is always that of the second read. A change
// of the zone shows from the next wall-clock second at the latest: a thread
// that already worked out the current second keeps it until the clock
// leaves it (and on Linux, once the C library takes the change in: after the
// program calls tzset, as localtime_r asks). Changes of daylight saving time
// are the zone's own rules and show at the second they happen.
#ifndef MINISYSLOG_FORMAT_CLOCK_H
#define MINISYSLOG_FORMAT_CLOCK_H

#include "platform/platform.h"

// Room for a time beyond the calendar too: the formatting is bounded by it.
constexpr int PRINTK_STAMP_SIZE = 49;

struct printk_clock_reading {
    platform_local_time local;      // the second's fields and UTC offset
    bool calendar;                  // the fields lie within the calendar's ranges
    int microseconds;               // 0 to 999999
    char stamp[PRINTK_STAMP_SIZE];  // "YYYY-MM-DD hh:mm:ss", terminated
};

// Reads the clock once. A copy: later readings, those of nested calls too,
// leave it as it is.
printk_clock_reading printk_read_clock(void);

// Stores value (0 to 10^digits - 1) in exactly `digits` decimal places.
void printk_put_digits(char *at, int value, int digits);

// Stores a value that is never negative (a priority, a process id) in
// decimal, in as many places as it needs (at most 10), and returns their
// count: the engine's formatting costs more than the rest of a header.
int printk_put_decimal(char *at, int value);

#endif
