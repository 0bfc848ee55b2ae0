// What the two modes share and where they part: one mask that either
// mode's setlogmask sets, the announcements that syslog_set_announce turns
// on and off, the default mode's LOG_UPTO(LOG_EMERG), and BSD mode's
// defaults (no log file, no announcements, the local form without host
// name). BSD mode's calls are reached by their own names here, as a program
// of that mode reaches them through the header.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "minisyslog/syslog.h"
#include "support/client_fixture.h"

namespace {

// BSD mode's macros, which the default mode's header does not have.
constexpr int bsd_mask(int level) { return 1 << level; }

// "Mmm dd hh:mm:ss " after the priority, as '@'.
std::string mask_local_time(std::string datagram) {
    const std::size_t end = datagram.find('>');
    if (end != std::string::npos && datagram.size() > end + 16 && datagram[end + 16] == ' ')
        datagram.replace(end + 1, 15, "@");
    return datagram;
}

class ClientModesTest : public ClientTest {
protected:
    std::string receiver_host() const {
        return "127.0.0.1:" + std::to_string(platform_ntohs(receiver_.port()));
    }

    // Logs each level once through log; the levels of what arrived.
    std::vector<int> levels_passing(int (*log)(int, const char *, ...)) {
        for (int level = LOG_EMERG; level <= LOG_DEBUG; ++level)
            log(level, "level %d", level);
        std::vector<int> passed;
        for (const std::string &datagram : receiver_.receive_all(200)) {
            const std::size_t at = datagram.find("level ");
            if (at != std::string::npos)
                passed.push_back(datagram[at + 6] - '0');
        }
        return passed;
    }

    static int bsd_syslog(int priority, const char *format, ...) {
        va_list args;
        va_start(args, format);
        minisyslog_bsd_vsyslog(priority, format, args);
        va_end(args);
        return 0;
    }
};

TEST_F(ClientModesTest, DefaultModesUptoEmergLetsOnlyEmergenciesPass) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    ASSERT_EQ(openlog("modes", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    receiver_.receive_some(2);
    const struct {
        int mask;
        std::vector<int> passing;
    } rows[] = {
        {LOG_UPTO(LOG_EMERG), {0}},
        {LOG_UPTO(LOG_ERR), {0, 1, 2, 3}},
        {LOG_UPTO(LOG_DEBUG), {0, 1, 2, 3, 4, 5, 6, 7}},
        {LOG_NOTICE, {0, 1, 2, 3, 4, 5}},  // a plain level, as before
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mask);
        setlogmask(row.mask);
        EXPECT_EQ(setlogmask(0), row.mask);  // 0 only reads, LOG_UPTO(LOG_EMERG) is not 0
        EXPECT_EQ(levels_passing(syslog), row.passing);
    }
}

TEST_F(ClientModesTest, EitherModesSetlogmaskSetsTheOneFilter) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    ASSERT_EQ(openlog("modes", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    receiver_.receive_some(2);
    // A BSD mode mask of single levels: the default mode reads its highest.
    EXPECT_EQ(minisyslog_bsd_setlogmask(bsd_mask(LOG_ERR) | bsd_mask(LOG_WARNING)), 0xFF);
    EXPECT_EQ(setlogmask(0), LOG_UPTO(LOG_WARNING));
    EXPECT_EQ(levels_passing(syslog), (std::vector<int>{3, 4}));
    EXPECT_EQ(levels_passing(bsd_syslog), (std::vector<int>{3, 4}));
    // The default mode's mask: BSD mode reads it as the bit set it is.
    setlogmask(LOG_UPTO(LOG_CRIT));
    EXPECT_EQ(minisyslog_bsd_setlogmask(0), 0x07);
    EXPECT_EQ(levels_passing(bsd_syslog), (std::vector<int>{0, 1, 2}));
}

TEST_F(ClientModesTest, AnnouncementsFollowTheSettingAndTheMode) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    const struct {
        const char *name;
        int setting;  // -1: left at the mode's default
        bool bsd;
        std::size_t announcements;
    } rows[] = {
        {"default mode, default", -1, false, 2}, {"default mode, off", 0, false, 0},
        {"default mode, on", 1, false, 2},       {"BSD mode, default", -1, true, 0},
        {"BSD mode, on", 1, true, 2},            {"BSD mode, off", 0, true, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // closelog forgets the log host.
        closelog();
        ASSERT_NE(syslog_set_loghost(receiver_host().c_str()), nullptr) << syslog_last_error();
        syslog_state.announce = -1;
        if (row.setting >= 0) {
            EXPECT_EQ(syslog_set_announce(row.setting), -1);
        }
        if (row.bsd)
            minisyslog_bsd_openlog("modes", LOG_NDELAY, LOG_USER);
        else
            EXPECT_EQ(openlog("modes", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
        EXPECT_EQ(receiver_.receive_all(200).size(), row.announcements);
        // The log works either way.
        syslog(LOG_INFO, "after the opening");
        EXPECT_EQ(receiver_.receive_all(200).size(), 1u);
        if (row.setting >= 0) {
            EXPECT_EQ(syslog_set_announce(1), row.setting);
        }
    }
}

TEST_F(ClientModesTest, BsdModesOpeningHasNoLogFileAndSendsTheLocalForm) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    ASSERT_NE(syslog_set_loghost(receiver_host().c_str()), nullptr) << syslog_last_error();
    minisyslog_bsd_syslog(LOG_NOTICE, "first %s, %ld", "message", 5L);
    ASSERT_NE(syslog_logfile_name(), nullptr);
    EXPECT_STREQ(syslog_logfile_name(), "");
    char name[256] = {};
    ASSERT_NE(minisyslog_platform.program_name(name, sizeof name), 0);
    // No announcement, no host name, no line end added; the program's name.
    EXPECT_EQ(mask_local_time(receiver_.receive_all(200).at(0)),
              "<13>@ " + std::string(name) + ": first message, 5");
    // Up to 8192 bytes whole, a longer message cut there.
    const std::string head = "<14>Mmm dd hh:mm:ss " + std::string(name) + ": ";
    const std::string whole(8192 - head.size(), 'w');
    minisyslog_bsd_syslog(LOG_INFO, "%s", whole.c_str());
    EXPECT_EQ(mask_local_time(receiver_.receive_all(200).at(0)),
              "<14>@ " + std::string(name) + ": " + whole);
    minisyslog_bsd_syslog(LOG_INFO, "%s", std::string(9000, 'y').c_str());
    const std::string cut = receiver_.receive_all(200).at(0);
    EXPECT_EQ(cut.size(), 8192u);
    EXPECT_EQ(cut.substr(head.size()), std::string(8192 - head.size(), 'y'));
    // A log file when asked: the line is the default mode's line.
    closelog();
    ASSERT_NE(syslog_set_loghost(receiver_host().c_str()), nullptr) << syslog_last_error();
    ASSERT_NE(syslog_set_logfile(logfile().string().c_str()), nullptr);
    minisyslog_bsd_openlog("modes", LOG_PID, LOG_LOCAL1);
    minisyslog_bsd_syslog(LOG_ERR, "%5.1f%%", 99.44);
    EXPECT_EQ(mask_local_time(receiver_.receive_all(200).at(0)),
              "<139>@ modes[" + std::to_string(minisyslog_platform.process_id()) + "]:  99.4%");
    EXPECT_EQ(mask_stamps(last_line(flushed_logfile_text())),
              "<139>@ modes[" + std::to_string(minisyslog_platform.process_id()) + "]:  99.4%\n");
}

// Both modes' calls from many threads at once: every message arrives whole,
// each in its mode's form.
TEST_F(ClientModesTest, BothModesFromManyThreadsAtOnce) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    receiver_.enlarge_queue(1 << 20);
    ASSERT_NE(syslog_set_loghost(receiver_host().c_str()), nullptr) << syslog_last_error();
    ASSERT_EQ(syslog_set_announce(0), -1);
    ASSERT_EQ(openlog("modes", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    constexpr int threads = 8, per_thread = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                if (i % 2)
                    minisyslog_bsd_syslog(LOG_INFO, "bsd %d %ld", t, static_cast<long>(i));
                else
                    syslog(LOG_INFO, "default %d %d", t, i);
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    const std::vector<std::string> got = receiver_.receive_all(500);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(threads * per_thread));
    int bsd = 0;
    for (const std::string &datagram : got) {
        const std::string masked = mask_local_time(datagram);
        if (masked.rfind("<14>@ modes: bsd ", 0) == 0)
            ++bsd;
        else
            EXPECT_EQ(masked.rfind("<14>modes: default ", 0), 0u) << masked;
    }
    EXPECT_EQ(bsd, threads * per_thread / 2);
}

// Under the asynchronous delivery BSD mode's calls keep their form: they
// are delivered by the caller's thread.
TEST_F(ClientModesTest, BsdModesMessagesKeepTheirFormUnderAsynchronousDelivery) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    ASSERT_NE(syslog_set_loghost(receiver_host().c_str()), nullptr) << syslog_last_error();
    ASSERT_EQ(syslog_set_delivery(SYSLOG_DELIVERY_ASYNC), SYSLOG_DELIVERY_SYNC);
    minisyslog_bsd_openlog("modes", 0, LOG_USER);
    minisyslog_bsd_syslog(LOG_INFO, "%lld bytes", 1LL << 40);
    EXPECT_EQ(mask_local_time(receiver_.receive_all(200).at(0)), "<14>@ modes: 1099511627776 bytes");
    closelog();
    syslog_set_delivery(SYSLOG_DELIVERY_SYNC);
}

}  // namespace
