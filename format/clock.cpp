// The once-per-second local time, kept per thread so that it needs no lock.
#include "format/clock.h"

#include "minisyslog/printk.h"

namespace {

struct local_second {
    bool filled;
    std::int64_t seconds;  // the wall-clock second that `reading` is for
    printk_clock_reading reading;
};

thread_local local_second cached;

bool in_calendar(const platform_local_time &t) {
    return t.year >= 0 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
           t.second >= 0 && t.second <= 60;
}

// Digit by digit: even the engine costs more than the rest of a line's
// composition. A time beyond the calendar (a clock set absurdly far) goes
// through the engine, which gives any value a text.
void write_stamp(const platform_local_time &t, bool calendar, char *stamp) {
    if (!calendar) {
        printk_snprintf(stamp, PRINTK_STAMP_SIZE, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month,
                        t.day, t.hour, t.minute, t.second);
        return;
    }
    printk_put_digits(stamp, t.year, 4);
    stamp[4] = '-';
    printk_put_digits(stamp + 5, t.month, 2);
    stamp[7] = '-';
    printk_put_digits(stamp + 8, t.day, 2);
    stamp[10] = ' ';
    printk_put_digits(stamp + 11, t.hour, 2);
    stamp[13] = ':';
    printk_put_digits(stamp + 14, t.minute, 2);
    stamp[16] = ':';
    printk_put_digits(stamp + 17, t.second, 2);
    stamp[19] = '\0';
}

void work_out(std::int64_t seconds, printk_clock_reading &reading) {
    // Left zero when the second is beyond the calendar.
    platform_local_time local{};
    minisyslog_platform.local_calendar(seconds, &local);
    reading.local = local;
    reading.calendar = in_calendar(local);
    write_stamp(local, reading.calendar, reading.stamp);
}

}  // namespace

printk_clock_reading printk_read_clock(void) {
    platform_wall_time now{};
    minisyslog_platform.wall_clock(&now);
    local_second &second = cached;
    if (!second.filled || second.seconds != now.seconds) {
        work_out(now.seconds, second.reading);
        second.seconds = now.seconds;
        second.filled = true;
    }
    printk_clock_reading reading = second.reading;
    reading.microseconds = now.microseconds;
    return reading;
}

void printk_put_digits(char *at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

int printk_put_decimal(char *at, int value) {
    // One pass from the last digit, then turned around.
    char reversed[10];
    int count = 0;
    unsigned rest = static_cast<unsigned>(value);
    do {
        reversed[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    for (int i = 0; i < count; ++i)
        at[i] = reversed[count - 1 - i];
    return count;
}
