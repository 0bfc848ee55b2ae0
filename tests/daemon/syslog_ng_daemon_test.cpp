// Each format over a local socket as syslog-ng's unix-dgram() source reads
// it: with its default flags the default format and RFC 3164, and RFC 5424
// with flags(syslog-protocol). syslog-ng runs from a folder that
// tools/unpack-syslog-ng filled (Debian's package conflicts with rsyslog's),
// named at configure time by MINISYSLOG_SYSLOG_NG_ROOT; without it the
// test is skipped. Sockets of the test's own, no root needed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "minisyslog/syslog.h"
#include "support/client_fixture.h"
#include "support/rsyslog_daemon.h"

namespace {

// Starts a private syslog-ng and checks what it parsed from messages the client library sent it.
// The fixture writes a configuration with two datagram sockets, both feeding one output file,
// starts the daemon and waits for the sockets to appear. The test then logs one message per
// format, and line_of() polls the output file for the line with that message's fields. The
// client's settings are global to the process, so each round closes the log before changing them,
// and TearDown() puts them back.
bool exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class SyslogNgDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string root = MINISYSLOG_SYSLOG_NG_ROOT;
        if (root.empty() || !exists(root + "/usr/sbin/syslog-ng"))
            GTEST_SKIP() << "syslog-ng is not unpacked: run tools/unpack-syslog-ng DIR and "
                            "configure with -DMINISYSLOG_SYSLOG_NG_ROOT=DIR";
        dir_ = temp_.path().string();
        {
            // The inner block closes the stream, so the whole configuration is on disk before the
            // daemon starts.
            std::ofstream config(dir_ + "/syslog-ng.conf");
            // The template's field order is what line_of() and the expected line in the test rely
            // on: program first, then "|".
            config << "@version: 3.38\n"
                   << "options { chain_hostnames(no); use_dns(no); dns_cache(no); stats_freq(0); };\n"
                   << "source s_plain { unix-dgram(\"" << dir_ << "/plain\"); };\n"
                   << "source s_protocol { unix-dgram(\"" << dir_
                   << "/protocol\" flags(syslog-protocol)); };\n"
                   << "destination d_fields { file(\"" << output()
                   << "\" template(\"${PROGRAM}|${PID}|${FACILITY}|${LEVEL}|${MSG}\\n\")); };\n"
                   << "log { source(s_plain); source(s_protocol); destination(d_fields); };\n";
        }
        const std::string libraries = root + "/usr/lib/syslog-ng:" + root +
                                      "/usr/lib/x86_64-linux-gnu:" + root + "/lib/x86_64-linux-gnu";
        // Set in this process for the daemon to inherit, and removed again right after the spawn.
        setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
        pid_ = spawn({root + "/usr/sbin/syslog-ng", "-F", "--no-caps", "-f", dir_ + "/syslog-ng.conf",
                      "--module-path=" + root + "/usr/lib/syslog-ng/3.38", "-R", dir_ + "/persist",
                      "-p", dir_ + "/pid", "-c", dir_ + "/ctl"},
                     dir_, dir_ + "/syslog-ng.out", dir_ + "/syslog-ng.err");
        unsetenv("LD_LIBRARY_PATH");
        // Up to 100 waits of 50 ms, so 5 s, for both sockets; a message sent before its socket
        // exists would have no receiver.
        for (int i = 0; i < 100 && !(exists(dir_ + "/plain") && exists(dir_ + "/protocol")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(exists(dir_ + "/plain") && exists(dir_ + "/protocol"))
            << read_text_file(dir_ + "/syslog-ng.err");
    }

    void TearDown() override {
        closelog();
        syslog_set_format(SYSLOG_FORMAT_BSD);
        syslog_set_loghost(nullptr);
        syslog_set_logfile(nullptr);
        // TearDown() also runs after a skip, when pid_ is still -1; kill() with -1 would signal
        // every process this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_child(pid_, std::chrono::seconds(5));
        }
    }

    std::string output() const { return dir_ + "/fields.log"; }

    // The line syslog-ng wrote for a program, waited for up to 5 s.
    std::string line_of(const std::string &program) const {
        for (int i = 0; i < 100; ++i) {
            // The "|" ends the name, so "ngsock1" can't match a line of "ngsock10". "disk" passes
            // over the client's own opening announcements, which carry the same program name.
            for (const std::string &line : split(read_text_file(output()), '\n'))
                if (line.rfind(program + "|", 0) == 0 && line.find("disk") != std::string::npos)
                    return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "(nothing for " + program + ")";
    }

    TempDir temp_;
    std::string dir_;
    pid_t pid_ = -1;
};

TEST_F(SyslogNgDaemon, EachFormatIsReadInFull) {
    const std::string pid = std::to_string(getpid());
    const struct {
        const char *name;
        int format;
        const char *source;
    } rows[] = {
        {"default format", SYSLOG_FORMAT_BSD, "plain"},
        {"RFC 3164", SYSLOG_FORMAT_RFC3164, "plain"},
        {"RFC 5424", SYSLOG_FORMAT_RFC5424, "protocol"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        closelog();
        ASSERT_NE(syslog_set_logfile(""), nullptr);
        ASSERT_NE(syslog_set_loghost((dir_ + "/" + row.source).c_str()), nullptr) << syslog_last_error();
        syslog_set_format(row.format);
        // All rows share one output file, so the format's number in the name keeps a row from
        // finding an earlier row's line.
        const std::string ident = "ngsock" + std::to_string(row.format);
        ASSERT_EQ(openlog(ident.c_str(), LOG_PID | LOG_NDELAY, LOG_LOCAL4), 0) << syslog_last_error();
        // Only the level is given here; the facility comes from openlog(). Local4 (20) and warning
        // (4) make priority 20 * 8 + 4 = 164, which syslog-ng must split back into
        // "local4|warning".
        ASSERT_EQ(syslog(LOG_WARNING, "disk %d%% full, [not] structured", 93), 0) << syslog_last_error();
        EXPECT_EQ(line_of(ident), ident + "|" + pid + "|local4|warning|disk 93% full, [not] structured");
    }
}

}  // namespace
