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

// The text that LOG_PID puts between the ident and the colon, so that a process 1234 logs as
// "prog[1234]: ".
std::string pid_text() { return "[" + std::to_string(minisyslog_platform.process_id()) + "]"; }

// Takes the address as syslog_state.local_addr holds it, without a change of byte order.
std::string address_text(std::uint32_t address) { return minisyslog_platform.address_text(address); }

// Without LOG_NDELAY openlog stores the settings and works out the log file's name, but creates no
// file and no socket. net_tried at 0 shows that the network was not even attempted, as opposed to
// attempted and failed.
TEST_F(OpenlogTest, WithoutNdelayOnlyConfigures) {
    // Static because the state is compared with this very array, not with an equal text: the
    // client goes on using the caller's ident after openlog returns.
    static const char ident[] = "demo";
    EXPECT_EQ(openlog(ident, LOG_PID | LOG_CONS, LOG_LOCAL2), 0);
    EXPECT_EQ(syslog_state.opened, 0);
    EXPECT_FALSE(logfile_open());
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(syslog_state.net_tried, 0);
    EXPECT_EQ(syslog_state.ident, ident);
    EXPECT_EQ(syslog_state.options, LOG_PID | LOG_CONS);
    EXPECT_EQ(syslog_state.facility, LOG_LOCAL2);
    ASSERT_NE(syslog_logfile_name(), nullptr);
    EXPECT_EQ(std::string(syslog_logfile_name()), logfile().string());
    EXPECT_FALSE(std::filesystem::exists(logfile()));
}

// Calls openlog again and again without closelog between, so each call shows which settings it
// replaces and which it leaves from the call before.
TEST_F(OpenlogTest, SettingsAreKeptOrReplacedAsGiven) {
    static const char ident[] = "first";
    ASSERT_EQ(openlog(ident, LOG_PID, LOG_LOCAL2), 0);
    const char *path = syslog_logfile_name();

    // None of these is a plain multiple of 8 from 8 to 1016: 3 is a level alone, 0x400 is 1024 and
    // so too high, and LOG_LOCAL2 | LOG_INFO is 144 + 6 = 150. The facility set before must
    // outlast them all.
    const int kept_facilities[] = {0, 3, 0x400, LOG_LOCAL2 | LOG_INFO};
    for (int facility : kept_facilities) {
        EXPECT_EQ(openlog(nullptr, 0, facility), 0);
        EXPECT_EQ(syslog_state.ident, ident) << facility;
        // Options have no value that means "keep": 0 clears the LOG_PID given above, while the
        // null ident and the unusable facility leave theirs alone.
        EXPECT_EQ(syslog_state.options, 0) << facility;
        EXPECT_EQ(syslog_state.facility, LOG_LOCAL2) << facility;
    }
    EXPECT_EQ(openlog(nullptr, LOG_CONS, LOG_DAEMON), 0);
    EXPECT_EQ(syslog_state.facility, LOG_DAEMON);
    // 1016 is 127 * 8, the highest facility taken; it needs no name of its own.
    EXPECT_EQ(openlog(nullptr, 0, 1016), 0);
    EXPECT_EQ(syslog_state.facility, 1016);
    // The path is computed once and reused until closelog.
    EXPECT_EQ(syslog_logfile_name(), path);
    // All eight levels pass: openlog does not touch the mask.
    EXPECT_EQ(syslog_state.mask, 0xFF);
}

TEST_F(OpenlogTest, DefaultLogfileNames) {
    // Where executables carry an extension it gives way to ".log"; where
    // they carry none, ".log" is added to the whole path.
    const struct {
        // The two expected names are for executables_carry_extensions at 1 and at 0. At 1 the last
        // extension alone is replaced, so prog.exe.bak gives prog.exe.log, and a path without one,
        // or with one as short as ".ex", gives $unknown.log.
        const char *module, *with_extensions, *without_extensions;
    } rows[] = {
        {"D:\\app\\prog.exe", "D:\\app\\prog.log", "D:\\app\\prog.exe.log"},
        {"/opt/app/prog.exe", "/opt/app/prog.log", "/opt/app/prog.exe.log"},
        {"prog.exe.bak", "prog.exe.log", "prog.exe.bak.log"},
        {"/opt/prog.longextension", "/opt/prog.log", "/opt/prog.longextension.log"},
        {"prog.ex", "$unknown.log", "prog.ex.log"},
        {"/usr/bin/prog", "$unknown.log", "/usr/bin/prog.log"},
        {"build/demo", "$unknown.log", "build/demo.log"},
        // A dot in a directory is no extension of the file's.
        {"D:\\tools.d\\prog", "$unknown.log", "D:\\tools.d\\prog.log"},
        {"/home/u/.local/bin/prog", "$unknown.log", "/home/u/.local/bin/prog.log"},
        {"/home/u/.local/bin/prog.exe", "/home/u/.local/bin/prog.log",
         "/home/u/.local/bin/prog.exe.log"},
        {"", "$unknown.log", "$unknown.log"},
    };
    // Each pass ends with a module_path that fails, so the fixture's function is kept here and put
    // back at the start of the next pass.
    const auto scripted_module_path = minisyslog_platform.module_path;
    for (int carry : {1, 0}) {
        minisyslog_platform.executables_carry_extensions = carry;
        minisyslog_platform.module_path = scripted_module_path;
        for (const auto &row : rows) {
            set_module_path(row.module);
            char *name = syslog_default_logfile();
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, carry ? row.with_extensions : row.without_extensions) << row.module;
            // The name is allocated for the caller, who has to free it.
            std::free(name);
        }
        // A result of 0 means that the path could not be found out. The name is then $unknown.log
        // under both settings, as for an empty path.
        minisyslog_platform.module_path = [](char *, int) { return 0; };
        char *name = syslog_default_logfile();
        EXPECT_STREQ(name, "$unknown.log");
        std::free(name);
    }
}

TEST_F(OpenlogTest, ModulePathIsAskedIntoA260CharacterBuffer) {
    // Static so that the lambda can write to it without a capture; a lambda with a capture would
    // not convert to the plain function pointer in the platform table.
    static int asked_size = 0;
    minisyslog_platform.executables_carry_extensions = 1;
    minisyslog_platform.module_path = [](char *buf, int size) {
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
    EXPECT_TRUE(logfile_open());
    EXPECT_EQ(syslog_state.net_tried, 0);
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    closelog();
    // An opening starts with an empty line in the file. The announcements are missing here because
    // they are made only when there is a destination. The file is read after closelog, since the
    // stream may hold its text back until then.
    EXPECT_EQ(logfile_text(), "\n");
    EXPECT_TRUE(receiver_.receive_all(100).empty());
}

TEST_F(OpenlogTest, UnopenableFileIsReportedAndTheNetworkStillOpens) {
    // The directory "missing" is never created, so opening the log file in it fails with ENOENT.
    set_module_path(executable(temp_.path() / "missing" / "prog"));
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), -1);
    const std::string path = (temp_.path() / "missing" / "prog.log").string();
    EXPECT_EQ(std::string(syslog_last_error()),
              "Failed to append to `" + path + "': " + std::strerror(ENOENT));
    EXPECT_FALSE(logfile_open());
    // The log counts as opened although its file failed, and stays so until closelog.
    EXPECT_EQ(syslog_state.opened, 1);

    // With a daemon the result is the second announcement's, which the
    // daemon took, and the text still tells of the file.
    closelog();
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    EXPECT_FALSE(logfile_open());
    EXPECT_NE(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(std::string(syslog_last_error()),
              "Failed to append to `" + path + "': " + std::strerror(ENOENT));
    EXPECT_EQ(receiver_.receive_some(2).size(), 2u);
}

TEST_F(OpenlogTest, RefusedOpeningGivesTheSystemsReason) {
    // A refusal that root, who runs the tests, never meets for real.
    minisyslog_platform.open_append = [](const char *) {
        // errno is set as a failed open would set it, because the reported text ends with the
        // system's words for it.
        errno = EACCES;
        return PLATFORM_INVALID_FILE;
    };
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), -1);
    EXPECT_FALSE(logfile_open());
    EXPECT_EQ(std::string(syslog_last_error()),
              "Failed to append to `" + logfile().string() + "': " + std::strerror(EACCES));
}

TEST_F(OpenlogTest, DefaultHostIsAnnouncedToFileAndDaemon) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    // LOG_LOCAL2 is 18 * 8 = 144 and the announcements are LOG_INFO, 6, which makes the <150>
    // expected below.
    EXPECT_EQ(openlog("prog", LOG_NDELAY | LOG_PID, LOG_LOCAL2), 0);
    EXPECT_STREQ(syslog_state.loghost, "127.0.0.1");
    // The destination is held in network byte order; 0x7f000001 is 127.0.0.1.
    EXPECT_EQ(syslog_state.dest_addr, platform_htonl(0x7f000001));
    EXPECT_STREQ(syslog_last_error(), "");
    closelog();

    const std::string head = "prog" + pid_text() + ": ";
    const std::string started = "syslog client at " + address_text(syslog_state.local_addr) + " started.\n";
    const std::string logging = "Logging to host 127.0.0.1 (127.0.0.1)\n";
    // The file's lines carry a time stamp, masked here as '@', which the datagrams lack; otherwise
    // the two texts are the same.
    EXPECT_EQ(mask_stamps(logfile_text()), "\n<150>@ " + head + started + "<150>@ " + head + logging);
    EXPECT_EQ(receiver_.receive_some(2),
              (std::vector<std::string>{"<150>" + head + started, "<150>" + head + logging}));
}

// Here the network's start fails after the file was opened, so the file holds its opening line and
// no announcement. The made-up error 77777 is 0x12FD1, which the text shows as eight hexadecimal
// digits.
TEST_F(OpenlogTest, DestinationFailureEndsTheOpeningWithItsText) {
    minisyslog_platform.socket_startup = [] { return 0; };
    minisyslog_platform.last_socket_error = [] { return 77777; };
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), -1);
    EXPECT_STREQ(syslog_last_error(), "Winsock init failed; Unknown error 0x00012FD1");
    EXPECT_EQ(syslog_state.opened, 1);
    EXPECT_TRUE(logfile_open());
    closelog();
    EXPECT_EQ(logfile_text(), "\n");
}

// The failed send closes the socket and puts an error line in the file. The second announcement
// then goes to the file alone, which is why one failed send is counted and openlog still returns 0
// with no error text. With facility 0 the messages are LOG_USER, 8: 8 + 6 gives "< 14>" and the
// error line's 8 + 3 gives "< 11>", padded to three places.
TEST_F(OpenlogTest, FailedFirstAnnouncementClosesTheSocketAndIsReported) {
    fail_sends_with(77777);
    EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    EXPECT_STREQ(syslog_last_error(), "");
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(failed_sends(), 1);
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
    // The second opening appends to the same file, and its own empty line parts the two runs.
    EXPECT_EQ(mask_stamps(logfile_text()), "\n< 14>@ prog: first run\n\n< 14>@ prog: second run\n");
}

TEST_F(OpenlogTest, ClosingForgetsTheHostAndThePath) {
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    ASSERT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    closelog();
    EXPECT_EQ(syslog_state.loghost, nullptr);
    // The new module path shows that the name is worked out afresh after closelog; a name kept
    // from the first opening would still end in prog.log.
    set_module_path(executable(temp_.path() / "other"));
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    ASSERT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    EXPECT_STREQ(syslog_state.loghost, "127.0.0.1");
    EXPECT_EQ(std::string(syslog_logfile_name()), (temp_.path() / "other.log").string());
}

// Where the log goes for each choice of path, with and without a daemon:
// the opening's result and text, the file, the first message's result and
// what the daemon received.
TEST_F(OpenlogTest, LogfilePathCases) {
    ASSERT_TRUE(receiver_.ok()) << receiver_.error();
    const std::string dir = temp_.path().string();
    // The tests run as root, whom a directory's mode does not stop: the
    // directory that cannot be written does not exist.
    const std::string unwritable = (temp_.path() / "missing" / "x.log").string();
    const std::string unwritable_text =
        "Failed to append to `" + unwritable + "': " + std::strerror(ENOENT);
    const struct {
        // Also selects the set-up: a name that starts with "Linux" gets the build directory and
        // executables without extensions.
        const char *name;
        bool set;              // syslog_set_logfile is called with path
        std::string path;      // its argument ("" too); unused when !set
        bool daemon;
        std::string in_use;    // syslog_logfile_name() after the opening
        int opening;
        std::string error;     // after the opening
        // 0 when the file or the daemon took the message, -1 when there was neither.
        int message;           // the result of one message after it
        // Two announcements and the message make 3; without a daemon nothing is sent.
        std::size_t datagrams; // the announcements and the message
    } rows[] = {
        {"Linux default in a build directory", false, "", false, dir + "/build/demo.log", 0, "", 0, 0},
        {"set path", true, dir + "/chosen.log", false, dir + "/chosen.log", 0, "", 0, 0},
        {"set path, daemon", true, dir + "/chosen.log", true, dir + "/chosen.log", 0, "", 0, 3},
        {"no log file", true, "", false, "", 0, "", -1, 0},
        {"no log file, daemon", true, "", true, "", 0, "", 0, 3},
        {"null: the default name", false, "", false, logfile().string(), 0, "", 0, 0},
        {"unwritable", true, unwritable, false, unwritable, -1, unwritable_text, -1, 0},
        {"unwritable, daemon", true, unwritable, true, unwritable, 0, unwritable_text, 0, 3},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Forgets the host that the row before may have set, which a daemon row relies on.
        closelog();
        // Two rows share chosen.log, and a file left by the first would hide a failure to create
        // it in the second.
        std::filesystem::remove(row.in_use);
        const bool linux_default = std::string(row.name).rfind("Linux", 0) == 0;
        if (linux_default) {
            std::filesystem::create_directory(temp_.path() / "build");
            minisyslog_platform.executables_carry_extensions = 0;
            set_module_path(dir + "/build/demo");
        }
        if (row.set) {
            const char *copy = syslog_set_logfile(row.path.c_str());
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy, row.path);
            // The setting is a copy, so the caller's string may go away after the call.
            EXPECT_NE(copy, row.path.c_str());
        } else {
            // The row before set a path; null goes back to the default.
            syslog_set_logfile("elsewhere.log");
            // Null is the answer here because no path is set any more, not because the call
            // failed.
            EXPECT_EQ(syslog_set_logfile(nullptr), nullptr);
        }
        if (!row.daemon) {
            ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
        }

        EXPECT_EQ(openlog("prog", LOG_NDELAY, 0), row.opening);
        EXPECT_EQ(std::string(syslog_last_error()), row.error);
        ASSERT_NE(syslog_logfile_name(), nullptr);
        EXPECT_EQ(std::string(syslog_logfile_name()), row.in_use);
        EXPECT_EQ(syslog(LOG_NOTICE, "a message"), row.message);
        closelog();

        // The error text is checked as well as the result, because with a daemon an opening
        // returns 0 even when its file could not be opened.
        const bool file_made = !row.in_use.empty() && row.opening == 0 && row.error.empty();
        EXPECT_EQ(std::filesystem::exists(row.in_use), file_made);
        if (file_made) {
            // The lines before it differ by row: the opening's empty line, and with a daemon the
            // two announcements too. LOG_USER and LOG_NOTICE make 8 + 5 = 13.
            EXPECT_EQ(last_line(mask_stamps(read_file(row.in_use))), "< 13>@ prog: a message\n");
        }
        const std::vector<std::string> received = receiver_.receive_some(row.datagrams, 1000);
        ASSERT_EQ(received.size(), row.datagrams);
        // Keeps back() from an empty vector; the message comes last, after the announcements.
        if (row.datagrams) {
            EXPECT_EQ(received.back(), "<13>prog: a message\n");
        }
        // Puts back the platform's own setting and the fixture's program path, on which the later
        // row for the default name depends.
        if (linux_default) {
            minisyslog_platform.executables_carry_extensions = minisyslog_platform_native.executables_carry_extensions;
            set_module_path(executable(temp_.path() / "prog"));
        }
    }
}

TEST_F(OpenlogTest, ASetPathIsUsedFromTheNextOpeningOn) {
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    ASSERT_EQ(openlog("prog", LOG_NDELAY, 0), 0);
    const std::string later = (temp_.path() / "later.log").string();
    // Setting a path while the log is open neither moves the open file nor changes the name
    // reported for it.
    ASSERT_NE(syslog_set_logfile(later.c_str()), nullptr);
    // The file open stays until the next opening.
    EXPECT_EQ(std::string(syslog_logfile_name()), logfile().string());
    ASSERT_EQ(syslog(LOG_INFO, "still the default"), 0);
    closelog();
    EXPECT_EQ(mask_stamps(logfile_text()), "\n< 14>@ prog: still the default\n");

    // closelog keeps the setting; the first message opens the log with it.
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
    // No openlog comes before this message, which opens the log itself.
    ASSERT_EQ(syslog(LOG_INFO, "in the set file"), 0);
    EXPECT_EQ(std::string(syslog_logfile_name()), later);
    closelog();
    // The ident "prog" from the first opening has outlasted closelog as well.
    EXPECT_EQ(mask_stamps(read_file(later)), "\n< 14>@ prog: in the set file\n");
    EXPECT_EQ(mask_stamps(logfile_text()), "\n< 14>@ prog: still the default\n");
}

// Counts the registrations instead of making them.
int exit_registrations = 0;
// Returns 0 as atexit does on success, so the client takes its handler as registered.
int counting_at_exit(void (*)(void)) {
    ++exit_registrations;
    return 0;
}

TEST_F(OpenlogTest, HundredThousandOpeningsRegisterOneExitHandler) {
    // The counter is a global, as the function in the platform table has no other way to pass its
    // count on.
    exit_registrations = 0;
    minisyslog_platform.at_exit = counting_at_exit;
    for (int cycle = 0; cycle < 100000; ++cycle) {
        // Needed in every cycle, since closelog forgets the host and the next opening would
        // otherwise go to the default one.
        ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);  // the file alone
        ASSERT_EQ(openlog("prog", LOG_NDELAY, 0), 0) << "cycle " << cycle;
        closelog();
    }
    // The registration must be remembered across closelog: atexit promises room for no more than
    // 32 handlers, which one per cycle would soon use up.
    EXPECT_EQ(exit_registrations, 1);
}

}  // namespace
