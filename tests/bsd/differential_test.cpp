// BSD mode against the C library's syslog(3): one table of calls through
// each, both sending to a socket of the test's own bound over /dev/log in a
// private mount namespace. The datagrams and the LOG_PERROR echoes on stderr
// must be the same bytes, the time stamps masked (the process id is the
// same). Linux with glibc, as root; skipped elsewhere.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench/libc_syslog.h"
#include "minisyslog/syslog.h"
#include "support/client_fixture.h"
#include "support/private_namespaces.h"
#include "support/rsyslog_daemon.h"

namespace {

// One side of the comparison: the C library's calls or BSD mode's.
struct logger {
    const char *name;
    void (*log)(int, const char *, ...);
    void (*open)(const char *, int, int);
    // Gives back the mask in force before the call. run() and the mask rows keep that value so
    // they can restore it, and a call with 0 only reads the mask.
    int (*mask)(int);
};

void bsd_openlog(const char *ident, int options, int facility) { openlog(ident, options, facility); }

const logger libc_side{"libc", libc_syslog, libc_openlog, libc_setlogmask};
const logger bsd_side{"bsd", syslog, bsd_openlog, setlogmask};

// One row: what it does, given either side's calls.
struct call_case {
    // Doubles as the trace text when a row fails, so it should tell a reader which call it was.
    std::string what;
    // Called twice, once for each side, so it has to produce the same arguments both times. An
    // ident, option or mask it leaves set stays in force for the rows after it.
    std::function<void(const logger &)> run;
};

// The masked text of one datagram: "<PRI>" keeps, the 15 characters of the
// time after it become '@'.
std::string mask_time(std::string datagram) {
    // "<14>Jan  2 03:04:05 differ: x" has its '>' at index 3, so indexes 4 to 18 go and "<14>@
    // differ: x" is left. The size must reach end + 16: everything up to the '>', then 15 more
    // characters. A datagram without '>' or shorter than that passes unchanged, so an odd header
    // still shows up in the comparison.
    const std::size_t end = datagram.find('>');
    if (end != std::string::npos && datagram.size() >= end + 16)
        datagram.replace(end + 1, 15, "@");
    return datagram;
}

// The tests share one socket, one temporary directory and one skip reason, all static and set up
// once. A test that sends a message must also take it off the socket, or the next reader finds it.
class Differential : public ::testing::Test {
protected:
    // Each failure leaves its reason in skip_ and returns early; an empty skip_ means the socket
    // is ready.
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            skip_ = "needs root for a mount namespace of its own";
            return;
        }
        // Has to come before the mount over /dev/log, which would otherwise be made outside the
        // private namespace and reach other processes.
        skip_ = enter_private_namespaces();
        if (!skip_.empty())
            return;
        socket_path_ = temp_.path().string() + "/log";
        // A datagram socket keeps message boundaries, so one recv() gives exactly one logged
        // message.
        receiver_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::snprintf(at.sun_path, sizeof at.sun_path, "%s", socket_path_.c_str());
        // Binding creates the socket's file, which has to exist before it can be mounted over
        // /dev/log.
        if (bind(receiver_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
            skip_ = std::string("bind: ") + std::strerror(errno);
            return;
        }
        const int room = 1 << 20;
        setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        // The last step's result is itself the skip reason, empty on success.
        skip_ = bind_on_dev_log(socket_path_);
    }

    void SetUp() override {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
    }

    // Everything that arrives until the side's end mark, and what it wrote
    // to stderr meanwhile.
    struct outcome {
        // In order of arrival, times masked, without the end mark. If the mark never comes, the
        // last entry is the "nothing more received" text.
        std::vector<std::string> datagrams;
        // Compared exactly as written, with no masking.
        std::string echo;
    };

    // Points descriptor 2 at a file, runs the row, sends an end mark, restores descriptor 2 and
    // then drains the socket up to the mark. Nothing reads the socket while the row runs, so its
    // datagrams and the mark must all fit in the queue.
    outcome run(const logger &side, const call_case &row) {
        outcome got;
        // Pushes out text already buffered, so it reaches the real stderr and not the echo file.
        std::fflush(stderr);
        const int saved = dup(2);
        const std::string echo_path = temp_.path().string() + "/echo";
        // Both sides use the same path; O_TRUNC removes what the previous run wrote.
        const int echo_fd = open(echo_path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
        // Replacing the descriptor itself catches direct writes to 2 as well as output through
        // stdio.
        dup2(echo_fd, 2);
        row.run(side);
        // The end mark passes every mask that a row leaves behind; its echo
        // is compared too.
        const int left = side.mask(0xFF);
        // The mask 0xFF set just before lets all eight levels through, so the mark goes out even
        // after a row that shut most of them.
        side.log(LOG_EMERG, "end of row");
        // Puts back the mask the row left, so the end mark has no effect on later rows.
        side.mask(left);
        // Must precede the dup2() below, or buffered echo text would go to the real stderr and be
        // missing from the file.
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        got.echo = read_text_file(echo_path);
        close(echo_fd);
        // Ends the wait after two seconds if the end mark is lost. The timeout stays on the shared
        // socket after this function returns.
        timeval wait{2, 0};
        setsockopt(receiver_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        for (;;) {
            // Larger than any row's message; recv() would cut off the rest of a longer datagram.
            char buf[65536];
            const ssize_t n = recv(receiver_, buf, sizeof buf, 0);
            if (n < 0) {
                // An entry of its own, so a side that lost its mark does not compare equal to one
                // that finished normally.
                got.datagrams.push_back("(nothing more received)");
                break;
            }
            const std::string datagram(buf, static_cast<std::size_t>(n));
            // The search covers the whole datagram because the header comes before the text. No
            // row's own text may contain these words, or reading would stop early and leave
            // datagrams for the next run.
            if (datagram.find("end of row") != std::string::npos)
                break;
            got.datagrams.push_back(mask_time(datagram));
        }
        return got;
    }

    static std::string skip_;
    static TempDir temp_;
    static std::string socket_path_;
    static int receiver_;
};

std::string Differential::skip_;
TempDir Differential::temp_;
std::string Differential::socket_path_;
int Differential::receiver_ = -1;

// The rows: every conversion with every length modifier it takes, with
// flags, widths and precisions (from the format and from '*'), then %m, %n,
// long bodies, masks, LOG_PERROR and priorities.
std::vector<call_case> table() {
    std::vector<call_case> rows;
    auto add = [&rows](std::string what, std::function<void(const logger &)> run) {
        rows.push_back({std::move(what), std::move(run)});
    };
    // These go between '%' and the length modifier. For example "-+10.4" with 42 gives "+0042" and
    // five spaces: four digits from the precision, the sign, then padding on the right up to ten.
    const char *const integer_flags[] = {"", "-6", "+", " ", "#", "08", ".3", "-+10.4", "#012", "0"};
    // Each modifier with values of its type at the edges and between.
    struct integer_modifier {
        const char *letters;
        // Each passes five arguments, matching the five directives in the format, and of the type
        // the modifier reads; a wrong width would misread the variable arguments.
        std::function<void(const logger &, const std::string &)> signed_call, unsigned_call;
    };
    // The hh and h rows include values too large for the type, to compare the narrowing: 300 as
    // hhd prints 44, 511 as hhu prints 255, and 70000 as hd prints 4464.
    const integer_modifier modifiers[] = {
        {"", [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), INT_MIN, -1, 0, 42, INT_MAX); },
             [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), 0u, 7u, 255u, UINT_MAX, 3000000000u); }},
        {"hh", [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), -128, -1, 0, 300, 127); },
               [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), 0, 7, 255, 256, 511); }},
        {"h", [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), -32768, -1, 0, 70000, 32767); },
              [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), 0, 7, 65535, 65536, 40000); }},
        {"l", [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), LONG_MIN, -1L, 0L, 42L, LONG_MAX); },
              [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), 0UL, 7UL, 255UL, ULONG_MAX, 3000000000UL); }},
        {"ll", [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), LLONG_MIN, -1LL, 0LL, 42LL, LLONG_MAX); },
               [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), 0ULL, 7ULL, 255ULL, ULLONG_MAX, 1ULL << 40); }},
        {"j", [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), INTMAX_MIN, std::intmax_t{-1}, std::intmax_t{0}, std::intmax_t{42}, INTMAX_MAX); },
              [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), std::uintmax_t{0}, std::uintmax_t{7}, std::uintmax_t{255}, UINTMAX_MAX, std::uintmax_t{1} << 50); }},
        {"z", [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), ssize_t{-5}, ssize_t{-1}, ssize_t{0}, ssize_t{42}, ssize_t{SSIZE_MAX}); },
              [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), std::size_t{0}, std::size_t{7}, std::size_t{255}, SIZE_MAX, std::size_t{1} << 33); }},
        {"t", [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), PTRDIFF_MIN, std::ptrdiff_t{-1}, std::ptrdiff_t{0}, std::ptrdiff_t{42}, PTRDIFF_MAX); },
              [](const logger &s, const std::string &f) { s.log(LOG_INFO, f.c_str(), std::ptrdiff_t{0}, std::ptrdiff_t{7}, std::ptrdiff_t{255}, std::ptrdiff_t{-1}, std::ptrdiff_t{1} << 33); }},
    };
    // Eight modifiers, ten flag strings and six conversions make 480 rows.
    for (const integer_modifier &m : modifiers)
        for (const char *flags : integer_flags)
            for (const char conversion : {'d', 'i', 'o', 'u', 'x', 'X'}) {
                // "-6", "hh" and 'd' give "%-6hhd".
                std::string directive = std::string("%") + flags + m.letters + conversion;
                std::string format = "[" + directive + "]";
                // Adds four copies to the first, for the five arguments.
                for (int k = 1; k < 5; ++k)
                    format += " [" + directive + "]";
                const bool is_signed = conversion == 'd' || conversion == 'i';
                auto call = is_signed ? m.signed_call : m.unsigned_call;
                // Captures copies, because the rows run after table() has returned and its local
                // arrays and strings are gone.
                add(format, [call, format](const logger &s) { call(s, format); });
            }

    const char *const float_flags[] = {"", ".0", ".2", "10.3", "-12.1", "+", " ", "#", "08.2", "#.0", "+015.4", ".12"};
    for (const char *flags : float_flags)
        for (const char conversion : {'e', 'E', 'f', 'F', 'g', 'G', 'a', 'A'}) {
            const std::string directive = std::string("%") + flags + conversion;
            const std::string format = "[" + directive + "] [" + directive + "] [" + directive +
                                       "] [" + directive + "] [" + directive + "] [" + directive + "]";
            add(format, [format](const logger &s) {
                // Covers negative zero, a subnormal (1.5e-310), infinity and a negative NaN. 1e300
                // under %f is the long case, with 301 digits before the point.
                s.log(LOG_INFO, format.c_str(), 3.14159265358979, -0.0, 1e300, 1.5e-310, HUGE_VAL, -NAN);
            });
            const std::string long_format = "[" + std::string("%") + flags + "L" + conversion + "] [" +
                                            std::string("%") + flags + "L" + conversion + "]";
            add(long_format, [long_format](const logger &s) {
                // -1e4000L is far outside the range of double, so it stays finite only where long
                // double has a wider exponent.
                s.log(LOG_INFO, long_format.c_str(), 2.718281828459045235L, -1e4000L);
            });
        }

    // Widths and precisions from the arguments, negative ones among them.
    for (const int width : {-8, -1, 0, 3, 12})
        for (const int precision : {-3, 0, 2, 7}) {
            // A negative width from '*' means left-justify in its absolute value, and a negative
            // precision counts as none given. Width -8 and precision 2 print 42 as "42" and six
            // spaces; precision -3 leaves "abcdefghij" whole.
            add("*.* w" + std::to_string(width) + " p" + std::to_string(precision),
                [width, precision](const logger &s) {
                    // Each directive takes width, precision and value in that order, hence the
                    // repeated triples.
                    s.log(LOG_INFO, "[%*.*d] [%*.*s] [%*.*f] [%-*.*x] [%0*.*ld]", width, precision, 42,
                          width, precision, "abcdefghij", width, precision, 2.5, width, precision,
                          255u, width, precision, -77L);
                });
            add("* and .* alone", [width, precision](const logger &s) {
                s.log(LOG_INFO, "[%*c] [%.*s] [%*s] [%.*e]", width, 'Z', precision, "text", width,
                      "right", precision, 12345.678);
            });
        }

    // Characters, texts, pointers, the percent sign.
    add("%c", [](const logger &s) { s.log(LOG_INFO, "[%c] [%5c] [%-3c] [%c]", 'a', 'b', 'c', 200); });
    add("%s", [](const logger &s) {
        // With a precision of 3, too short for "(null)", glibc prints nothing for the null
        // pointer.
        s.log(LOG_INFO, "[%s] [%10s] [%-10s] [%.2s] [%s] [%.3s]", "text", "right", "left", "cut",
              "", static_cast<const char *>(nullptr));
    });
    add("%p", [](const logger &s) {
        // The address is part of the text, so the sides match only if x sits at the same place in
        // both calls.
        int x = 0;
        s.log(LOG_INFO, "[%p] [%p] [%20p] [%-20p]", static_cast<void *>(&x), static_cast<void *>(nullptr),
              reinterpret_cast<void *>(0xbeef), reinterpret_cast<void *>(0x1234));
    });
    add("%%", [](const logger &s) { s.log(LOG_INFO, "100%% and %d%%, %s%%", 5, "x"); });
    add("plain text", [](const logger &s) { s.log(LOG_INFO, "no directive at all"); });
    add("empty", [](const logger &s) { s.log(LOG_INFO, "%s", ""); });
    add("own newline", [](const logger &s) { s.log(LOG_INFO, "ends with a line end\n"); });
    // Control characters, then a two-byte UTF-8 letter.
    add("tab and bytes", [](const logger &s) { s.log(LOG_INFO, "tab\there \x01\x7f\xc3\xa9"); });

    // %m with several errno values, with flags, and beside other directives.
    for (const int code : {0, EPERM, ENOENT, EINTR, EACCES, EAGAIN, ENOSPC, EPIPE, ECONNREFUSED,
                           ETIMEDOUT, 4242}) {
        add("%m " + std::to_string(code), [code](const logger &s) {
            // Set right before the call, since the stdio and system calls in run() may change
            // errno.
            errno = code;
            // %m takes no argument, so 7 belongs to %d. With ENOENT, "%-30.6m" cuts the message to
            // "No suc" and pads it to 30.
            s.log(LOG_ERR, "open failed: %m (%d) [%30m] [%-30.6m]", 7);
        });
    }
    add("%m between", [](const logger &s) {
        errno = ENOENT;
        s.log(LOG_ERR, "%s: %m, %ld left", "file", 3L);
    });

    // %n: the text is the same; what BSD mode does with the pointer is the
    // other test's.
    add("%n", [](const logger &s) {
        int written = 0;
        s.log(LOG_INFO, "before%n after %d", &written, 5);
    });

    // Bodies longer than a line of the default mode, up to the local limit.
    for (const int length : {1023, 1024, 1500, 2047, 2048, 3000, 5000, 8000}) {
        // The lengths sit on and just below 1024 and 2048, where a fixed buffer would show its
        // edge.
        add("body " + std::to_string(length), [length](const logger &s) {
            const std::string body(static_cast<std::size_t>(length), 'x');
            s.log(LOG_INFO, "%s", body.c_str());
        });
        add("wide body " + std::to_string(length), [length](const logger &s) {
            // Here the length comes from padding: the number fills the width and the brackets add
            // two, so 1023 gives 1025 characters.
            s.log(LOG_INFO, "[%*d]", length, 17);
        });
    }

    // Masks: single levels and ranges; each row logs every level.
    const int masks[] = {LOG_MASK(LOG_ERR) | LOG_MASK(LOG_WARNING),
                         LOG_MASK(LOG_DEBUG),
                         LOG_MASK(LOG_EMERG),
                         LOG_UPTO(LOG_EMERG),
                         LOG_UPTO(LOG_NOTICE),
                         LOG_UPTO(LOG_DEBUG),
                         LOG_MASK(LOG_ALERT) | LOG_MASK(LOG_INFO) | LOG_MASK(LOG_DEBUG),
                         0x100 | LOG_MASK(LOG_CRIT)};
    // LOG_MASK(n) is the one bit 1 << n and LOG_UPTO(n) all bits up to it: ERR with WARNING is 8 |
    // 16 = 24, and LOG_UPTO(LOG_NOTICE) is 63. The last mask also sets a bit above the eight
    // levels.
    for (const int mask : masks)
        add("mask " + std::to_string(mask), [mask](const logger &s) {
            const int before = s.mask(mask);
            // Reads the mask back without changing it. Both returned values go into the message
            // text, so comparing datagrams compares them too.
            const int now = s.mask(0);
            for (int level = LOG_EMERG; level <= LOG_DEBUG; ++level)
                s.log(level, "level %d, mask %#x, read %#x, was %#x", level, mask, now, before);
            // Without this the rows that follow would lose messages to this mask.
            s.mask(before);
        });

    // Priorities with and without a facility.
    const int facilities[] = {0, LOG_KERN, LOG_USER, LOG_MAIL, LOG_DAEMON, LOG_AUTH, LOG_AUTHPRIV,
                              LOG_CRON, LOG_LOCAL0, LOG_LOCAL7};
    for (const int facility : facilities)
        add("facility " + std::to_string(facility), [facility](const logger &s) {
            // LOG_MAIL | LOG_ERR is 16 + 3 and goes out as "<19>". Facility 0 has no facility
            // bits, so the default applies, still LOG_USER here as no row has called openlog yet:
            // LOG_ERR becomes "<11>".
            for (const int level : {LOG_EMERG, LOG_ERR, LOG_NOTICE, LOG_DEBUG})
                s.log(facility | level, "facility %d level %d", facility >> 3, level);
        });

    // Idents, options and openlog's facility; LOG_PERROR's echo.
    add("openlog with pid", [](const logger &s) {
        // The C library keeps the ident pointer and does not copy the text, so idents must outlive
        // the row; literals do. The first message takes LOG_LOCAL3, 152 + 4 = 156, while the
        // second carries its own facility, 16 + 6 = 22.
        s.open("differ", LOG_PID, LOG_LOCAL3);
        s.log(LOG_WARNING, "with pid %d", 1);
        s.log(LOG_MAIL | LOG_INFO, "own facility");
    });
    add("LOG_PERROR", [](const logger &s) {
        s.open("echoed", LOG_PID | LOG_PERROR, LOG_DAEMON);
        s.log(LOG_NOTICE, "to stderr too: %s %lu", "value", 12UL);
        // The echo adds a line end only when the text lacks one, so this must not produce an empty
        // line.
        s.log(LOG_INFO, "own line end\n");
        s.log(LOG_INFO, "%s", std::string(3000, 'e').c_str());
    });
    add("LOG_PERROR without pid", [](const logger &s) {
        // Facility 0 leaves the earlier one in place, LOG_DAEMON from the row before, so LOG_ERR
        // goes out as 24 + 3 = 27. The options are replaced, which drops the pid.
        s.open("plain", LOG_PERROR, 0);
        s.log(LOG_ERR, "%s", "no pid");
    });
    add("openlog with a null ident", [](const logger &s) {
        // Keeps "plain" from the row before, so the order of these rows matters. The new options
        // also turn the echo off.
        s.open(nullptr, LOG_NDELAY, LOG_USER);
        s.log(LOG_INFO, "ident kept");
    });
    add("empty ident", [](const logger &s) {
        s.open("", 0, LOG_USER);
        s.log(LOG_INFO, "empty ident");
        // Leaves a named ident for whatever logs next in this process.
        s.open("differ", 0, LOG_USER);
    });
    return rows;
}

// Both sides run a row before the next one starts, so idents, options and masks that carry over
// change in step on each side.
TEST_F(Differential, EveryRowGivesTheCLibrarysBytes) {
    // Before any openlog: the ident is the program's name on both sides.
    const call_case first{"no openlog yet", [](const logger &s) { s.log(LOG_INFO, "%s", "first"); }};
    std::vector<call_case> rows = table();
    // Must stay in front: the openlog rows replace the default ident for good.
    rows.insert(rows.begin(), first);
    // Guards against a table that has lost most of its rows and would still pass.
    ASSERT_GE(rows.size(), 300u);
    std::size_t calls_compared = 0;
    for (const call_case &row : rows) {
        SCOPED_TRACE(row.what);
        const outcome expected = run(libc_side, row);
        const outcome got = run(bsd_side, row);
        EXPECT_EQ(got.datagrams, expected.datagrams);
        EXPECT_EQ(got.echo, expected.echo);
        // End marks and messages stopped by a mask are not counted.
        calls_compared += expected.datagrams.size();
    }
    std::printf("%zu rows, %zu messages compared\n", rows.size(), calls_compared);
}

// %n writes nothing in BSD mode (the C library writes the count there).
TEST_F(Differential, PercentNWritesNothing) {
    // A value that %n could not store; a count here would be 12.
    int written = -1;
    syslog(LOG_INFO, "twelve chars%n then", &written);
    EXPECT_EQ(written, -1);
    char buf[256];
    // Shows that the message was still sent, and takes it off the shared socket.
    EXPECT_GT(recv(receiver_, buf, sizeof buf, 0), 0);
}

}  // namespace
