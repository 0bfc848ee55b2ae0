// Each format over a local socket as a local daemon reads it: rsyslogd's
// imuxsock with its default settings takes the default format and RFC 3164
// (which carries no host name over a local socket) field by field; RFC
// 5424 needs the regular parsers (UseSpecialParser="off"), its one
// setting. Sockets of the test's own, no root needed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "minisyslog/syslog.h"
#include "support/client_fixture.h"
#include "support/rsyslog_daemon.h"

namespace {

class LocalSocketDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (find_rsyslogd().empty())
            FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
        for (const bool regular : {false, true}) {
            const std::string directory = temp_.path().string() + (regular ? "/regular" : "/default");
            mkdir(directory.c_str(), 0700);
            daemon_inputs inputs;
            inputs.socket_path = directory + "/log";
            inputs.socket_regular_parsers = regular;
            daemons_[regular].reset(new RsyslogDaemon(directory, inputs));
            std::string why;
            ASSERT_TRUE(daemons_[regular]->start(why)) << why;
        }
    }

    void TearDown() override {
        closelog();
        syslog_set_format(SYSLOG_FORMAT_BSD);
        syslog_set_loghost(nullptr);
        syslog_set_logfile(nullptr);
    }

    std::string socket_of(bool regular) const {
        return temp_.path().string() + (regular ? "/regular/log" : "/default/log");
    }

    TempDir temp_;
    std::unique_ptr<RsyslogDaemon> daemons_[2];
};

TEST_F(LocalSocketDaemon, EachFormatIsReadInFull) {
    const std::string pid = std::to_string(getpid());
    const struct {
        const char *name;
        int format;
        bool regular_parsers;
        const char *tag_end;  // rsyslog's tag of RFC 5424 is APP-NAME[PROCID]
        const char *msg;      // rsyslog keeps the blank after the tag in RFC 3164's
    } rows[] = {
        {"default format", SYSLOG_FORMAT_BSD, false, "]:", " disk 93% full, [not] structured"},
        {"RFC 3164", SYSLOG_FORMAT_RFC3164, false, "]:", " disk 93% full, [not] structured"},
        {"RFC 5424", SYSLOG_FORMAT_RFC5424, true, "]", "disk 93% full, [not] structured"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        closelog();
        ASSERT_NE(syslog_set_logfile(""), nullptr);
        ASSERT_NE(syslog_set_loghost(socket_of(row.regular_parsers).c_str()), nullptr)
            << syslog_last_error();
        syslog_set_format(row.format);
        const std::string ident = std::string("lsock") + std::to_string(row.format);
        ASSERT_EQ(openlog(ident.c_str(), LOG_PID | LOG_NDELAY, LOG_LOCAL4), 0) << syslog_last_error();
        ASSERT_EQ(syslog(LOG_WARNING, "disk %d%% full, [not] structured", 93), 0)
            << syslog_last_error();
        const std::vector<parsed_message> got =
            daemons_[row.regular_parsers]->await(ident, pid, 3);
        ASSERT_EQ(got.size(), 3u);  // the two announcements, then the message
        const parsed_message &m = got[2];
        EXPECT_EQ(m.program, ident);
        EXPECT_EQ(m.tag, ident + "[" + pid + row.tag_end);
        EXPECT_EQ(m.pid, pid);
        EXPECT_EQ(m.facility, "local4");
        EXPECT_EQ(m.severity, "warning");
        EXPECT_EQ(m.msg, row.msg);
    }
}

}  // namespace
