// Both RFC formats against a real rsyslogd, over UDP, TCP and a local
// socket, at ports and a socket path of the test's own. A template of the
// test's reads every field the daemon parsed: facility, severity, the time
// reported (to the microsecond, with the offset, for RFC 5424), host name,
// app-name, procid, msgid, structured data and the message. The clock is
// replaced so that each message's time is known to the microsecond; the
// zone is a half-hour one, Asia/Kolkata (UTC+05:30).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "minisyslog/syslog.h"
#include "support/client_fixture.h"
#include "support/posix_net.h"
#include "support/rsyslog_daemon.h"

namespace {

// What the daemon read of one message, field by field.
struct read_message {
    std::string app_name, facility, severity, time, host, procid, msgid, sd, msg;
};

constexpr int FIELDS_BEFORE_MSG = 8;

std::vector<read_message> read_messages(const std::string &path) {
    std::vector<read_message> all;
    // A line the daemon is still writing is not read yet.
    std::string text = read_text_file(path);
    text.erase(text.rfind('\n') + 1);
    for (const std::string &line : split(text, '\n')) {
        std::vector<std::string> f;
        std::size_t start = 0;
        for (int i = 0; i < FIELDS_BEFORE_MSG; ++i) {
            const std::size_t bar = line.find('|', start);
            if (bar == std::string::npos)
                break;
            f.push_back(line.substr(start, bar - start));
            start = bar + 1;
        }
        if (f.size() == FIELDS_BEFORE_MSG && f[0].rfind("probe-", 0) != 0)
            all.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], line.substr(start)});
    }
    return all;
}

// 2026-07-15 12:00:00 UTC; message k is logged k minutes and k seconds
// later, at k * 37 microseconds into its second.
constexpr std::int64_t JULY_NOON = 1784116800;
platform_wall_time scripted_now;

void set_clock(int k) { scripted_now = {JULY_NOON + k * 61, k * 37}; }

std::string two(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Message k's local time in Kolkata, to the second: "2026-07-15T17:30:00".
std::string kolkata_time(int k) {
    const int seconds = 17 * 3600 + 30 * 60 + k * 61;
    return "2026-07-15T" + two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" +
           two(seconds % 60);
}

std::string microseconds(int k) {
    char text[8];
    std::snprintf(text, sizeof text, "%06d", k * 37);
    return text;
}

struct message_case {
    int priority;
    std::string body;
    const char *facility, *severity;
    std::string read_as = "";  // the message as the daemon writes it, when not the body
};

// One ident with its options and what the daemon should read as its
// app-name and procid in each format.
struct ident_case {
    const char *ident;
    int options;
    const char *app_name_5424, *app_name_3164;
    bool pid_5424, pid_3164;
    const char *msg_prefix_3164;  // what the daemon keeps of the ident in the message
};

class FormatDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (find_rsyslogd().empty())
            FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
        directory_ = temp_.path().string();
        const char *tz = std::getenv("TZ");
        saved_tz_ = tz ? tz : "";
        had_tz_ = tz != nullptr;
        setenv("TZ", "Asia/Kolkata", 1);
        tzset();
        minisyslog_platform.wall_clock = [](platform_wall_time *now) { *now = scripted_now; };
        ASSERT_NE(syslog_set_logfile((directory_ + "/client.log").c_str()), nullptr);

        inputs_.udp4_port = free_loopback_port(false);
        inputs_.tcp_port = free_loopback_port(true);
        inputs_.socket_path = directory_ + "/log";
        inputs_.socket_reads_header = true;
        inputs_.extra_config =
            "template(name=\"formats\" type=\"string\" string=\"%app-name%|"
            "%syslogfacility-text%|%syslogseverity-text%|%timereported:::date-rfc3339%|"
            "%hostname%|%procid%|%msgid%|%structured-data%|%msg%\\n\")\n"
            "*.* action(type=\"omfile\" file=\"" + formats_path() + "\" template=\"formats\")\n";
        daemon_.reset(new RsyslogDaemon(directory_, inputs_));
        std::string why;
        ASSERT_TRUE(daemon_->start(why)) << why;
    }

    void TearDown() override {
        closelog();
        syslog_set_format(SYSLOG_FORMAT_BSD);
        syslog_set_loghost(nullptr);
        syslog_set_logfile(nullptr);
        daemon_.reset();
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        // What the daemon read, for the record, whatever the outcome.
        std::ofstream(MINISYSLOG_FORMAT_TABLE) << read_text_file(formats_path());
    }

    std::string formats_path() const { return directory_ + "/formats.log"; }

    // Waits until the daemon has read count messages in all.
    std::vector<read_message> await(std::size_t count) {
        std::vector<read_message> got;
        for (int i = 0; i < 100; ++i) {
            got = read_messages(formats_path());
            if (got.size() >= count)
                break;
            usleep(50000);
        }
        return got;
    }

    PlatformOverride restore_;
    TempDir temp_;
    std::string directory_, saved_tz_;
    bool had_tz_ = false;
    daemon_inputs inputs_;
    std::unique_ptr<RsyslogDaemon> daemon_;
};

TEST_F(FormatDaemon, EveryFieldOfBothFormatsOverEveryTransport) {
    char name[1024] = {};
    ASSERT_EQ(minisyslog_platform_native.host_name(name, sizeof name), 0);
    const std::string host = std::string(name).substr(0, std::string(name).find('.'));
    const std::string pid = std::to_string(getpid());

    // The facility and level rows of the daemon check, then the bodies that
    // a parser could take for more header: structured data, a tag's colon.
    std::vector<message_case> messages;
    static const char *const severities[] = {"emerg", "alert", "crit", "err",
                                             "warning", "notice", "info", "debug"};
    for (int level = LOG_EMERG; level <= LOG_DEBUG; ++level)
        messages.push_back({level, "default facility, level " + std::to_string(level), "user",
                            severities[level]});
    messages.push_back({LOG_KERN | LOG_ERR, "no facility bits", "user", "err"});
    messages.push_back({LOG_LOCAL2 | LOG_NOTICE, "the demo's facility", "local2", "notice"});
    messages.push_back({LOG_LOCAL7 | LOG_DEBUG, "facility of its own", "local7", "debug"});
    messages.push_back({LOG_INFO, "percent %d and tab\there", "user", "info",
                        "percent %d and tab#011here"});  // the daemon escapes the tab
    messages.push_back({LOG_INFO, "[bracket] first, not structured data", "user", "info"});
    messages.push_back({LOG_INFO, ": colon first", "user", "info"});
    const std::size_t cut_case = messages.size();
    messages.push_back({LOG_INFO, std::string(3000, 'x'), "user", "info"});

    const ident_case idents[] = {
        {"fmt", LOG_PID, "fmt", "fmt", true, true, ""},
        {"my app", LOG_PID, "my_app", "my", true, false, "app[" },
        {"nopid", 0, "nopid", "nopid", false, false, ""},
    };
    const struct {
        const char *name;
        std::string loghost;
    } transports[] = {
        {"UDP", "127.0.0.1:" + std::to_string(inputs_.udp4_port)},
        {"TCP", "tcp://127.0.0.1:" + std::to_string(inputs_.tcp_port)},
        {"local socket", inputs_.socket_path},
    };

    std::size_t seen = 0;
    for (const auto &transport : transports) {
        for (const int format : {SYSLOG_FORMAT_RFC3164, SYSLOG_FORMAT_RFC5424}) {
            const bool rfc5424 = format == SYSLOG_FORMAT_RFC5424;
            for (const ident_case &id : idents) {
                SCOPED_TRACE(std::string(transport.name) + (rfc5424 ? ", RFC 5424" : ", RFC 3164") +
                             ", ident \"" + id.ident + "\"");
                // Only the first ident logs every case; the others one each.
                const std::size_t count = id.ident == idents[0].ident ? messages.size() : 1;
                ASSERT_NE(syslog_set_loghost(transport.loghost.c_str()), nullptr)
                    << syslog_last_error();
                syslog_set_format(format);
                set_clock(0);
                ASSERT_EQ(openlog(id.ident, id.options | LOG_NDELAY, LOG_USER), 0)
                    << syslog_last_error();
                for (std::size_t i = 0; i < count; ++i) {
                    set_clock(static_cast<int>(i + 1));
                    EXPECT_EQ(syslog(messages[i].priority, "%s", messages[i].body.c_str()), 0)
                        << syslog_last_error();
                }
                closelog();

                const std::vector<read_message> got = await(seen + 2 + count);
                ASSERT_EQ(got.size(), seen + 2 + count) << read_text_file(formats_path());
                for (std::size_t i = 0; i < count; ++i) {
                    const read_message &m = got[seen + 2 + i];
                    const message_case &c = messages[i];
                    const int k = static_cast<int>(i + 1);
                    SCOPED_TRACE("message " + std::to_string(k) + ": " + c.body.substr(0, 40));
                    EXPECT_EQ(m.facility, c.facility);
                    EXPECT_EQ(m.severity, c.severity);
                    EXPECT_EQ(m.host, host);
                    EXPECT_EQ(m.msgid, "-");
                    EXPECT_EQ(m.sd, "-");
                    EXPECT_EQ(m.app_name, rfc5424 ? id.app_name_5424 : id.app_name_3164);
                    EXPECT_EQ(m.procid, (rfc5424 ? id.pid_5424 : id.pid_3164) ? pid : "-");
                    if (rfc5424) {
                        EXPECT_EQ(m.time, kolkata_time(k) + "." + microseconds(k) + "+05:30");
                    } else {
                        // RFC 3164 has no year, no fraction and no offset: the
                        // daemon adds its own guess of them.
                        ASSERT_GE(m.time.size(), 19u) << m.time;
                        EXPECT_EQ(m.time.substr(4, 15), kolkata_time(k).substr(4)) << m.time;
                    }
                    std::string body = c.read_as.empty() ? c.body : c.read_as;
                    if (i == cut_case) {
                        // Cut where the message reaches the transport's
                        // largest size (line end included), whatever the
                        // log line's bound: 2048 bytes but for TCP's 8192.
                        const std::size_t most = transport.loghost.rfind("tcp:", 0) == 0 ? 8192 : 2048;
                        const std::string tag = std::string(id.ident) + "[" + pid + "]: ";
                        const std::size_t header =
                            rfc5424 ? std::string("<14>1 " + kolkata_time(k) + ".000000+05:30 " +
                                                  host + " fmt " + pid + " - - ")
                                          .size()
                                    // A local socket's RFC 3164 has no host name.
                                    : std::string("<14>Jul 15 17:30:00 " +
                                                  (transport.loghost[0] == '/' ? "" : host + " ") + tag)
                                              .size() + 1;
                        body = std::string(std::min(c.body.size(), most - header), 'x');
                    }
                    EXPECT_EQ(m.msg, rfc5424 ? body
                                             : " " + std::string(id.msg_prefix_3164) +
                                                   (id.msg_prefix_3164[0] ? pid + "]: " : "") + body)
                        << "length " << m.msg.size();
                }
                seen = got.size();
            }
        }
    }
}

}  // namespace
