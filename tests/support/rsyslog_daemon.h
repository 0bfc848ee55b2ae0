// A real syslog daemon for the tests and benchmarks: rsyslogd in the
// foreground with a configuration of the caller's own, in a temporary
// folder (pid file, work directory, output file). It listens only on the
// inputs asked for (UDP on 127.0.0.1 or ::1, TCP on 127.0.0.1 with octet
// counting, the same inside TLS, RELP on 127.0.0.1, a local socket at a path
// of the caller's), never on the
// machine's /dev/log, and records the facility, severity, tag, program
// name, process id and message it parsed from every message, one per line.
// It counts as started once a probe through each of its inputs came out.
//
// Linux only. Stopped when the object goes away, whatever happened.
#ifndef MINISYSLOG_TEST_RSYSLOG_DAEMON_H
#define MINISYSLOG_TEST_RSYSLOG_DAEMON_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// One message as the daemon parsed it.
struct parsed_message {
    std::string facility, severity, tag, program, pid, msg;
};

// Where the daemon listens; ports in host order, 0 (or "") for none.
struct daemon_inputs {
    std::uint16_t udp4_port = 0;  // imudp on 127.0.0.1
    std::uint16_t udp6_port = 0;  // imudp on ::1
    std::uint16_t tcp_port = 0;   // imtcp on 127.0.0.1
    // imtcp inside TLS on 127.0.0.1 (OpenSSL's driver, any client taken),
    // with the server's certificate, its key and the CA that signed it.
    std::uint16_t tls_port = 0;
    std::string tls_cert, tls_key, tls_ca;
    std::string socket_path;      // imuxsock
    std::uint16_t relp_port = 0;  // imrelp on 127.0.0.1
    // The local socket reads the message through the regular parsers, as the
    // network inputs do (RFC 5424 needs them), and keeps its own time stamp
    // rather than the time of receipt. A local RFC 3164 message carries no
    // host name, so none is looked for (ParseHostname stays off).
    bool socket_reads_header = false;
    // The local socket's one setting that RFC 5424 needs: the regular
    // parsers (UseSpecialParser off), everything else left at its default.
    bool socket_regular_parsers = false;
    // More configuration, after the inputs: a template and an action of the
    // caller's own, say.
    std::string extra_config;
    // A whole configuration of the caller's own, in place of everything
    // above: the daemon counts as started once each of ready_ports (TCP at
    // ready_address) takes a connection, and messages() reads nothing.
    std::string whole_config;
    std::vector<std::uint16_t> ready_ports;
    std::string ready_address = "127.0.0.1";
};

// The installed rsyslogd, or "" (tools/install-deps installs it).
std::string find_rsyslogd();

// The path of one of rsyslogd's installed modules ("mmpstrucdata"), or "".
std::string find_rsyslog_module(const std::string &name);

class RsyslogDaemon {
public:
    // directory: an existing folder of the caller's, for the daemon's files.
    RsyslogDaemon(const std::string &directory, const daemon_inputs &inputs);
    ~RsyslogDaemon();
    RsyslogDaemon(const RsyslogDaemon &) = delete;
    RsyslogDaemon &operator=(const RsyslogDaemon &) = delete;

    // Starts it, or starts it again after stop(); false with the reason.
    bool start(std::string &why);
    void stop();
    // Ends it at once with SIGKILL, as a crash would.
    void kill_now();
    bool running() const { return pid_ > 0; }

    std::string output_path() const { return directory_ + "/messages.log"; }
    std::string config_path() const { return directory_ + "/rsyslog.conf"; }
    std::string pid_path() const { return directory_ + "/rsyslogd.pid"; }
    // Everything recorded so far.
    std::vector<parsed_message> messages() const;
    // Waits (up to about 5 s) until at least count messages of a program,
    // and of one process of it when pid is given, are recorded; gives them.
    std::vector<parsed_message> await(const std::string &program, const std::string &pid,
                                      std::size_t count) const;

private:
    bool probed() const;
    bool ports_ready() const;

    std::string directory_;
    daemon_inputs inputs_;
    pid_t pid_ = -1;
    std::size_t probes_seen_[6] = {};  // per input, by an earlier start
};

// The messages of one program, and of one process of it when pid is given.
std::vector<parsed_message> of_program(const std::vector<parsed_message> &all,
                                       const std::string &program, const std::string &pid = "");

// A small pattern match: '#' stands for one decimal digit, '*' for any run
// of characters (also none), every other character for itself.
bool matches(const char *pattern, const char *text);

// Sends one probe through a daemon's input; quiet about failures, which
// only mean the input is not ready yet. A stream gets one octet-counted frame.
void send_probe(int family, int type, const sockaddr *to, socklen_t length, const std::string &text);
sockaddr_in loopback4(std::uint16_t port);

std::string read_text_file(const std::string &path);
std::vector<std::string> split(const std::string &text, char separator);

// Starts a program with its standard output and error going to files, in a
// working directory of its own; the caller waits for it or ends it.
pid_t spawn(const std::vector<std::string> &argv, const std::string &directory,
            const std::string &out_path, const std::string &err_path);

// Waits for a child at most timeout; gives its exit status, or -1000 when it
// did not end in time (it is then killed).
int wait_child(pid_t pid, std::chrono::milliseconds timeout);

#endif
