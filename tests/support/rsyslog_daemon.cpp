/*
 * Writes a configuration for rsyslogd, runs the daemon as a child process and reads back what it
 * recorded. start() spawns it, then sends probes through the inputs until the output file shows
 * them; with a whole configuration of the caller's it waits for the ready ports to take
 * connections instead. The template written by start() and the parser in messages() share one line
 * format and must change together. pid_ is positive while a child is held, and stop(), kill_now()
 * and a start that finds the child ended set it back to -1.
 */
#include "support/rsyslog_daemon.h"

#include "platform/platform.h"
#include "support/posix_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// A stream frame begins with the byte count of the text and a space: the 20 bytes of
// "<13>probe-tcp: ready" go out as "20 <13>probe-tcp: ready". A datagram has bounds of its own and
// needs no count.
void send_probe(int family, int type, const sockaddr *to, socklen_t length, const std::string &text) {
    const int s = socket(family, type | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    if (type == SOCK_STREAM) {
        if (connect(s, to, length) == 0) {
            const std::string frame = std::to_string(text.size()) + " " + text;
            // Without MSG_NOSIGNAL, a connection that the daemon has already closed would raise
            // SIGPIPE and end the test process.
            send(s, frame.data(), frame.size(), MSG_NOSIGNAL);
        }
    } else {
        sendto(s, text.data(), text.size(), MSG_NOSIGNAL, to, length);
    }
    close(s);
}

namespace {

// A probe through a TLS input, by the library's own TLS stream; a probe
// needs no proof of the daemon.
void send_over_tls(std::uint16_t port, const std::string &text) {
    platform_address to;
    to.ipv4 = htonl(INADDR_LOOPBACK);
    to.port = htons(port);
    const platform_socket sock = minisyslog_platform_native.open_socket(PLATFORM_IPV4, 1);
    if (sock == PLATFORM_INVALID_SOCKET)
        return;
    if (minisyslog_platform_native.connect_socket(sock, &to, 1000)) {
        const platform_tls_settings settings{"127.0.0.1", nullptr, nullptr, nullptr, 0};
        char error[256];
        const platform_tls tls = minisyslog_platform_native.tls_open(sock, &settings, 1000, error, sizeof error);
        if (tls != PLATFORM_INVALID_TLS) {
            const std::string frame = std::to_string(text.size()) + " " + text;
            minisyslog_platform_native.tls_send(tls, frame.data(), static_cast<int>(frame.size()), 1000);
            // The TLS stream runs over sock, so it is closed first; sock is closed below whether
            // or not the connection and the handshake worked.
            minisyslog_platform_native.tls_close(tls);
        }
    }
    minisyslog_platform_native.close_socket(sock);
}

// A probe through a RELP input: open, one message, close, each answered
// before the next (within a second each).
void send_over_relp(std::uint16_t port, const std::string &text) {
    platform_address to;
    to.ipv4 = htonl(INADDR_LOOPBACK);
    to.port = htons(port);
    const platform_socket sock = minisyslog_platform_native.open_socket(PLATFORM_IPV4, 1);
    if (sock == PLATFORM_INVALID_SOCKET)
        return;
    const std::string offers = "relp_version=0\nrelp_software=probe,1,-\ncommands=syslog";
    // A RELP frame is a transaction number, a command, the length of the data, the data and a
    // newline. The offers are 54 bytes long, so the first frame starts "1 open 54 "; close has no
    // data and ends right after its length 0.
    const std::string frames[] = {"1 open " + std::to_string(offers.size()) + " " + offers + "\n",
                                  "2 syslog " + std::to_string(text.size()) + " " + text + "\n",
                                  "3 close 0\n"};
    if (minisyslog_platform_native.connect_socket(sock, &to, 1000)) {
        for (const std::string &frame : frames) {
            char answer[1024];
            // The content of an answer is not looked at: one byte is enough to go on to the next
            // frame. A failed send or an answer without bytes ends the exchange, and whether the
            // message got through shows in the daemon's output alone.
            if (minisyslog_platform_native.send_connected(sock, frame.data(), static_cast<int>(frame.size()),
                                                          1000) < 0 ||
                minisyslog_platform_native.receive_some(sock, answer, sizeof answer, 1000) <= 0)
                break;
        }
    }
    minisyslog_platform_native.close_socket(sock);
}

}  // namespace

sockaddr_in loopback4(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
}

namespace {

// Index i means the same input here, in wanted[] of probed() and in probes_seen_; 2 is plain TCP
// in all three. Another input needs an entry in each, and a higher bound in the loops that count
// to 6.
const char *const probe_programs[] = {"probe-udp4", "probe-udp6", "probe-tcp", "probe-local", "probe-tls",
                                     "probe-relp"};

}  // namespace

// The path is absolute because spawn() uses execv, which does not search PATH. With "" the child's
// execv fails, and start() then reports that the daemon ended.
std::string find_rsyslogd() {
    for (const char *candidate : {"/usr/sbin/rsyslogd", "/sbin/rsyslogd"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return "";
}

std::string find_rsyslog_module(const std::string &name) {
    for (const char *directory : {"/usr/lib/x86_64-linux-gnu/rsyslog", "/usr/lib/aarch64-linux-gnu/rsyslog",
                                  "/usr/lib/rsyslog", "/usr/lib64/rsyslog"}) {
        const std::string path = std::string(directory) + "/" + name + ".so";
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return "";
}

// A file that cannot be opened gives "", just as an empty one does, so the output can be polled
// before the daemon has created it.
std::string read_text_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty parts in the middle are kept, but a separator at the end adds none: "a\n\nb\n" gives "a",
// "" and "b". An empty text gives no parts at all.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

bool matches(const char *pattern, const char *text) {
    if (*pattern == '\0')
        return *text == '\0';
    // The run is tried as empty first, then one character longer at a time. For "a*#" and "ab7"
    // the '#' fails on 'b', so '*' takes the 'b' and '#' gets the 7. Several '*' multiply the
    // tries, so patterns should stay short.
    if (*pattern == '*')
        return matches(pattern + 1, text) || (*text && matches(pattern, text + 1));
    if (*text == '\0')
        return false;
    if (*pattern == '#' ? (*text >= '0' && *text <= '9') : *pattern == *text)
        return matches(pattern + 1, text + 1);
    return false;
}

std::vector<parsed_message> of_program(const std::vector<parsed_message> &all,
                                       const std::string &program, const std::string &pid) {
    std::vector<parsed_message> some;
    for (const parsed_message &m : all)
        if (m.program == program && (pid.empty() || m.pid == pid))
            some.push_back(m);
    return some;
}

// The parent returns at once with the child's id, or with -1 when fork failed; the rest runs in
// the child. A child that cannot set up its files or start the program exits with 127, which the
// caller learns by waiting for it.
pid_t spawn(const std::vector<std::string> &argv, const std::string &directory,
            const std::string &out_path, const std::string &err_path) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Opened before the chdir, so relative output paths count from the caller's directory, whereas
    // a relative argv[0] counts from the new one.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    if (out < 0 || err < 0 || chdir(directory.c_str()) != 0)
        _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0)
        dup2(null_in, 0);
    // execv wants a null-terminated array of non-const pointers but does not change the strings,
    // hence the cast. The pointers refer to argv's own strings, which outlive the call.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// A child ended by a signal gives the negated signal number, -15 for SIGTERM. Exit statuses run
// from 0 to 255, so -1000 cannot be confused with either.
int wait_child(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the child still runs. Asking before looking at the clock means
        // that a child which has already ended is reported even with a timeout of 0.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so a blocking wait will do here; it also reaps the child,
            // which would otherwise remain as a zombie.
            waitpid(pid, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

RsyslogDaemon::RsyslogDaemon(const std::string &directory, const daemon_inputs &inputs)
    : directory_(directory), inputs_(inputs) {}

RsyslogDaemon::~RsyslogDaemon() { stop(); }

std::vector<parsed_message> RsyslogDaemon::messages() const {
    // One message per line, fields split by '|' (the message is the last
    // field and may hold '|' itself).
    std::vector<parsed_message> all;
    for (const std::string &line : split(read_text_file(output_path()), '\n')) {
        std::vector<std::string> f;
        std::size_t start = 0;
        // Five bars end five fields, and the rest is the message: "user|notice|app[7]:|app|7| a|b"
        // gives pid "7" and msg " a|b".
        for (int i = 0; i < 5; ++i) {
            const std::size_t bar = line.find('|', start);
            if (bar == std::string::npos)
                break;
            f.push_back(line.substr(start, bar - start));
            start = bar + 1;
        }
        // A line with fewer than five bars is passed over, such as the later lines of a message
        // that holds line breaks.
        if (f.size() == 5)
            all.push_back({f[0], f[1], f[2], f[3], f[4], line.substr(start)});
    }
    return all;
}

// When the time runs out, the result is the shorter list found last, so callers must check its
// size.
std::vector<parsed_message> RsyslogDaemon::await(const std::string &program, const std::string &pid,
                                                 std::size_t count) const {
    std::vector<parsed_message> found;
    for (int i = 0; i < 100; ++i) {
        found = of_program(messages(), program, pid);
        if (found.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
}

// start() does not clear the output file, so probes of an earlier start are still in it. If that
// start counted 3 for an input, this one needs a fourth; inputs that were not asked for are passed
// over.
bool RsyslogDaemon::probed() const {
    const std::vector<parsed_message> all = messages();
    const bool wanted[] = {inputs_.udp4_port != 0, inputs_.udp6_port != 0, inputs_.tcp_port != 0,
                           !inputs_.socket_path.empty(), inputs_.tls_port != 0, inputs_.relp_port != 0};
    for (int i = 0; i < 6; ++i)
        if (wanted[i] && of_program(all, probe_programs[i]).size() <= probes_seen_[i])
            return false;
    return true;
}

// One refused port is enough for false, and an empty ready_ports gives true at once.
bool RsyslogDaemon::ports_ready() const {
    for (std::uint16_t port : inputs_.ready_ports) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = loopback4(port);
        inet_pton(AF_INET, inputs_.ready_address.c_str(), &at.sin_addr);
        const bool taken = s >= 0 && connect(s, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0;
        if (s >= 0)
            close(s);
        if (!taken)
            return false;
    }
    return true;
}

// A daemon already held is left alone and counts as started. After a timeout pid_ still holds the
// child, so that stop() or the destructor can end it.
bool RsyslogDaemon::start(std::string &why) {
    if (pid_ > 0)
        return true;
    const std::string work = directory_ + "/work";
    // On a second start the folder exists already and mkdir fails, which is why its result is not
    // looked at.
    mkdir(work.c_str(), 0700);
    const std::string config = config_path();
    if (!inputs_.whole_config.empty()) {
        std::ofstream out(config);
        out << inputs_.whole_config;
    } else {
        // The stream closes at the end of this block, so the whole file is on hand before rsyslogd
        // is spawned to read it.
        std::ofstream out(config);
        // No name look-ups of senders: they would ask the machine's DNS.
        out << "global(workDirectory=\"" << work << "\" net.enableDNS=\"off\"";
        if (inputs_.tls_port)
            out << " DefaultNetstreamDriverCAFile=\"" << inputs_.tls_ca << "\" DefaultNetstreamDriverCertFile=\""
                << inputs_.tls_cert << "\" DefaultNetstreamDriverKeyFile=\"" << inputs_.tls_key << "\"";
        out << ")\n";
        // One load serves both UDP inputs, as imtcp below serves plain TCP and TLS. It has to come
        // before the input lines, since rsyslog knows an input type once its module is loaded.
        if (inputs_.udp4_port || inputs_.udp6_port)
            out << "module(load=\"imudp\")\n";
        if (inputs_.udp4_port)
            out << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << inputs_.udp4_port << "\")\n";
        if (inputs_.udp6_port)
            out << "input(type=\"imudp\" address=\"::1\" port=\"" << inputs_.udp6_port << "\")\n";
        if (inputs_.tcp_port || inputs_.tls_port)
            out << "module(load=\"imtcp\")\n";
        if (inputs_.tcp_port)
            out << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << inputs_.tcp_port << "\")\n";
        if (inputs_.tls_port)
            out << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << inputs_.tls_port
                << "\" StreamDriver.Name=\"gtls\" StreamDriver.Mode=\"1\" StreamDriver.AuthMode=\"anon\")\n";
        if (inputs_.relp_port)
            out << "module(load=\"imrelp\")\n"
                << "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << inputs_.relp_port << "\")\n";
        // Never the machine's own socket: only the caller's path.
        if (!inputs_.socket_path.empty())
            out << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                << "input(type=\"imuxsock\" Socket=\"" << inputs_.socket_path << "\""
                << (inputs_.socket_reads_header
                        ? " UseSpecialParser=\"off\" IgnoreTimestamp=\"off\""
                        : inputs_.socket_regular_parsers ? " UseSpecialParser=\"off\"" : "")
                << ")\n";
        // Six fields with five bars between them, as messages() expects. The doubled backslash
        // leaves a \n in the file, which rsyslog itself turns into the line break.
        out << "template(name=\"fields\" type=\"string\" string=\"%syslogfacility-text%|"
               "%syslogseverity-text%|%syslogtag%|%programname%|%procid%|%msg%\\n\")\n"
            << "*.* action(type=\"omfile\" file=\"" << output_path() << "\" template=\"fields\")\n"
            << inputs_.extra_config;
    }
    // With -n rsyslogd stays in the foreground, so pid_ is the daemon itself. Were it to go to the
    // background, the waits and signals would reach a parent that has already ended.
    pid_ = spawn({find_rsyslogd(), "-n", "-f", config, "-i", pid_path()},
                 directory_, directory_ + "/rsyslogd.out", directory_ + "/rsyslogd.err");
    if (pid_ < 0) {
        why = "fork failed";
        return false;
    }
    if (!inputs_.whole_config.empty()) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (ports_ready())
                return true;
            int status;
            // This reaps the child and frees its id. pid_ must then become -1, or a later stop()
            // could signal an unrelated process that was given the same id.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why = "rsyslogd ended at start: " + read_text_file(directory_ + "/rsyslogd.err");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        why = "rsyslogd's ports took no connection within 10 s: " + read_text_file(directory_ + "/rsyslogd.err");
        return false;
    }
    // Ready once a probe through every input comes out at the other end.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (inputs_.udp4_port) {
            const sockaddr_in at = loopback4(inputs_.udp4_port);
            send_probe(AF_INET, SOCK_DGRAM, reinterpret_cast<const sockaddr *>(&at), sizeof at,
                    "<13>probe-udp4: ready");
        }
        if (inputs_.udp6_port) {
            sockaddr_in6 at{};
            at.sin6_family = AF_INET6;
            at.sin6_port = htons(inputs_.udp6_port);
            at.sin6_addr = in6addr_loopback;
            send_probe(AF_INET6, SOCK_DGRAM, reinterpret_cast<const sockaddr *>(&at), sizeof at,
                    "<13>probe-udp6: ready");
        }
        if (inputs_.tcp_port) {
            const sockaddr_in at = loopback4(inputs_.tcp_port);
            send_probe(AF_INET, SOCK_STREAM, reinterpret_cast<const sockaddr *>(&at), sizeof at,
                    "<13>probe-tcp: ready");
        }
        if (!inputs_.socket_path.empty()) {
            sockaddr_un at{};
            at.sun_family = AF_UNIX;
            // sun_path holds 108 bytes on Linux with the closing null, so the socket path may have
            // at most 107 characters.
            std::snprintf(at.sun_path, sizeof at.sun_path, "%s", inputs_.socket_path.c_str());
            send_probe(AF_UNIX, SOCK_DGRAM, reinterpret_cast<const sockaddr *>(&at), sizeof at,
                    "<13>probe-local: ready");
        }
        if (inputs_.tls_port)
            send_over_tls(inputs_.tls_port, "<13>probe-tls: ready");
        if (inputs_.relp_port)
            send_over_relp(inputs_.relp_port, "<13>probe-relp: ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (probed()) {
            // A later start waits for probes beyond the ones seen so far.
            const std::vector<parsed_message> all = messages();
            for (int i = 0; i < 6; ++i)
                probes_seen_[i] = of_program(all, probe_programs[i]).size();
            return true;
        }
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = "rsyslogd ended at start: " + read_text_file(directory_ + "/rsyslogd.err");
            return false;
        }
    }
    why = "rsyslogd did not record a probe through each input within 10 s: " +
          read_text_file(directory_ + "/rsyslogd.err");
    return false;
}

// SIGTERM lets rsyslogd finish its work; if that takes over 5 s, wait_child() kills it. With pid_
// at -1 a second call, such as the destructor's, does nothing, and start() may run again.
void RsyslogDaemon::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    wait_child(pid_, std::chrono::seconds(5));
    pid_ = -1;
}

// The daemon gets no chance to write out what it still holds in memory or to remove its pid file.
// The wait reaps it, so it is gone when this returns.
void RsyslogDaemon::kill_now() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    wait_child(pid_, std::chrono::seconds(5));
    pid_ = -1;
}
