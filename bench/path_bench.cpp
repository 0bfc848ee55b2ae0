// The message path: syslog() to the log file and to a UDP receiver on
// 127.0.0.1, against the best synchronous design of the same work done by
// hand (the floor) and against the C library's syslog(3) sending to a
// datagram socket of the benchmark's own at /dev/log.
//
// The floor, per message: one read of the wall clock, the local time and its
// stamp worked out again only when the second changes; the body formatted by
// the engine from the case's format and arguments, and put with the stamp
// into the line around the head the client wrote (priority, ident, pid), and
// behind the datagram's head; the line copied into a buffer of whole lines as
// large as the log file's, handed to the system in one write when the next
// line would not fit (or a second has passed); the datagram sent on a
// connected UDP socket. A second floor composes nothing: it writes and sends
// the very bytes the client wrote and sent for the same case.
//
// Linux only.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench.h"
#include "bench/libc_syslog.h"
#include "client/file_sink.h"
#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"
#include "platform/platform.h"
#include "support/draining_receiver.h"
#include "support/private_namespaces.h"

namespace {

// --- the cases ---------------------------------------------------------------

struct PathCase {
    std::string name;
    std::string body;  // the growth cases log this with "%s"
    int (*ours)(const PathCase &);
    // The body alone, as the engine formats the case's format and arguments.
    int (*format_body)(const PathCase &, char *buf, int size);
    void (*libc)(const PathCase &);  // null: no libc peer for this case
    std::string line;                // the log file line the client wrote
    std::string datagram;            // the datagram the client sent
};

int ours_line49(const PathCase &) { return syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS); }
void libc_line49(const PathCase &) { libc_syslog(LOG_INFO, LINE49_FORMAT, LINE49_ARGS); }
int ours_body(const PathCase &c) { return syslog(LOG_INFO, "%s", opaque(c.body.c_str())); }
int format_line49(const PathCase &, char *buf, int size) {
    return printk_snprintf(buf, size, LINE49_FORMAT, LINE49_ARGS);
}
int format_body(const PathCase &c, char *buf, int size) {
    return printk_snprintf(buf, size, "%s", opaque(c.body.c_str()));
}

std::vector<PathCase> &cases() {
    static std::vector<PathCase> all = [] {
        std::vector<PathCase> list;
        list.push_back({"path/line49", "", ours_line49, format_line49, libc_line49, "", ""});
        for (std::size_t length : {16, 256, 2000}) {
            std::string body;
            for (std::size_t i = 0; i < length; ++i)
                body += static_cast<char>('a' + i % 26);
            list.push_back(
                {"growth/" + std::to_string(length), body, ours_body, format_body, nullptr, "", ""});
        }
        return list;
    }();
    return all;
}

// --- the environment, set up on first use ------------------------------------

// Captureless replacements of platform services read these.
std::uint16_t receiver_port = 0;
char module_path[512];

struct Environment {
    std::string error;  // non-empty: the message path cannot be measured
    std::string dir;
    platform_services saved = minisyslog_platform;
    DrainingReceiver *udp = nullptr;
    std::uint64_t expected_udp = 0;  // datagrams sent to `udp` so far
    int floor_log = -1;
    int floor_sock = -1;
    bool opened = false;

    std::string libc_skip;  // non-empty: why the libc peer is not measured
    DrainingReceiver *dev_log = nullptr;
    bool libc_opened = false;

    Environment() {
        setup_files();
        if (error.empty())
            setup_udp();
        if (error.empty())
            open_client();
        if (error.empty())
            capture_cases();
        if (error.empty())
            setup_libc();
        // Until a case that sends to them runs.
        for (DrainingReceiver *r : {udp, dev_log})
            if (r)
                r->set_busy(false);
    }

    void setup_files() {
        char dir_template[] = "/tmp/minisyslog-bench-XXXXXX";
        if (!mkdtemp(dir_template)) {
            error = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        dir = dir_template;
        std::snprintf(module_path, sizeof module_path, "%s/minisyslog-bench.exe", dir.c_str());
        floor_log = open((dir + "/floor.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                         0644);
        if (floor_log < 0)
            error = std::string("floor log: ") + std::strerror(errno);
    }

    void setup_udp() {
        udp = DrainingReceiver::udp_loopback(0, &error);
        if (!udp)
            return;
        receiver_port = udp->port();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = receiver_port;
        floor_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (floor_sock < 0 ||
            connect(floor_sock, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
            error = std::string("floor socket: ") + std::strerror(errno);
    }

    void open_client() {
        // The client sends to the receiver as to the syslog service, and
        // names its log file after an executable inside the temp dir.
        minisyslog_platform.service_port = [](const char *, const char *, std::uint16_t *port) {
            *port = receiver_port;
            return 1;
        };
        minisyslog_platform.module_path = [](char *buf, int size) {
            return std::snprintf(buf, static_cast<std::size_t>(size), "%s", module_path) < size
                       ? 1
                       : 0;
        };
        if (openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER) != 0) {
            error = std::string("openlog failed: ") + syslog_last_error();
            return;
        }
        opened = true;
        expected_udp = 2;  // the two announcements
        if (!udp->wait_for(expected_udp))
            error = "the announcements did not reach the receiver";
    }

    // Runs each case once and keeps its line and datagram: the floor writes
    // and sends these very bytes.
    void capture_cases() {
        // Each line is in the file when its call returns.
        syslog_set_flush_level(LOG_DEBUG);
        for (PathCase &c : cases()) {
            c.datagram = udp->capture([&c] { c.ours(c); });
            ++expected_udp;
            c.line = last_line_of(syslog_logfile_name());
            if (!same_message(c.line, c.datagram)) {
                std::fprintf(stderr, "%s: line \"%s\"\ndatagram \"%s\"\n", c.name.c_str(),
                             c.line.c_str(), c.datagram.c_str());
                bench_abort("the log line and the datagram do not match");
            }
        }
        syslog_set_flush_level(-1);
    }

    // The line is the datagram with the time stamp and its blank after the
    // priority (which the datagram may carry without the line's padding).
    static bool same_message(const std::string &line, const std::string &datagram) {
        const std::size_t line_end = line.find('>'), datagram_end = datagram.find('>');
        constexpr std::size_t stamp = 19 + 1;
        if (line.empty() || datagram.empty() || line[0] != '<' || datagram[0] != '<' ||
            line_end == std::string::npos || datagram_end == std::string::npos ||
            line.size() < line_end + 1 + stamp)
            return false;
        const std::string line_priority = line.substr(1, line_end - 1);
        const std::string datagram_priority = datagram.substr(1, datagram_end - 1);
        return std::atoi(line_priority.c_str()) == std::atoi(datagram_priority.c_str()) &&
               line.compare(line_end + 1 + stamp, std::string::npos, datagram, datagram_end + 1,
                            std::string::npos) == 0;
    }

    static std::string last_line_of(const char *path) {
        std::string content;
        if (std::FILE *f = path ? std::fopen(path, "r") : nullptr) {
            char chunk[4096];
            std::size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
                content.append(chunk, n);
            std::fclose(f);
        }
        if (content.empty() || content.back() != '\n')
            return "";
        const std::size_t start = content.rfind('\n', content.size() - 2);
        return content.substr(start == std::string::npos ? 0 : start + 1);
    }

    // The C library sends to /dev/log: there, in the mount namespace that
    // main entered, a socket of the benchmark's own is bind-mounted.
    void setup_libc() {
        if (!private_namespaces_error.empty()) {
            libc_skip = private_namespaces_error + ": libc syslog(3) not measured";
            return;
        }
        dev_log = DrainingReceiver::unix_datagram(dir + "/log", &libc_skip);
        if (!dev_log)
            return;
        libc_skip = bind_on_dev_log(dir + "/log");
        if (!libc_skip.empty())
            return;

        libc_openlog("bench", LOG_PID | LOG_NDELAY, LOG_USER);
        libc_opened = true;
        PathCase &first = cases().front();
        if (dev_log->capture([&first] { first.libc(first); }).empty())
            libc_skip = "the C library's syslog(3) sends nothing to /dev/log";
    }

    ~Environment() {
        if (opened)
            closelog();
        if (libc_opened)
            libc_closelog();
        delete dev_log;
        delete udp;
        if (floor_sock >= 0)
            close(floor_sock);
        if (floor_log >= 0)
            close(floor_log);
        minisyslog_platform = saved;
        remove_temp_dir(dir);
    }

    // Counts what was sent to the UDP receiver and reports what it lacks
    // once it has had time to drain.
    void account(benchmark::State &state, std::uint64_t sent) {
        expected_udp += sent;
        udp->wait_for(expected_udp);
        state.counters["lost"] = static_cast<double>(expected_udp - udp->received());
    }
};

Environment *environment = nullptr;

// The receiver of the case that runs polls without pause; the others wait in
// the kernel, leaving the cores to the case.
struct Busy {
    DrainingReceiver *receiver;
    explicit Busy(DrainingReceiver *r) : receiver(r) { receiver->set_busy(true); }
    ~Busy() { receiver->set_busy(false); }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;
};

Environment &env() {
    if (!environment)
        environment = new Environment;
    return *environment;
}

// The log files would grow by gigabytes over a run; both are emptied every
// so many messages, the same way for the client's file and the floor's.
constexpr std::uint64_t kTrimEvery = 1024;
void trim(int fd) {
    if (ftruncate(fd, 0) != 0)
        bench_abort("cannot trim a log file");
}
// The client appends, so it goes on at the file's new end.
void trim_client_log() {
    if (truncate(syslog_logfile_name(), 0) != 0)
        bench_abort("cannot trim the client's log file");
}

int call_ours(const void *c) {
    const PathCase *path_case = static_cast<const PathCase *>(c);
    return path_case->ours(*path_case);
}

void run_ours(benchmark::State &state, PathCase *c) {
    if (message_path_ready(state))
        run_on_message_path(state, call_ours, c);
}

// The floor's time stamp: the wall clock read for every message, the local
// time and its text worked out once a second.
struct FloorClock {
    time_t second = -1;
    char stamp[64] = {};

    // True when the second changed since the last reading.
    bool read() {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec == second)
            return false;
        second = now.tv_sec;
        tm local;
        localtime_r(&now.tv_sec, &local);
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        return true;
    }
};

// The floor's log file: whole lines in a buffer as large as the sink's.
struct FloorFile {
    int fd = -1;
    int length = 0;
    char buffer[FILE_SINK_BUFFER_SIZE] = {};

    bool flush() {
        const bool written = length == 0 || write(fd, buffer, static_cast<std::size_t>(length)) ==
                                                static_cast<ssize_t>(length);
        length = 0;
        return written;
    }
    bool append(const char *line, int line_length, bool second_passed) {
        bool written = true;
        if (line_length > FILE_SINK_BUFFER_SIZE - length)
            written = flush();
        std::memcpy(buffer + length, line, static_cast<std::size_t>(line_length));
        length += line_length;
        return second_passed ? flush() && written : written;
    }
};

// The line and the datagram of a case, cut where the floor puts in its
// stamp and its body: the line is priority, stamp, head, body and newline;
// the datagram is its head, the body and the newline.
struct MessageParts {
    std::string line_priority, line_head, datagram_head;

    static constexpr std::size_t kStamp = 19;
    // False when the client's bytes are not of that shape.
    bool cut(const PathCase &c, const std::string &body) {
        const std::size_t priority_end = c.line.find('>') + 1;
        const std::string tail = body + "\n";
        if (priority_end == 0 || c.line.size() < priority_end + kStamp + tail.size() ||
            c.datagram.size() < tail.size() ||
            c.line.compare(c.line.size() - tail.size(), tail.size(), tail) != 0 ||
            c.datagram.compare(c.datagram.size() - tail.size(), tail.size(), tail) != 0)
            return false;
        line_priority = c.line.substr(0, priority_end);
        line_head = c.line.substr(priority_end + kStamp,
                                  c.line.size() - tail.size() - priority_end - kStamp);
        datagram_head = c.datagram.substr(0, c.datagram.size() - tail.size());
        return true;
    }
};

// One message of the floor: the clock, the line, the file's buffer, the
// send. Composing, it does what every design does for a message: formats
// the caller's body with the engine, puts the stamp and the body into the
// line around its head (the priority, ident and pid that the client wrote)
// and the body behind the datagram's head. Replaying, it writes and sends
// the client's very bytes and composes nothing.
struct FloorPath {
    FloorClock clock;
    FloorFile file;
    int sock = -1;
    const PathCase &c;
    MessageParts parts;
    std::uint64_t messages = 0;
    int failed = 0;
    char line[2048];
    char datagram[2048];

    const bool composing;

    FloorPath(const Environment &e, const PathCase &path_case, bool compose_each)
        : sock(e.floor_sock), c(path_case), composing(compose_each) {
        file.fd = e.floor_log;
        char body[2048];
        c.format_body(c, body, sizeof body);
        if (!parts.cut(c, body))
            bench_abort("the client's line or datagram is not priority, stamp, head and body");
    }

    // The line and the datagram of one message; returns the line's length
    // and leaves the datagram's in datagram_length.
    int compose(std::size_t &datagram_length) {
        const MessageParts &p = parts;
        std::size_t length = p.line_priority.size();
        std::memcpy(line, p.line_priority.data(), length);
        std::memcpy(line + length, clock.stamp, MessageParts::kStamp);
        length += MessageParts::kStamp;
        std::memcpy(line + length, p.line_head.data(), p.line_head.size());
        length += p.line_head.size();
        const std::size_t body_start = length;
        length += static_cast<std::size_t>(
            c.format_body(c, line + length, static_cast<int>(sizeof line - 1 - length)));
        line[length++] = '\n';
        std::memcpy(datagram, p.datagram_head.data(), p.datagram_head.size());
        std::memcpy(datagram + p.datagram_head.size(), line + body_start, length - body_start);
        datagram_length = p.datagram_head.size() + length - body_start;
        return static_cast<int>(length);
    }

    void message() {
        const bool second_passed = clock.read();
        if (composing) {
            std::size_t datagram_length = 0;
            const int line_length = compose(datagram_length);
            failed |= !file.append(line, line_length, second_passed);
            failed |= send(sock, datagram, datagram_length, 0) < 0;
        } else {
            benchmark::DoNotOptimize(clock.stamp);
            failed |= !file.append(c.line.data(), static_cast<int>(c.line.size()), second_passed);
            failed |= send(sock, c.datagram.data(), c.datagram.size(), 0) < 0;
        }
        if (++messages % kTrimEvery == 0)
            trim(file.fd);
    }
    // True when every write and send went through.
    bool finish() {
        failed |= !file.flush();
        return !failed;
    }
};

// syslog(), its floor and the floor that replays, in turns, one message
// each, each timed apart: a change of the machine's speed, which other work
// on it brings at any moment, falls on all three alike, so that the ratio of
// the sums is steadier than the ratio of benchmarks run one after another.
// The clock reads between them add the same to each.
void run_paired(benchmark::State &state, PathCase *c) {
    Environment &e = env();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    const Busy busy(e.udp);
    // Each floor has a buffer of its own: in one, the lines of both would
    // make one of them pay for the other's writes.
    FloorPath floor(e, *c, true), replay(e, *c, false);
    using clock = std::chrono::steady_clock;
    // Each goes first, second and third in turn: what ran just before a
    // message changes its time (the receiver may still be busy with the
    // last datagram), and so each has each of the others before it alike.
    clock::duration time[3]{};
    int failed = 0;
    std::uint64_t n = 0;
    const auto one = [&](int which) {
        const clock::time_point start = clock::now();
        if (which == 0) {
            failed |= c->ours(*c);
            if ((n + 1) % kTrimEvery == 0)
                trim_client_log();
        } else {
            (which == 1 ? floor : replay).message();
        }
        time[which] += clock::now() - start;
    };
    for (auto _ : state) {
        const int first = static_cast<int>(n % 3);
        one(first);
        one((first + 1) % 3);
        one((first + 2) % 3);
        ++n;
    }
    const clock::duration ours_time = time[0], floor_time = time[1], replay_time = time[2];
    const bool floor_ok = floor.finish() && replay.finish();
    e.account(state, 3 * n);
    if (failed || !floor_ok) {
        state.SkipWithError(failed ? "syslog returned -1" : "the floor's write or send failed");
        return;
    }
    const auto per_message = [n](clock::duration d) {
        return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n);
    };
    state.counters["ours_ns"] = per_message(ours_time);
    state.counters["floor_ns"] = per_message(floor_time);
    state.counters["replay_ns"] = per_message(replay_time);
    state.counters["ratio"] = per_message(ours_time) / per_message(floor_time);
    state.counters["replay_ratio"] = per_message(ours_time) / per_message(replay_time);
}

void run_libc(benchmark::State &state, PathCase *c) {
    Environment &e = env();
    if (!e.error.empty() || !e.libc_skip.empty()) {
        state.SkipWithError((e.error.empty() ? e.libc_skip : e.error).c_str());
        return;
    }
    const Busy busy(e.dev_log);
    for (auto _ : state)
        c->libc(*c);
}

}  // namespace

bool message_path_ready(benchmark::State &state) {
    Environment &e = env();
    if (!e.error.empty())
        state.SkipWithError(e.error.c_str());
    return e.error.empty();
}

void run_on_message_path(benchmark::State &state, int (*message)(const void *),
                         const void *context) {
    Environment &e = env();
    const Busy busy(e.udp);
    int failed = 0;
    std::uint64_t n = 0;
    for (auto _ : state) {
        failed |= message(context);
        if (++n % kTrimEvery == 0)
            trim_client_log();
    }
    e.account(state, n);
    if (failed)
        state.SkipWithError((std::string("syslog returned -1: ") + syslog_last_error()).c_str());
}

void register_path_benchmarks() {
    for (PathCase &c : cases()) {
        benchmark::RegisterBenchmark((c.name + "/paired").c_str(), run_paired, &c)->UseRealTime();
        // Against the C library, over its own socket: ours alone, as it runs.
        if (c.libc) {
            benchmark::RegisterBenchmark((c.name + "/syslog").c_str(), run_ours, &c)->UseRealTime();
            benchmark::RegisterBenchmark((c.name + "/libc").c_str(), run_libc, &c)->UseRealTime();
        }
    }
}

void path_teardown() {
    delete environment;
    environment = nullptr;
}
