/*
 * Runs syslog-ng as a child process, on a configuration written into the caller's folder, and
 * waits until it has recorded a probe over UDP and one over TCP. Spawning, probing, waiting and
 * file reading come from the helpers of the rsyslog daemon. The root folder decides where the
 * program, its modules and its shared libraries are taken from. pid_ holds the child from start()
 * to stop(), or until start() finds that it has ended.
 */
#include "support/syslog_ng_daemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/rsyslog_daemon.h"

namespace {

// With root "/opt/ng" the path "/usr/sbin/syslog-ng" becomes "/opt/ng/usr/sbin/syslog-ng"; with ""
// or "/" it stays as it is.
std::string in_root(const std::string &root, const std::string &path) {
    return (root.empty() || root == "/" ? "" : root) + path;
}

// Lines of the output that the probes wrote.
std::size_t probes_recorded(const std::string &path, const std::string &program) {
    std::size_t count = 0;
    // rfind from position 0 is a test of the line's beginning. The caller's template must
    // therefore put a '|' right after the program name, or no probe is counted and start() times
    // out.
    for (const std::string &line : split(read_text_file(path), '\n'))
        if (line.rfind(program + "|", 0) == 0)
            ++count;
    return count;
}

}  // namespace

std::string SyslogNgDaemon::find(const std::string &root) {
    const std::string program = in_root(root, "/usr/sbin/syslog-ng");
    return access(program.c_str(), X_OK) == 0 ? program : "";
}

SyslogNgDaemon::SyslogNgDaemon(const std::string &root, const std::string &directory,
                               std::uint16_t udp_port, std::uint16_t tcp_port,
                               const std::string &line_template)
    : root_(root), directory_(directory), template_(line_template), udp_port_(udp_port),
      tcp_port_(tcp_port) {}

SyslogNgDaemon::~SyslogNgDaemon() { stop(); }

bool SyslogNgDaemon::start(std::string &why) {
    const std::string program = find(root_);
    if (program.empty()) {
        why = "no syslog-ng in " + root_;
        return false;
    }
    const std::string config = directory_ + "/syslog-ng.conf";
    {
        // The block closes the stream, so the configuration is complete on disk before the daemon
        // starts.
        std::ofstream out(config);
        // No name look-ups of senders: they would ask the machine's DNS.
        out << "@version: 3.38\n"
            << "options { use-dns(no); dns-cache(no); keep-hostname(yes); stats-freq(0); };\n"
            << "source s_test {\n"
            << "  syslog(ip(127.0.0.1) port(" << udp_port_
            << ") transport(\"udp\") flags(no-rfc3164-fallback));\n"
            << "  syslog(ip(127.0.0.1) port(" << tcp_port_
            << ") transport(\"tcp\") flags(no-rfc3164-fallback));\n"
            << "};\n"
            << "destination d_test { file(\"" << output_path() << "\" template(\"" << template_
            << "\")); };\n"
            << "log { source(s_test); destination(d_test); };\n";
    }
    const std::string libraries = in_root(root_, "/usr/lib/x86_64-linux-gnu") + ":" +
                                  in_root(root_, "/lib/x86_64-linux-gnu") + ":" +
                                  in_root(root_, "/usr/lib/syslog-ng");
    // The child inherits this through fork and execv, so the program finds the libraries of its
    // own tree. It is taken out again right after spawn(), or programs started later would load
    // those libraries too.
    setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    // -F keeps the daemon in the foreground, so pid_ is the daemon itself and not a parent that
    // soon ends. The module path names the same 3.38 as the configuration's @version line.
    pid_ = spawn({program, "-F", "-f", config, "--module-path=" + in_root(root_, "/usr/lib/syslog-ng/3.38"),
                  "--pidfile=" + directory_ + "/syslog-ng.pid",
                  "--persist-file=" + directory_ + "/syslog-ng.persist",
                  "--control=" + directory_ + "/syslog-ng.ctl"},
                 directory_, directory_ + "/syslog-ng.out", directory_ + "/syslog-ng.err");
    unsetenv("LD_LIBRARY_PATH");
    if (pid_ < 0) {
        why = "fork failed";
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const sockaddr_in udp = loopback4(udp_port_), tcp = loopback4(tcp_port_);
        // The probes are in RFC 5424 form, as the sources take nothing older; "-" stands for a
        // field left out. Over TCP the 31 bytes go out as "31 <13>1 - - probe-tcp - - - ready".
        send_probe(AF_INET, SOCK_DGRAM, reinterpret_cast<const sockaddr *>(&udp), sizeof udp,
                   "<13>1 - - probe-udp4 - - - ready");
        send_probe(AF_INET, SOCK_STREAM, reinterpret_cast<const sockaddr *>(&tcp), sizeof tcp,
                   "<13>1 - - probe-tcp - - - ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (probes_recorded(output_path(), "probe-udp4") > 0 &&
            probes_recorded(output_path(), "probe-tcp") > 0)
            return true;
        int status;
        // A child that has ended is reaped here, so pid_ is cleared to keep stop() from signalling
        // an id that may be in use again.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = "syslog-ng ended at start: " + read_text_file(directory_ + "/syslog-ng.err") +
                  read_text_file(directory_ + "/syslog-ng.out");
            return false;
        }
    }
    why = "syslog-ng did not record a probe through each input within 10 s: " +
          read_text_file(directory_ + "/syslog-ng.err");
    return false;
}

// Without a child this does nothing, so the destructor may follow an explicit stop().
void SyslogNgDaemon::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    if (wait_child(pid_, std::chrono::milliseconds(5000)) == -1000)
        kill(pid_, SIGKILL);
    pid_ = -1;
}
