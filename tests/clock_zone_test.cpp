// The local time and its offset from UTC under the zone this run was started
// with (the TZ variable, which CTest sets for each run; Wine takes its zone
// from it too): the platform's calendar service, the log line's stamp and the
// RFC 5424 and RFC 3164 headers, at a winter and a summer instant of 2026.
// Half-hour zones are among them, west and east.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/client_fixture.h"

namespace {

// 2026-01-15 and 2026-07-15, 12:00:00 UTC.
constexpr std::int64_t JANUARY_NOON = 1768478400;
constexpr std::int64_t JULY_NOON = 1784116800;

struct zone_row {
    const char *tz;
    int january_offset, july_offset;  // seconds east of UTC
};

const zone_row zones[] = {
    {"UTC", 0, 0},
    {"Asia/Kolkata", 19800, 19800},
    {"America/St_Johns", -12600, -9000},
    {"Europe/Berlin", 3600, 7200},
    {"Australia/Adelaide", 37800, 34200},
};

const zone_row *this_runs_zone() {
    const char *tz = std::getenv("TZ");
    for (const zone_row &row : zones)
        if (tz && std::string(tz) == row.tz)
            return &row;
    return nullptr;
}

std::string two(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::string offset_text(int offset) {
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return std::string(offset < 0 ? "-" : "+") + two(minutes / 60) + ":" + two(minutes % 60);
}

platform_wall_time scripted_now;

class ZoneTest : public ClientTest {};

TEST_F(ZoneTest, CalendarStampAndHeadersShowTheZonesOffset) {
    const zone_row *zone = this_runs_zone();
    ASSERT_NE(zone, nullptr) << "TZ is \"" << (std::getenv("TZ") ? std::getenv("TZ") : "")
                             << "\", not a zone of this test's table";
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    const std::string host = host_field();

    ASSERT_EQ(openlog("zone", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    ASSERT_EQ(receiver_.receive_some(2).size(), 2u);
    minisyslog_platform.wall_clock = [](platform_wall_time *now) { *now = scripted_now; };

    for (const std::int64_t noon : {JANUARY_NOON, JULY_NOON}) {
        const int offset = noon == JANUARY_NOON ? zone->january_offset : zone->july_offset;
        const char *month = noon == JANUARY_NOON ? "01" : "07";
        SCOPED_TRACE(std::string(zone->tz) + ", month " + month);
        const int local_minutes = 12 * 60 + offset / 60;
        const std::string clock = two(local_minutes / 60) + ":" + two(local_minutes % 60) + ":00";

        platform_local_time local{};
        ASSERT_EQ(minisyslog_platform_native.local_calendar(noon, &local), 1);
        EXPECT_EQ(local.utc_offset, offset);
        EXPECT_EQ(local.year, 2026);
        EXPECT_EQ(local.day, 15);
        EXPECT_EQ(local.hour * 60 + local.minute, local_minutes);

        scripted_now = {noon, 250000};
        std::string datagram;
        syslog_set_format(SYSLOG_FORMAT_RFC5424);
        EXPECT_EQ(syslog(LOG_INFO, "five"), 0);
        ASSERT_TRUE(receiver_.receive(datagram));
        EXPECT_EQ(datagram, "<14>1 2026-" + std::string(month) + "-15T" + clock + ".250000" +
                                offset_text(offset) + " " + host + " zone - - - five");
        syslog_set_format(SYSLOG_FORMAT_RFC3164);
        EXPECT_EQ(syslog(LOG_INFO, "three"), 0);
        ASSERT_TRUE(receiver_.receive(datagram));
        EXPECT_EQ(datagram, std::string("<14>") + (noon == JANUARY_NOON ? "Jan" : "Jul") + " 15 " +
                                clock + " " + host + " zone: three\n");
        syslog_set_format(SYSLOG_FORMAT_BSD);
        const std::string file = flushed_logfile_text();
        EXPECT_NE(file.find("< 14>2026-" + std::string(month) + "-15 " + clock + " zone: three\n"),
                  std::string::npos)
            << file;
    }
}

}  // namespace
