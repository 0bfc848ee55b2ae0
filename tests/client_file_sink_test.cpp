// The log file: whole lines in one write for many, the one-second bound
// (driven by the fixture's clock), the flush level, reopening after a
// rotation, and real processes that crash, append at once, or copy and
// truncate the file while it is logged to.
//
// The platform's clock may lag by PLATFORM_CLOCK_LAG_MS: a second by it is
// a second less that, or more, by the true time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/client_fixture.h"

namespace {

class FileSinkTest : public ClientTest {
protected:
    // The file alone, opened now under the ident "prog".
    void open_file_only() {
        ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);
        ASSERT_EQ(openlog("prog", LOG_NDELAY, 0), 0) << syslog_last_error();
    }
};

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back("cut: " + text.substr(start));
    return lines;
}

TEST_F(FileSinkTest, ALineWaitsAtMostASecond) {
    open_file_only();
    ASSERT_EQ(syslog(LOG_INFO, "first"), 0);
    // Within the flusher's part of the second too.
    set_clock(CLOCK_START_MS + 800);
    ASSERT_EQ(syslog(LOG_INFO, "same second"), 0);
    minisyslog_platform.sleep_ms(300);
    EXPECT_EQ(logfile_text(), "") << "buffered within the second";

    // A second later the next message, or the flusher before it, writes
    // them; the clock's next second writes that message too.
    set_clock(CLOCK_START_MS + 1000);
    ASSERT_EQ(syslog(LOG_INFO, "a second later"), 0);
    const std::string first_two = "\n< 14>@ prog: first\n< 14>@ prog: same second\n";
    EXPECT_EQ(mask_stamps(logfile_text()).rfind(first_two, 0), 0u) << logfile_text();
    set_clock(CLOCK_START_MS + 2000);
    const std::string all_three = first_two + "< 14>@ prog: a second later\n";
    for (int round = 0; round < 200 && mask_stamps(logfile_text()) != all_three; ++round)
        minisyslog_platform.sleep_ms(10);
    EXPECT_EQ(mask_stamps(logfile_text()), all_three);

    // The bound counts from the oldest line waiting; once it is over, the
    // flusher writes the line with no further call.
    ASSERT_EQ(syslog(LOG_INFO, "waits"), 0);
    minisyslog_platform.sleep_ms(300);
    EXPECT_EQ(mask_stamps(logfile_text()), all_three) << "written before its second was over";
    set_clock(CLOCK_START_MS + 2000 + 1000000);
    const std::string all_four = all_three + "< 14>@ prog: waits\n";
    for (int round = 0; round < 200 && mask_stamps(logfile_text()) != all_four; ++round)
        minisyslog_platform.sleep_ms(10);
    EXPECT_EQ(mask_stamps(logfile_text()), all_four);
}

TEST_F(FileSinkTest, AMessageAtTheFlushLevelIsWrittenWithEverythingBeforeIt) {
    EXPECT_EQ(syslog_set_flush_level(LOG_ERR), -1);
    EXPECT_EQ(syslog_set_flush_level(LOG_ERR), LOG_ERR);
    open_file_only();
    const struct {
        int level;
        bool written;
    } rows[] = {{LOG_DEBUG, false}, {LOG_INFO, false}, {LOG_WARNING, false}, {LOG_ERR, true},
                {LOG_NOTICE, false}, {LOG_CRIT, true},  {LOG_EMERG, true}};
    std::string expected = "\n";
    for (const auto &row : rows) {
        ASSERT_EQ(syslog(row.level, "level %d", row.level), 0);
        char line[64];
        std::snprintf(line, sizeof line, "<%3d>@ prog: level %d\n", LOG_USER | row.level, row.level);
        expected += line;
        EXPECT_EQ(mask_stamps(logfile_text()) == expected, row.written) << row.level;
    }
    // -1: never.
    EXPECT_EQ(syslog_set_flush_level(-1), LOG_ERR);
    ASSERT_EQ(syslog(LOG_EMERG, "not at once"), 0);
    EXPECT_EQ(mask_stamps(logfile_text()), expected);
    closelog();
    EXPECT_EQ(mask_stamps(logfile_text()), expected + "<  8>@ prog: not at once\n");
}

// How many times the path was looked at.
int path_checks = 0;
int counting_path_identity(const char *path, platform_file_identity *identity) {
    ++path_checks;
    return minisyslog_platform_native.path_identity(path, identity);
}

TEST_F(FileSinkTest, RotationByRenameOrDeletionReopensThePathASecondLater) {
    enum class rotation { rename, remove };
    for (const rotation how : {rotation::rename, rotation::remove}) {
        SCOPED_TRACE(how == rotation::rename ? "rename" : "remove");
        const std::filesystem::path rotated = temp_.path() / "prog.log.1";
        std::filesystem::remove(rotated);
        set_clock(CLOCK_START_MS);
        open_file_only();
        path_checks = 0;
        minisyslog_platform.path_identity = counting_path_identity;
        ASSERT_EQ(syslog(LOG_INFO, "before 1"), 0);
        ASSERT_EQ(syslog(LOG_INFO, "before 2"), 0);
        if (how == rotation::rename)
            std::filesystem::rename(logfile(), rotated);
        else
            std::filesystem::remove(logfile());
        // Wine keeps a removed file at its path while it is open (the
        // deletion waits for the last handle), so the path still names it.
        if (how == rotation::remove && std::filesystem::exists(logfile()))
            GTEST_SKIP() << "this system keeps a removed file at its path while it is open: "
                            "the deletion is not seen (the rename was)";
        ASSERT_EQ(syslog(LOG_INFO, "in the same second"), 0);
        EXPECT_FALSE(std::filesystem::exists(logfile()));
        EXPECT_EQ(path_checks, 0);

        // A second by the true time, however much the clock lags, but not
        // yet one by the true time when the clock is exact.
        set_clock(CLOCK_START_MS + 1000 + PLATFORM_CLOCK_LAG_MS - 1);
        ASSERT_EQ(syslog(LOG_INFO, "in the same second"), 0);
        EXPECT_EQ(path_checks, 0);
        set_clock(CLOCK_START_MS + 1000 + PLATFORM_CLOCK_LAG_MS);
        ASSERT_EQ(syslog(LOG_INFO, "a second later"), 0);
        ASSERT_EQ(syslog(LOG_INFO, "the same second again"), 0);
        EXPECT_EQ(path_checks, 1) << "one look at the path per second";
        if (how == rotation::rename) {
            EXPECT_EQ(mask_stamps(read_file(rotated)),
                      "\n< 14>@ prog: before 1\n< 14>@ prog: before 2\n"
                      "< 14>@ prog: in the same second\n< 14>@ prog: in the same second\n");
        }
        closelog();
        EXPECT_EQ(mask_stamps(logfile_text()),
                  "\n< 14>@ prog: a second later\n< 14>@ prog: the same second again\n");
        std::filesystem::remove(logfile());
        minisyslog_platform.path_identity = minisyslog_platform_native.path_identity;
    }
}

#ifdef FILE_SINK_CHILD_PATH
const char CHILD[] = FILE_SINK_CHILD_PATH;

// How many of the lines, the opening's empty line first, a buffer of
// FILE_SINK_BUFFER_SIZE bytes hands to the file when it is written out only
// as the next line no longer fits (the one-second bound never passes).
std::size_t lines_in_full_buffers(const std::vector<std::size_t> &lengths) {
    std::size_t written = 0, waiting = 0, bytes = 0;
    for (std::size_t length : lengths) {
        if (length > static_cast<std::size_t>(FILE_SINK_BUFFER_SIZE) - bytes) {
            written += waiting;
            waiting = 0;
            bytes = 0;
        }
        ++waiting;
        bytes += length;
    }
    return written;
}

// The bytes of each line the crash child logs, newlines and stamps included.
std::vector<std::size_t> crash_lines(const std::string &info_tail) {
    std::vector<std::size_t> lengths{1};
    const std::size_t header = std::strlen("< 14>") + STAMP_LENGTH + std::strlen(" crash: ");
    for (int i = 0; i < 1000; ++i)
        lengths.push_back(header + std::strlen("info 0000") + info_tail.size() + 1);
    lengths.push_back(header + std::strlen("the error before the crash") + 1);
    return lengths;
}

TEST_F(FileSinkTest, ACrashLeavesWholeLinesAndEverythingUpToTheFlushLevel) {
    const std::string info_tail = " of a run that ends in a crash";
    const std::vector<std::size_t> crash_line_lengths = crash_lines(info_tail);
    const struct {
        int flush_level;
        bool everything_up_to_the_error;
    } rows[] = {{LOG_ERR, true}, {-1, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE("flush level " + std::to_string(row.flush_level));
        const std::filesystem::path path = temp_.path() / "crash.log";
        std::filesystem::remove(path);
        const ProcessResult run =
            run_process({CHILD, "crash", path.string(), std::to_string(row.flush_level)},
                        temp_.path().string());
        ASSERT_TRUE(run.started);
        EXPECT_NE(run.exit_status, 0) << "the child aborts";
        const std::string text = read_file(path);
        ASSERT_TRUE(text.empty() || text.back() == '\n') << "the file ends in a cut line";

        const std::vector<std::string> lines = lines_of(text);
        std::size_t at = 0;
        if (!lines.empty()) {
            EXPECT_EQ(lines[at++], "") << "the opening's line";
        }
        for (int i = 0; i < 1000 && at < lines.size(); ++i, ++at) {
            char expected[96];
            std::snprintf(expected, sizeof expected, "< 14>@ crash: info %04d%s", i, info_tail.c_str());
            ASSERT_EQ(mask_stamps(lines[at]), expected);
        }
        if (row.everything_up_to_the_error) {
            ASSERT_EQ(lines.size(), 1002u);
            EXPECT_EQ(mask_stamps(lines[1001]), "< 11>@ crash: the error before the crash");
        } else {
            // The lines of every buffer that filled up reached the file, and
            // those of the last one were lost with the process.
            EXPECT_EQ(lines.size(), lines_in_full_buffers(crash_line_lengths));
        }
    }
}

TEST_F(FileSinkTest, CopytruncateByAnotherProcessWhileLoggingLeavesWholeLinesOnBothSides) {
    if (running_under_wine())
        GTEST_SKIP() << "Wine makes an append two steps, the file's end and then the write: a "
                        "truncation between them leaves a hole of NULs before the line (Windows "
                        "appends in one)";
    open_file_only();
    const auto expected_line = [](int n) {
        char line[64];
        std::snprintf(line, sizeof line, "< 14>@ prog: line %06d %s", n,
                      n % 3 ? "short" : "a somewhat longer text");
        return std::string(line);
    };
    int logged = 0;
    const auto log_next = [&logged] {
        syslog(LOG_INFO, "line %06d %s", logged, logged % 3 ? "short" : "a somewhat longer text");
        ++logged;
    };
    // The rotating process copies and truncates the file with no lock of
    // ours, a millisecond apart, while this thread logs.
    constexpr int rounds = 100;
    const std::filesystem::path first_copy = logfile().string() + ".copy.00000";
    std::atomic<bool> rotated{false};
    ProcessResult rotation;
    log_next();
    flush_logfile();
    std::thread rotator([&] {
        rotation = run_process({CHILD, "copytruncate", logfile().string(), std::to_string(rounds)},
                               temp_.path().string());
        rotated = true;
    });
    // Logging starts with the rotations, so that they fall all along it.
    while (!rotated && !std::filesystem::exists(first_copy))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (!rotated) {
        for (int i = 0; i < 100; ++i)
            log_next();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    rotator.join();
    closelog();
    ASSERT_TRUE(rotation.started);
    ASSERT_EQ(rotation.exit_status, 0) << rotation.err;

    std::vector<std::string> pieces;
    for (int round = 0; round < rounds; ++round) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".copy.%05d", round);
        const std::filesystem::path copy = logfile().string() + suffix;
        if (std::filesystem::exists(copy))
            pieces.push_back(read_file(copy));
    }
    const std::string rest = logfile_text();
    ASSERT_FALSE(rest.empty()) << "the lines after the last rotation";
    EXPECT_EQ(rest.back(), '\n');
    pieces.push_back(rest);

    // Every piece starts with a whole line, as each write after a truncation
    // goes to the file's new end, not to a hole of NULs at the old one. A
    // copy may end inside a write it raced; lines between a copy and its
    // truncation are lost, as with any copytruncate. Never one out of order.
    int next = 0, pieces_with_lines = 0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const std::string &piece = pieces[p];
        ASSERT_EQ(piece.find('\0'), std::string::npos) << "piece " << p << " holds NULs";
        std::vector<std::string> lines = lines_of(piece);
        if (!lines.empty() && lines.back().rfind("cut: ", 0) == 0)
            lines.pop_back();
        pieces_with_lines += !lines.empty();
        for (std::size_t l = 0; l < lines.size(); ++l) {
            if (p == 0 && l == 0 && lines[l].empty())
                continue;  // the opening's
            const std::string masked = mask_stamps(lines[l]);
            const int n = masked.size() > 24 ? std::atoi(masked.c_str() + 18) : -1;
            ASSERT_GE(n, next) << "piece " << p << ", line " << l << ": " << lines[l];
            ASSERT_EQ(masked, expected_line(n)) << "piece " << p << ", line " << l;
            next = n + 1;
        }
    }
    EXPECT_EQ(next, logged) << "the last line logged ends the file";
    EXPECT_GE(pieces_with_lines, 10) << "rotations among the logging";
}

TEST_F(FileSinkTest, TwoProcessesAppendingToOneFileLeaveEveryLineWhole) {
    constexpr int count = 10000;
    const std::filesystem::path path = temp_.path() / "shared.log";
    ProcessResult runs[2];
    std::thread children[2];
    const char *const tags[2] = {"alpha", "beta"};
    for (int c = 0; c < 2; ++c)
        children[c] = std::thread([&, c] {
            runs[c] = run_process({CHILD, "append", path.string(), tags[c], std::to_string(count)},
                                  temp_.path().string());
        });
    for (std::thread &child : children)
        child.join();
    for (const ProcessResult &run : runs) {
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exit_status, 0) << run.err;
    }

    const std::string text = read_file(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::map<std::string, int> next = {{"alpha", 0}, {"beta", 0}};
    int openings = 0;
    for (const std::string &line : lines_of(text)) {
        if (line.empty()) {
            ++openings;
            continue;
        }
        // "< 14>" stamp " TAG: TAG nnnnn appended by one of two processes"
        const std::string masked = mask_stamps(line);
        const std::size_t tag_end = masked.find(':');
        ASSERT_NE(tag_end, std::string::npos) << line;
        const std::string tag = masked.substr(7, tag_end - 7);
        ASSERT_EQ(next.count(tag), 1u) << line;
        char expected[96];
        std::snprintf(expected, sizeof expected, "< 14>@ %s: %s %05d appended by one of two processes",
                      tag.c_str(), tag.c_str(), next[tag]);
        ASSERT_EQ(masked, expected);
        ++next[tag];
    }
    EXPECT_EQ(openings, 2);
    EXPECT_EQ(next["alpha"], count);
    EXPECT_EQ(next["beta"], count);
}
#endif

}  // namespace
