// Opening the log: settings, the default log file name, the file, the
// destination and the two announcements.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/client_fixture.h"

namespace {

using OpenlogTest = ClientTest;

std::string pid_text() { return "[" + std::to_string(platform.process_id()) + "]"; }

std::string address_text(std::uint32_t address) { return platform.address_text(address); }

TEST_F(OpenlogTest, WithoutNdelayOnlyConfigures) {
    static const char ident[] = "demo";
    EXPECT_EQ(openlog(ident, LOG_PID | LOG_CONS, LOG_LOCAL2), 0);
    EXPECT_EQ(syslog_state.opened, 0);
    EXPECT_EQ(syslog_state.logfile, nullptr);
    EXPECT_EQ(syslog_state.sock, PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(syslog_state.net_tried, 0);
    EXPECT_EQ(syslog_state.ident, ident);
    EXPECT_EQ(syslog_state.options, LOG_PID | LOG_CONS);
    EXPECT_EQ(syslog_state.facility, LOG_LOCAL2);
    ASSERT_NE(syslog_logfile_name(), nullptr);
    EXPECT_EQ(std::string(syslog_logfile_name()), logfile().string());
    EXPECT_FALSE(std::filesystem::exists(logfile()));
}

TEST_F(OpenlogTest, SettingsAreKeptOrReplacedAsGiven) {
    static const char ident[] = "first";
    ASSERT_EQ(openlog(ident, LOG_PID, LOG_LOCAL2), 0);
    const char *path = syslog_logfile_name();

    const int kept_facilities[] = {0, 3, 0x400, LOG_LOCAL2 | LOG_INFO};
    for (int facility : kept_facilities) {
        EXPECT_EQ(openlog(nullptr, 0, facility), 0);
        EXPECT_EQ(syslog_state.ident, ident) << facility;
        EXPECT_EQ(syslog_state.options, 0) << facility;
        EXPECT_EQ(syslog_state.facility, LOG_LOCAL2) << facility;
    }
    EXPECT_EQ(openlog(nullptr, LOG_CONS, LOG_DAEMON), 0);
    EXPECT_EQ(syslog_state.facility, LOG_DAEMON);
    EXPECT_EQ(openlog(nullptr, 0, 1016), 0);
    EXPECT_EQ(syslog_state.facility, 1016);
    // The path is computed once and reused until closelog.
    EXPECT_EQ(syslog_logfile_name(), path);
    EXPECT_EQ(syslog_state.mask, 0xFF);
}

TEST_F(OpenlogTest, DefaultLogfileNames) {
    const struct {
        const char *module, *expected;
    } rows[] = {
        {"D:\\app\\prog.exe", "D:\\app\\prog.log"},
        {"/opt/app/prog.exe", "/opt/app/prog.log"},
        {"prog.exe.bak", "prog.exe.log"},
        {"/opt/prog.longextension", "/opt/prog.log"},
        {"prog.ex", "$unknown.log"},
        {"/usr/bin/prog", "$unknown.log"},
        // A dot in a directory is no extension of the file's.
        {"D:\\tools.d\\prog", "$unknown.log"},
        {"/home/u/.local/bin/prog", "$unknown.log"},
        {"/home/u/.local/bin/prog.exe", "/home/u/.local/bin/prog.log"},
        {"", "$unknown.log"},
    };
    for (const auto &row : rows) {
        set_module_path(row.module);
        char *name = syslog_default_logfile();
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.expected) << row.module;
        std::free(name);
    }

    platform.module_path = [](char *, int) { return 0; };
    char *name = syslog_default_logfile();
    EXPECT_STREQ(name, "$unknown.log");
    std::free(name);
}

TEST_F(OpenlogTest, ModulePathIsAskedIntoA260CharacterBuffer) {
    static int asked_size = 0;
    platform.module_path = [](char *buf, int size) {
        asked_size = size;
        std::snprintf(buf, static_cast<std::size_t>(size), "C:\\prog.exe");
        return 1;
    };
    char *name = syslog_default_logfile();
    EXPECT_STREQ(name, "C:\\prog.log");
    EXPECT_EQ(asked_size, 260);
    std::free(name);
}

TEST_F(OpenlogTest, NoDaemonOpensTheFileOnly) {
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    EXPECT_EQ(syslog_state.opened, 1);
    EXPECT_NE(syslog_state.logfile, nullptr);
    EXPECT_EQ(syslog_state.net_tried, 0);
    EXPECT_EQ(syslog_state.sock, PLATFORM_INVALID_SOCKET);
    closelog();
    EXPECT_EQ(logfile_text(), "\n");
    EXPECT_TRUE(receiver_.receive_all(100).empty());
}

TEST_F(OpenlogTest, UnopenableFileIsReportedAndTheNetworkStillOpens) {
    set_module_path((temp_.path() / "missing" / "prog.exe").string());
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), -1);
    const std::string path = (temp_.path() / "missing" / "prog.log").string();
    EXPECT_EQ(std::string(syslog_last_error()),
              "Failed to append to `" + path + "': " + std::strerror(ENOENT));
    EXPECT_EQ(syslog_state.logfile, nullptr);
    EXPECT_EQ(syslog_state.opened, 1);

    // With a daemon the result is the second announcement's, and the
    // announcements have emptied the text.
    closelog();
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    EXPECT_EQ(syslog_state.logfile, nullptr);
    EXPECT_NE(syslog_state.sock, PLATFORM_INVALID_SOCKET);
    EXPECT_STREQ(syslog_last_error(), "");
    EXPECT_EQ(receiver_.receive_some(2).size(), 2u);
}

TEST_F(OpenlogTest, FailedFirstWriteGivesTheFileUp) {
    // A stream that cannot be written: the empty opening line fails.
    static std::string read_only_path;
    read_only_path = (temp_.path() / "read-only.log").string();
    { std::FILE *create = std::fopen(read_only_path.c_str(), "w"); std::fclose(create); }
    platform.open_append = [](const char *) { return std::fopen(read_only_path.c_str(), "r"); };
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), -1);
    EXPECT_EQ(syslog_state.logfile, nullptr);
    EXPECT_EQ(std::string(syslog_last_error()).rfind("Failed to append to `" + logfile().string() + "': ", 0), 0u)
        << syslog_last_error();
}

TEST_F(OpenlogTest, DefaultHostIsAnnouncedToFileAndDaemon) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    EXPECT_EQ(openlog("prog", LOG_NDELAY | LOG_PID, LOG_LOCAL2), 0);
    EXPECT_STREQ(syslog_state.loghost, "127.0.0.1");
    EXPECT_EQ(syslog_state.dest_addr, platform_htonl(0x7f000001));
    EXPECT_STREQ(syslog_last_error(), "");
    closelog();

    const std::string head = "prog" + pid_text() + ": ";
    const std::string started = "syslog client at " + address_text(syslog_state.local_addr) + " started.\n";
    const std::string logging = "Logging to host 127.0.0.1 (127.0.0.1)\n";
    EXPECT_EQ(mask_stamps(logfile_text()), "\n<150>@ " + head + started + "<150>@ " + head + logging);
    EXPECT_EQ(receiver_.receive_some(2),
              (std::vector<std::string>{"<150>" + head + started, "<150>" + head + logging}));
}

TEST_F(OpenlogTest, DestinationFailureEndsTheOpeningWithItsText) {
    platform.socket_startup = [] { return 0; };
    platform.last_socket_error = [] { return 77777; };
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), -1);
    EXPECT_STREQ(syslog_last_error(), "Winsock init failed; Unknown error 0x00012FD1");
    EXPECT_EQ(syslog_state.opened, 1);
    EXPECT_NE(syslog_state.logfile, nullptr);
    closelog();
    EXPECT_EQ(logfile_text(), "\n");
}

TEST_F(OpenlogTest, FailedFirstAnnouncementClosesTheSocketAndIsReported) {
    static int sends = 0;
    sends = 0;
    platform.send_datagram = [](platform_socket, const void *, int, std::uint32_t, std::uint16_t) {
        ++sends;
        return -1;
    };
    platform.last_socket_error = [] { return 77777; };
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    EXPECT_STREQ(syslog_last_error(), "");
    EXPECT_EQ(syslog_state.sock, PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(sends, 1);
    closelog();
    const std::string started = "syslog client at " + address_text(syslog_state.local_addr) + " started.\n";
    EXPECT_EQ(mask_stamps(logfile_text()),
              "\n< 14>@ prog: " + started +
              "< 11>@ prog: UDP-write failed; Unknown error 0x00012FD1\n"
              "< 14>@ prog: Logging to host 127.0.0.1 (127.0.0.1)\n");
}

TEST_F(OpenlogTest, SecondNdelayOpeningClosesTheEarlierStream) {
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    ASSERT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    ASSERT_EQ(syslog(LOG_INFO, "first run"), 0);
    // Still in the stream's buffer.
    ASSERT_EQ(logfile_text(), "");

    ASSERT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    // Closing the earlier stream wrote out what it held.
    EXPECT_EQ(mask_stamps(logfile_text()), "\n< 14>@ prog: first run\n");
    ASSERT_EQ(syslog(LOG_INFO, "second run"), 0);
    closelog();
    EXPECT_EQ(mask_stamps(logfile_text()), "\n< 14>@ prog: first run\n\n< 14>@ prog: second run\n");
}

TEST_F(OpenlogTest, ClosingForgetsTheHostAndThePath) {
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    ASSERT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    closelog();
    EXPECT_EQ(syslog_state.loghost, nullptr);
    set_module_path((temp_.path() / "other.exe").string());
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    ASSERT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    EXPECT_STREQ(syslog_state.loghost, "127.0.0.1");
    EXPECT_EQ(std::string(syslog_logfile_name()), (temp_.path() / "other.log").string());
}

// Counts the registrations instead of making them.
int exit_registrations = 0;
int counting_at_exit(void (*)(void)) {
    ++exit_registrations;
    return 0;
}

TEST_F(OpenlogTest, HundredThousandOpeningsRegisterOneExitHandler) {
    exit_registrations = 0;
    platform.at_exit = counting_at_exit;
    for (int cycle = 0; cycle < 100000; ++cycle) {
        ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);  // the file alone
        ASSERT_EQ(openlog("prog", LOG_NDELAY, 0), 0) << "cycle " << cycle;
        closelog();
    }
    EXPECT_EQ(exit_registrations, 1);
}

}  // namespace
