// A second real syslog daemon for the tests: syslog-ng in the foreground,
// from an unpacked tree of its packages (tools/unpack-syslog-ng makes one;
// it cannot be installed beside rsyslog) or from the system. Its syslog()
// sources take RFC 5424 alone (no-rfc3164-fallback), on UDP and TCP at
// 127.0.0.1, and one file records each message with the caller's template.
// Everything of its own (configuration, pid file, persist file, control
// socket) lies in the caller's folder. Linux only; stopped when the object
// goes away.
#ifndef MINISYSLOG_TEST_SYSLOG_NG_DAEMON_H
#define MINISYSLOG_TEST_SYSLOG_NG_DAEMON_H

#include <sys/types.h>

#include <cstdint>
#include <string>

class SyslogNgDaemon {
public:
    // root: the unpacked tree ("" or "/" for the system's); ports in host
    // order; line_template: syslog-ng's template of one recorded line,
    // whose first field is ${PROGRAM} and ends with "\n".
    SyslogNgDaemon(const std::string &root, const std::string &directory, std::uint16_t udp_port,
                   std::uint16_t tcp_port, const std::string &line_template);
    ~SyslogNgDaemon();
    SyslogNgDaemon(const SyslogNgDaemon &) = delete;
    SyslogNgDaemon &operator=(const SyslogNgDaemon &) = delete;

    // The daemon's program in root, or "" when there is none.
    static std::string find(const std::string &root);

    // Starts it and waits until a probe through each input came out; false
    // with the reason.
    bool start(std::string &why);
    void stop();

    std::string output_path() const { return directory_ + "/syslog-ng.log"; }

private:
    std::string root_, directory_, template_;
    std::uint16_t udp_port_, tcp_port_;
    pid_t pid_ = -1;
};

#endif
