// No hang and no silent loss, in processes of their own: openings and
// closings racing first messages, a signal handler that logs, a full disk.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "minisyslog/syslog.h"
#include "support/client_fixture.h"
#include "support/posix_net.h"

namespace {

// Runs body in a child process; the child's exit code, or -1 when it was
// still running at the deadline (it is killed then).
template <typename Body>
int run_child(Body body, int deadline_ms) {
    const pid_t child = fork();
    if (child == 0) {
        int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    const long start = monotonic_ms();
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (monotonic_ms() - start > deadline_ms) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        usleep(2000);
    }
}

std::string text_of(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr char PADDING[] = " padding the line to a hundred bytes or so ..........";

// The numbers after `marker` on the file's lines; false when a line is not
// one of the test's (split, glued or cut).
bool read_numbers(const std::string &text, const char *marker, std::vector<int> *numbers,
                  std::string *bad) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            *bad = "unterminated: " + text.substr(at);
            return false;
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;  // an opening's
        const std::size_t found = line.find(marker);
        int number = -1, digits_end = 0;
        // A whole line ends right after its number, or with its padding.
        if (found == std::string::npos ||
            std::sscanf(line.c_str() + found + std::strlen(marker), "%d%n", &number, &digits_end) != 1 ||
            line.find('<', 1) != std::string::npos ||
            !(line.size() == found + std::strlen(marker) + static_cast<std::size_t>(digits_end) ||
              line.compare(line.size() - std::strlen(PADDING), std::strlen(PADDING), PADDING) == 0)) {
            *bad = line;
            return false;
        }
        numbers->push_back(number);
    }
    return true;
}

// A datagram sink on loopback that nobody reads: its messages are not the
// point, only that an RFC 5424 header (with the host name) is written.
std::uint16_t quiet_port() {
    static LoopbackReceiver receiver;
    return receiver.port();
}

// Starts body in a child process; the child exits with its result.
template <typename Body>
pid_t start_child(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        const int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    return child;
}

// Waits for the children, each at most deadline_ms from now; a child still
// running then is killed and counted as hung, one that failed as failed.
void await_children(const std::vector<pid_t> &children, int deadline_ms, int *hung, int *failed) {
    const long end = monotonic_ms() + deadline_ms;
    for (const pid_t child : children) {
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(child, &status, WNOHANG)) == 0 && monotonic_ms() < end)
            usleep(2000);
        if (done == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ++*hung;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++*failed;
        }
    }
}

TEST(Hang, OpeningsAndClosingsRacingFirstMessagesNeverHang) {
    const std::string loghost = "127.0.0.1:" + std::to_string(quiet_port());
    TempDir temp;
    constexpr int PROCESSES = 300;
    constexpr int AT_ONCE = 12;
    int hung = 0, failed = 0;
    // The children are forked by this thread alone: a fork while another
    // thread of the parent holds the allocator's lock would hang the child
    // for a reason of the test's own.
    for (int first = 0; first < PROCESSES; first += AT_ONCE) {
        std::vector<pid_t> batch;
        for (int p = first; p < first + AT_ONCE && p < PROCESSES; ++p)
            batch.push_back(start_child([&, p] {
                syslog_set_logfile((temp.path() / ("race" + std::to_string(p) + ".log")).c_str());
                syslog_set_loghost(loghost.c_str());
                syslog_set_format(SYSLOG_FORMAT_RFC5424);
                std::thread sender([] { syslog(LOG_INFO, "first message"); });
                if (p % 2)
                    closelog();
                else
                    openlog("race", LOG_NDELAY, LOG_USER);
                sender.join();
                return 0;
            }));
        await_children(batch, 5000, &hung, &failed);
    }
    EXPECT_EQ(hung, 0) << "processes past the 5 s deadline";
    EXPECT_EQ(failed, 0);
}

// The signal handler's side of the test below.
volatile sig_atomic_t handler_number = 0;
volatile sig_atomic_t refused_with_text = 0;
volatile sig_atomic_t refused_without_text = 0;
constexpr int HANDLER_MOST = 1 << 16;
volatile sig_atomic_t accepted[HANDLER_MOST];

void log_from_handler(int) {
    const int saved = errno;
    const int number = handler_number;
    if (number < HANDLER_MOST) {
        handler_number = number + 1;
        if (syslog(LOG_INFO, "handler %d", number) == 0)
            accepted[number] = 1;
        else if (std::strcmp(syslog_last_error(), "called again from within a call (a signal handler?)") == 0)
            ++refused_with_text;
        else
            ++refused_without_text;
    }
    errno = saved;
}

TEST(Hang, SignalHandlerThatLogsIsRefusedWithinACallAndNeverHangs) {
    TempDir temp;
    constexpr int RUNS = 20;
    constexpr int MESSAGES = 200000;
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::filesystem::path file = temp.path() / ("signal" + std::to_string(run) + ".log");
        const std::filesystem::path verdict = temp.path() / ("verdict" + std::to_string(run));
        const int code = run_child(
            [&] {
                syslog_set_logfile(file.c_str());
                syslog_set_loghost("0.0.0.0");
                openlog("sig", LOG_NDELAY, LOG_USER);
                std::signal(SIGALRM, log_from_handler);
                const itimerval every{{0, 200}, {0, 200}};
                setitimer(ITIMER_REAL, &every, nullptr);
                for (int i = 0; i < MESSAGES; ++i)
                    syslog(LOG_INFO, "main %d", i);
                const itimerval off{};
                setitimer(ITIMER_REAL, &off, nullptr);
                closelog();
                std::FILE *out = std::fopen(verdict.c_str(), "w");
                std::fprintf(out, "%d %d %d\n", static_cast<int>(handler_number),
                             static_cast<int>(refused_with_text), static_cast<int>(refused_without_text));
                for (int n = 0; n < handler_number; ++n)
                    if (accepted[n])
                        std::fprintf(out, "%d\n", n);
                std::fclose(out);
                return 0;
            },
            60000);
        ASSERT_EQ(code, 0) << (code == -1 ? "hung" : "failed");

        std::ifstream in(verdict);
        int calls = 0, with_text = 0, without_text = 0;
        in >> calls >> with_text >> without_text;
        std::set<int> handler_accepted;
        for (int n; in >> n;)
            handler_accepted.insert(n);
        EXPECT_EQ(without_text, 0) << "a refused call without its text";
        EXPECT_EQ(calls, with_text + static_cast<int>(handler_accepted.size()));

        const std::string text = text_of(file);
        std::vector<int> main_numbers, handler_numbers;
        std::string bad;
        std::vector<int> all;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "unterminated line";
            const std::string line = text.substr(at, end - at + 1);
            at = end + 1;
            if (line == "\n")
                continue;
            std::vector<int> *into = line.find(": main ") != std::string::npos ? &main_numbers : &handler_numbers;
            ASSERT_TRUE(read_numbers(line, into == &main_numbers ? ": main " : ": handler ", into, &bad))
                << "split or glued: " << bad;
        }
        ASSERT_EQ(main_numbers.size(), static_cast<std::size_t>(MESSAGES)) << "duplicated or lost";
        for (int i = 0; i < MESSAGES; ++i)
            ASSERT_EQ(main_numbers[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(std::set<int>(handler_numbers.begin(), handler_numbers.end()), handler_accepted);
        EXPECT_EQ(handler_numbers.size(), handler_accepted.size()) << "a handler's line twice";
    }
}

// Logs `count` numbered lines to `path` and ends with one at the flush
// level, so that every loss is reported by a call. Returns the sum of the
// losses the calls reported, and the count of calls that returned -1
// without saying how many lines they lost.
struct loss_report {
    long reported = 0;
    int silent = 0;
};

loss_report log_and_count(const std::string &path, int count, int first_number) {
    loss_report report;
    auto account = [&report](int result) {
        if (result == 0)
            return;
        long lost = 0;
        if (std::sscanf(syslog_last_error(), "%ld lines lost: ", &lost) == 1)
            report.reported += lost;
        else if (std::strncmp(syslog_last_error(), "Failed to append to", 19) != 0)
            ++report.silent;
    };
    syslog_set_logfile(path.c_str());
    syslog_set_loghost("0.0.0.0");
    syslog_set_flush_level(LOG_EMERG);
    openlog("disk", LOG_NDELAY, LOG_USER);
    for (int i = 0; i < count; ++i)
        account(syslog(LOG_INFO, "number %d%s", first_number + i, PADDING));
    account(syslog(LOG_EMERG, "number %d", first_number + count));
    return report;
}

TEST(Hang, FullDeviceLosesNothingUncounted) {
    constexpr int COUNT = 1000;
    const std::filesystem::path verdict = std::filesystem::temp_directory_path() /
                                          ("minisyslog-devfull-" + std::to_string(getpid()));
    const int code = run_child(
        [&] {
            const loss_report report = log_and_count("/dev/full", COUNT, 0);
            std::FILE *out = std::fopen(verdict.c_str(), "w");
            std::fprintf(out, "%ld %d\n", report.reported, report.silent);
            std::fclose(out);
            return 0;
        },
        30000);
    ASSERT_EQ(code, 0);
    long reported = -1;
    int silent = -1;
    std::ifstream(verdict) >> reported >> silent;
    std::filesystem::remove(verdict);
    EXPECT_EQ(reported, COUNT + 1) << "every line lost, and said so";
    EXPECT_EQ(silent, 0);
}

TEST(Hang, FullDiskLosesNothingUncountedAndGluesNoLines) {
    if (!running_privileged())
        GTEST_SKIP() << "a tmpfs of the test's own needs root";
    TempDir temp;
    const std::filesystem::path mount_point = temp.path() / "small";
    std::filesystem::create_directory(mount_point);
    const std::filesystem::path verdict = temp.path() / "verdict";
    constexpr int COUNT = 20000;
    constexpr int LATER = 10;
    const int code = run_child(
        [&] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
                return 3;
            const std::filesystem::path filler = mount_point / "filler";
            std::ofstream(filler, std::ios::binary) << std::string(256 * 1024, 'x');
            const std::string path = (mount_point / "disk.log").string();
            const loss_report full = log_and_count(path, COUNT, 0);
            // Room again: a line cut by the full disk is ended before the next.
            std::filesystem::remove(filler);
            loss_report after;
            for (int i = 1; i <= LATER; ++i)
                if (syslog(LOG_EMERG, "number %d", COUNT + i) != 0)
                    ++after.silent;
            closelog();
            std::FILE *out = std::fopen(verdict.c_str(), "w");
            std::fprintf(out, "%ld %d %d\n", full.reported, full.silent, after.silent);
            std::fclose(out);
            std::filesystem::copy_file(path, verdict.string() + ".log");
            return 0;
        },
        60000);
    ASSERT_EQ(code, 0);
    long reported = -1;
    int silent = -1, failed_after = -1;
    std::ifstream(verdict) >> reported >> silent >> failed_after;
    EXPECT_EQ(silent, 0) << "calls that returned -1 without the count of lines lost";
    EXPECT_EQ(failed_after, 0);
    EXPECT_GT(reported, 0) << "the disk never filled";

    // Every line whole, but for at most one that the full disk cut, which
    // stands alone on its line.
    const std::string text = text_of(verdict.string() + ".log");
    std::vector<int> numbers;
    std::size_t at = 0, cut = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the file ends within a line";
        const std::string line = text.substr(at, end - at + 1);
        at = end + 1;
        if (line == "\n")
            continue;
        std::string bad;
        if (!read_numbers(line, ": number ", &numbers, &bad))
            ++cut;
    }
    EXPECT_LE(cut, 1u) << "cut or glued lines";
    const std::set<int> seen(numbers.begin(), numbers.end());
    EXPECT_EQ(seen.size(), numbers.size()) << "a line twice";
    int first_run = 0;
    for (int n : numbers)
        first_run += n <= COUNT;
    // Each line of the first run is on the disk or counted as lost.
    EXPECT_EQ(first_run + reported, COUNT + 1);
    for (int n = COUNT + 1; n <= COUNT + LATER; ++n)
        EXPECT_EQ(seen.count(n), 1u) << "line " << n << " after room came back";
}

}  // namespace
