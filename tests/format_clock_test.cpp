// The local second, worked out once a second per thread and reused within
// it, under a replaced wall clock: every reading must give the text that
// working the second out anew gives, across a second boundary, steps of the
// clock either way and a change of the zone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "format/clock.h"
#include "format/texts.h"
#include "support/format_check.h"
#include "support/platform_override.h"

namespace {

platform_wall_time scripted_now;
std::atomic<int> calendar_calls{0};
// How far the scripted zone is ahead of the process's real one.
std::atomic<int> zone_shift{0};

void scripted_clock(platform_wall_time *now) { *now = scripted_now; }

int counting_calendar(std::int64_t seconds, platform_local_time *local) {
    ++calendar_calls;
    const int shift = zone_shift;
    const int ok = minisyslog_platform_native.local_calendar(seconds + shift, local);
    local->utc_offset += shift;
    return ok;
}

// The second worked out anew, as every message did before the reuse.
std::string fresh_stamp(std::int64_t seconds) {
    platform_local_time t{};
    minisyslog_platform_native.local_calendar(seconds + zone_shift, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

int fresh_offset(std::int64_t seconds) {
    platform_local_time t{};
    minisyslog_platform_native.local_calendar(seconds + zone_shift, &t);
    return t.utc_offset + zone_shift;
}

class OncePerSecond : public ::testing::Test {
protected:
    OncePerSecond() {
        minisyslog_platform.wall_clock = scripted_clock;
        minisyslog_platform.local_calendar = counting_calendar;
        zone_shift = 0;
    }
    ~OncePerSecond() override { zone_shift = 0; }

    // Reads at the scripted time through every way out (the reading, the
    // text of printk_timestamp and %t) and says how often the second was
    // worked out meanwhile.
    int read_at(std::int64_t seconds, std::int32_t microseconds, printk_clock_reading &reading,
                const std::string &what) {
        scripted_now = {seconds, microseconds};
        const int before = calendar_calls;
        reading = printk_read_clock();
        EXPECT_EQ(printk_timestamp(), std::string(reading.stamp)) << what;
        EXPECT_EQ(format_into(64, "%t").text, std::string(reading.stamp)) << what;
        return calendar_calls - before;
    }

    PlatformOverride restore_;
};

// 2027-01-15 08:00:00 UTC, a second no other test uses.
constexpr std::int64_t S = 1800000000;
constexpr std::int64_t HALF_A_YEAR = 183 * 86400;

TEST_F(OncePerSecond, AcrossASecondBoundaryAndStepsOfTheClock) {
    const struct {
        std::int64_t seconds;
        std::int32_t microseconds;
        bool worked_out;
        const char *what;
    } rows[] = {
        {S, 0, true, "first reading"},
        {S, 1, false, "same second"},
        {S, 999999, false, "its last microsecond"},
        {S + 1, 0, true, "across the boundary"},
        {S + 1, 500000, false, "within the next second"},
        {S, 999999, true, "clock stepped back into the second before"},
        {S - 3600, 250000, true, "stepped back an hour"},
        {S - 3600, 250001, false, "within that second"},
        {S + HALF_A_YEAR, 0, true, "stepped half a year on, across daylight saving"},
        {S + HALF_A_YEAR, 7, false, "within that second"},
        {S + HALF_A_YEAR + 1, 0, true, "across the next boundary"},
    };
    for (const auto &row : rows) {
        printk_clock_reading reading{};
        const int worked_out = read_at(row.seconds, row.microseconds, reading, row.what);
        EXPECT_EQ(worked_out, row.worked_out ? 1 : 0) << row.what;
        EXPECT_EQ(std::string(reading.stamp), fresh_stamp(row.seconds)) << row.what;
        EXPECT_EQ(reading.microseconds, row.microseconds) << row.what;
        EXPECT_EQ(reading.local.utc_offset, fresh_offset(row.seconds)) << row.what;
        EXPECT_TRUE(reading.calendar) << row.what;
    }
}

TEST_F(OncePerSecond, EveryReadingOfARunMatchesTheSecondWorkedOutAnew) {
    // Forward in uneven strides with steps back now and then, as a clock
    // that is slewed and stepped runs.
    std::int64_t seconds = S + 10 * 86400;
    int worked_out = 0, readings = 0;
    for (int i = 0; i < 4000; ++i) {
        seconds += (i % 97 == 0) ? -5 : (i % 3 == 0 ? 1 : 0);
        printk_clock_reading reading{};
        worked_out += read_at(seconds, static_cast<std::int32_t>(i * 250 % 1000000), reading, "run");
        ++readings;
        ASSERT_EQ(std::string(reading.stamp), fresh_stamp(seconds)) << "reading " << i;
    }
    // Once a second, not once a message.
    EXPECT_LT(worked_out, readings / 2);
}

TEST_F(OncePerSecond, AChangedZoneShowsFromTheNextSecondAndInOtherThreadsAtOnce) {
    const std::int64_t second = S + 20 * 86400;
    printk_clock_reading before{}, same_second{}, next_second{};
    read_at(second, 100, before, "before the change");
    zone_shift = 90 * 60;  // the zone moves an hour and a half east
    EXPECT_EQ(read_at(second, 200, same_second, "the same second"), 0);
    EXPECT_STREQ(same_second.stamp, before.stamp);
    EXPECT_EQ(same_second.local.utc_offset, before.local.utc_offset);

    // A thread that has not worked this second out sees the new zone.
    printk_clock_reading other{};
    std::thread([&other] { other = printk_read_clock(); }).join();
    EXPECT_EQ(std::string(other.stamp), fresh_stamp(second));
    EXPECT_EQ(other.local.utc_offset, before.local.utc_offset + 90 * 60);

    EXPECT_EQ(read_at(second + 1, 0, next_second, "the next second"), 1);
    EXPECT_EQ(std::string(next_second.stamp), fresh_stamp(second + 1));
    EXPECT_EQ(next_second.local.utc_offset, before.local.utc_offset + 90 * 60);
}

TEST_F(OncePerSecond, EachThreadWorksTheSecondOutForItself) {
    scripted_now = {S + 30 * 86400, 0};
    const int before = calendar_calls;
    std::string stamps[4];
    std::thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&stamps, i] {
            for (int n = 0; n < 100; ++n)
                stamps[i] = printk_read_clock().stamp;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(calendar_calls - before, 4);
    for (const std::string &stamp : stamps)
        EXPECT_EQ(stamp, fresh_stamp(S + 30 * 86400));
}

TEST_F(OncePerSecond, ASecondBeyondTheCalendarIsMarkedAndFormattedAsItComes) {
    minisyslog_platform.local_calendar = [](std::int64_t, platform_local_time *) { return 0; };
    printk_clock_reading reading{};
    read_at(INT64_MAX, 0, reading, "beyond the calendar");
    EXPECT_FALSE(reading.calendar);
    EXPECT_STREQ(reading.stamp, "0000-00-00 00:00:00");
}

}  // namespace
