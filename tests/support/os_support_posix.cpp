/*
 * Implements the test support on POSIX calls: a loopback UDP socket, stdout redirected at the
 * descriptor, child processes and network namespaces. Failures are recorded rather than thrown: a
 * receiver or capture that could not be set up keeps its descriptor at -1, and its methods then
 * return false, 0 or an empty string. The namespace class works by running the ip command through
 * run_process, which collects a child's output and exit status.
 */
#include "support/os_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string errno_text(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// Reads to the end of the file. An interrupted read is tried again; another error ends the text
// with what was read so far.
std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// Runs a command quietly; true when it exited with 0.
bool run_quiet(const std::vector<std::string> &argv) {
    const ProcessResult result = run_process(argv, ".");
    return result.started && result.exit_status == 0;
}

}  // namespace

LoopbackReceiver::LoopbackReceiver(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = errno_text("socket");
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // The text is made before close(), which may overwrite errno.
        error_ = errno_text("bind 127.0.0.1");
        close(fd);
        return;
    }
    handle_ = fd;
    // getsockname has replaced the address with the bound one, so for port 0 this is the port the
    // kernel picked, already in network order.
    port_ = address.sin_port;
}

LoopbackReceiver::~LoopbackReceiver() {
    if (handle_ >= 0)
        close(static_cast<int>(handle_));
}

bool LoopbackReceiver::receive(std::string &datagram, int timeout_ms) {
    if (handle_ < 0)
        return false;
    pollfd waiting{static_cast<int>(handle_), POLLIN, 0};
    if (poll(&waiting, 1, timeout_ms) <= 0)
        return false;
    // Larger than the largest UDP payload over IPv4, so recv cuts nothing off.
    char buffer[65536];
    const ssize_t got = recv(static_cast<int>(handle_), buffer, sizeof buffer, 0);
    if (got < 0)
        return false;
    datagram.assign(buffer, static_cast<std::size_t>(got));
    return true;
}

int LoopbackReceiver::enlarge_queue(int bytes) {
    if (handle_ < 0)
        return 0;
    const int fd = static_cast<int>(handle_);
    // SO_RCVBUFFORCE passes net.core.rmem_max; it needs CAP_NET_ADMIN.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int size = 0;
    socklen_t length = sizeof size;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

StdoutCapture::StdoutCapture() {
    char name[] = "/tmp/minisyslog-stdout-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return;
    path_ = name;
    // Text that stdio still holds belongs to the old stdout, so it has to leave before the
    // descriptor is swapped.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
    // Makes the destructor's call harmless after an explicit finish(), and covers a constructor
    // that got no temporary file.
    if (finished_ || saved_ < 0)
        return {};
    finished_ = true;
    // This flush must come while the descriptor still leads to the file, or the last captured text
    // would go to the real stdout.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::string text;
    // A fresh open starts reading at offset 0, whereas the descriptor used for writing stood at
    // the end of the file.
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        text = read_all(fd);
        close(fd);
    }
    unlink(path_.c_str());
    return text;
}

ProcessResult run_process(const std::vector<std::string> &argv,
                          const std::string &working_directory) {
    ProcessResult result;
    int out_pipe[2], err_pipe[2];
    if (argv.empty() || pipe2(out_pipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The copies made by dup2 do not carry the close-on-exec flag, so they survive execvp
        // while the original pipe ends close there.
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        const int null_input = open("/dev/null", O_RDONLY);
        if (null_input >= 0)
            dup2(null_input, STDIN_FILENO);
        if (chdir(working_directory.c_str()) != 0)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent has to give up its write ends: while one is open, the reads below never see the
    // end of the file and the loop would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (child < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    // Both pipes are drained together so that neither can fill and block
    // the child.
    pollfd pipes[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *texts[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (poll(pipes, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // At the end of a stream poll may report POLLHUP without POLLIN; the read then returns
            // 0 and retires the pipe.
            if (pipes[i].fd < 0 || !(pipes[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[4096];
            const ssize_t got = read(pipes[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(pipes[i].fd);
                // poll ignores a negative descriptor, so the other pipe can go on being drained
                // from the same array.
                pipes[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Status 127 is what the child returns when execvp fails, so it stands for "not started",
    // whoever returned it. A failed chdir counts as started, with status 126.
    result.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool running_privileged() { return geteuid() == 0; }

long udp_receive_drops(std::uint16_t port) {
    return udp_drops_in_tables(port, {"/proc/net/udp", "/proc/net/udp6"});
}

bool running_under_wine() { return false; }

LoopbackNamespace::LoopbackNamespace(const std::string &name) : name_(name) {
    // A namespace left by an earlier, interrupted run is replaced.
    run_quiet({"ip", "netns", "del", name_});
    if (!run_quiet({"ip", "netns", "add", name_})) {
        error_ = "ip netns add " + name_ + " failed";
        return;
    }
    ok_ = true;
    if (!run_quiet({"ip", "netns", "exec", name_, "ip", "link", "set", "lo", "up"})) {
        error_ = "cannot bring up the loopback link in " + name_;
        ok_ = false;
    }
}

LoopbackNamespace::~LoopbackNamespace() { run_quiet({"ip", "netns", "del", name_}); }

// The result is ready for run_process: {"id"} becomes ip netns exec NAME id.
std::vector<std::string> LoopbackNamespace::wrap(const std::vector<std::string> &argv) const {
    std::vector<std::string> wrapped = {"ip", "netns", "exec", name_};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}
