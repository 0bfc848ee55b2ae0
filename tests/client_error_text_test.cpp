// Every call that returns -1 leaves a text that names the cause, the reason
// whole even where a long name had to be cut.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/client_fixture.h"

namespace {

// Runs a table of calls that must each return -1 and checks the text syslog_last_error() gives
// straight after. The two rows with a long path check both ends of the text, so a cut can fall
// only in the path between them. The other rows check the start, and their empty end matches any
// text. closelog() runs before each call, and the rows that log choose their file and host
// themselves.
class ErrorTextTest : public ClientTest {};

// The length is compared first: for a text shorter than the end the subtraction would wrap round
// and compare() would throw.
bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(ErrorTextTest, EveryRefusalNamesItsCause) {
    const std::string long_path = "/" + std::string(200, 's');
    std::filesystem::path deep = temp_.path();
    // Longer than a text's room, and within the shortest system's path
    // limit (260 on Win32).
    for (int level = 0; level < 3; ++level)
        deep /= std::string(60, 'd');
    // Three levels of 60 characters, their separators and "/x.log" add 189 characters to the
    // temporary path. The directories are never created, which is what makes the append fail.
    const std::string missing_dir = (deep / "x.log").string();
    const struct {
        const char *name;
        std::function<int()> call;
        std::string starts, ends;
    } rows[] = {
        {"null format", [] { return syslog(LOG_INFO, nullptr); }, "No format: nothing logged", ""},
        {"no file and no daemon",
         [] {
             syslog_set_logfile("");
             syslog_set_loghost("0.0.0.0");
             // What openlog() returns is ignored in these rows; the -1 and the text checked are
             // those of the syslog() call after it.
             openlog("prog", LOG_NDELAY, 0);
             return syslog(LOG_INFO, "lost");
         },
         "Nothing logged: no log file is open and no destination took the message", ""},
        {"no file and TCP refused",
         [] {
             // Nothing listens on the discard port of loopback.
             syslog_set_logfile("");
             syslog_set_loghost("tcp://127.0.0.1:9");
             openlog("prog", LOG_NDELAY, 0);
             return syslog(LOG_INFO, "lost");
         },
         "Not connected to the log host: message not sent", ""},
        {"a log file in a missing directory of a long name",
         [&missing_dir] {
             syslog_set_logfile(missing_dir.c_str());
             syslog_set_loghost("0.0.0.0");
             openlog("prog", LOG_NDELAY, 0);
             return syslog(LOG_INFO, "lost");
         },
         "Failed to append to `", "': No such file or directory"},
        {"a socket path too long",
         [&long_path] { return syslog_set_loghost(long_path.c_str()) ? 0 : -1; }, "Bad log host `",
         "': the socket path is longer than 107 characters"},
        {"an unknown format", [] { return syslog_set_format(99); }, "Unknown message format 99", ""},
        {"an unknown delivery", [] { return syslog_set_delivery(7); }, "Unknown delivery 7", ""},
        {"an unknown queue policy", [] { return syslog_set_queue_policy(9); }, "Unknown queue policy 9", ""},
        {"a queue too small", [] { return syslog_set_queue(0, 0); }, "Queue too small", ""},
        {"no stats record", [] { return syslog_get_stats(nullptr); }, "No record for the stats", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        closelog();
        EXPECT_EQ(row.call(), -1);
        const std::string text = syslog_last_error();
        // rfind() from position 0 can match nowhere but at the start, so this is a prefix test.
        EXPECT_EQ(text.rfind(row.starts, 0), 0u) << text;
        EXPECT_TRUE(ends_with(text, row.ends)) << text;
        EXPECT_LT(text.size(), 256u);
        EXPECT_NE(text.back(), '\n');
    }
    closelog();
}

}  // namespace
