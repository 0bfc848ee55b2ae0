// A fixture for the client's tests: every test starts from the record's
// initial values, with the log file in a temporary directory of its own and
// the daemon's port pointed at a receiver on 127.0.0.1, and ends with
// everything closed and the platform table restored.
#ifndef MINISYSLOG_TEST_CLIENT_FIXTURE_H
#define MINISYSLOG_TEST_CLIENT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/file_sink.h"
#include "client/transport.h"
#include "minisyslog/syslog.h"
#include "support/os_support.h"
#include "support/platform_override.h"

// A directory of its own under the system's temporary directory, removed
// with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path &path);

// The lines of a text, without their newlines.
std::vector<std::string> split_lines(const std::string &text);

// A text as the log file's line shows it: each control character as '#'
// and three octal digits.
std::string visible(const std::string &text);

// The last line of a text that ends with a newline, the newline included.
std::string last_line(const std::string &text);

// The machine's name up to its first dot, as the datagram headers carry it.
std::string host_field();

constexpr std::size_t STAMP_LENGTH = 19;

// True when a local time stamp ("2024-05-06 07:08:09") starts at text[at].
bool is_stamp_at(const std::string &text, std::size_t at);

// Replaces each local time stamp ("2024-05-06 07:08:09") in text with "@",
// so that whole lines can be compared.
std::string mask_stamps(const std::string &text);

// How the scripted ARP request answers.
enum class ArpAnswer { answers, silent, no_facility };

class ClientTest : public ::testing::Test {
protected:
    ClientTest();
    ~ClientTest() override;

    // The executable path that the client sees; the log file name follows it.
    static void set_module_path(const std::string &path);
    // The path of an executable named stem on this platform ("prog.exe" or
    // "prog"), whose log file is stem with ".log".
    static std::string executable(const std::filesystem::path &stem);
    // Points the daemon's port (network order) at another place.
    static void set_service_port(std::uint16_t port);
    static void set_arp_answer(ArpAnswer answer);
    // The clock of the log file's one-second bound and path checks
    // (minisyslog_platform.clock_ms): it stands at CLOCK_START_MS unless a test moves it.
    static constexpr std::int64_t CLOCK_START_MS = 1000000;
    static void set_clock(std::int64_t ms);
    static bool logfile_open() { return syslog_file_sink_is_open(); }
    // Writes out what the log file's buffer holds.
    static void flush_logfile();
    // Every send, to an address or on a connected socket, fails from now on
    // with `code` as the socket error; failed_sends() counts them.
    static void fail_sends_with(int code);
    static int failed_sends();
    // The real sends and socket error again.
    static void restore_sends();
    // Addresses the ARP request was asked for since the test began.
    static const std::vector<std::uint32_t> &arp_requests();

    std::filesystem::path logfile() const { return temp_.path() / "prog.log"; }
    std::string logfile_text() const { return read_file(logfile()); }
    // The log file's text, with what its buffer held written out first.
    std::string flushed_logfile_text() const {
        flush_logfile();
        return logfile_text();
    }

    PlatformOverride platform_override_;
    TempDir temp_;
    LoopbackReceiver receiver_;
};

#endif
