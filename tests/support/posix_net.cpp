/*
 * Provides the sockets, network namespaces and child processes that network tests run on. The
 * receivers bind on construction and then hand out datagrams or length-prefixed frames, with a
 * timeout for each wait. A TestNetns is created under a name, set up with ip commands and then
 * sealed into a bare descriptor, through which a NetnsEntry moves the calling thread inside for as
 * long as the entry lives. Constructors show failure in their state, such as a descriptor of -1 or
 * an error text, and functions in their return value.
 */
#include "support/posix_net.h"

#include "support/os_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <random>
#include <fcntl.h>
#include <grp.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The next datagram on fd, whole; false when none arrives within timeout_ms.
bool receive_datagram(int fd, std::string *datagram, int timeout_ms) {
    pollfd ready{fd, POLLIN, 0};
    if (fd < 0 || poll(&ready, 1, timeout_ms) <= 0)
        return false;
    std::string buffer(65536, '\0');
    // MSG_DONTWAIT keeps recv from blocking when the datagram that poll announced is gone again,
    // as after a failed checksum.
    const ssize_t got = recv(fd, &buffer[0], buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0)
        return false;
    buffer.resize(static_cast<std::size_t>(got));
    *datagram = buffer;
    return true;
}

}  // namespace

// Both address and port are in network order and go into the socket address unchanged. Port 0 lets
// the kernel choose, and getsockname reads the choice back.
UdpReceiver::UdpReceiver(std::uint32_t address, std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = address;
    at.sin_port = port;
    socklen_t length = sizeof at;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    // Room for the largest datagram, so that none is lost to a full queue.
    const int room = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    port_ = at.sin_port;
}

UdpReceiver::~UdpReceiver() {
    if (fd_ >= 0)
        close(fd_);
}

bool UdpReceiver::receive(std::string *datagram, int timeout_ms) {
    return receive_datagram(fd_, datagram, timeout_ms);
}

LocalDatagramReceiver::LocalDatagramReceiver(const std::string &path) : path_(path) {
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    // The array must hold the closing NUL as well, so a path exactly as long as the array is
    // refused: with Linux's 108 bytes, 107 characters is the longest that fits.
    if (path.size() >= sizeof at.sun_path) {
        error_ = "socket path too long: " + path;
        return;
    }
    std::memcpy(at.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        error_ = "bind " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return;
    }
    // Set only after a successful bind, so that the destructor unlinks only a socket file this
    // object created.
    fd_ = fd;
}

LocalDatagramReceiver::~LocalDatagramReceiver() {
    if (fd_ < 0)
        return;
    close(fd_);
    unlink(path_.c_str());
}

bool LocalDatagramReceiver::receive(std::string *datagram, int timeout_ms) {
    return receive_datagram(fd_, datagram, timeout_ms);
}

// Finds a port by binding a trial socket of the wanted kind, since TCP and UDP ports are separate,
// and closing it again. The result is in host order; 0 means that no socket could be made or that
// 200 tries found nothing.
std::uint16_t free_loopback_port(bool stream) {
    // Below the kernel's range of ephemeral ports: a daemon stopped and
    // started again on its port must not find it taken meanwhile as the
    // local port of another suite's connection.
    constexpr unsigned FIRST = 20000, COUNT = 12000;
    static std::random_device seed;
    static std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The range is 20000 to 31999, under Linux's default ephemeral start of 32768.
        const std::uint16_t port = static_cast<std::uint16_t>(FIRST + pick() % COUNT);
        const int s = socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        if (s < 0)
            return 0;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(port);
        const bool free = bind(s, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0;
        close(s);
        if (free)
            return port;
    }
    return 0;
}

// The port is taken in network order, whereas free_loopback_port returns host order, so passing
// one to the other needs htons.
StreamReceiver::StreamReceiver(int receive_buffer, int backlog, std::uint16_t port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return;
    // A later listener may take the port again while this one's connection
    // waits out its end.
    const int reuse = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // Set before listening, so that an accepted connection has it too.
    if (receive_buffer > 0)
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = port;
    socklen_t length = sizeof at;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &length) != 0 ||
        listen(listener_, backlog) != 0) {
        close(listener_);
        listener_ = -1;
        return;
    }
    port_ = at.sin_port;
}

StreamReceiver::StreamReceiver(const std::string &path) : path_(path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
    if (listener_ >= 0 && (bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
                           listen(listener_, 4) != 0)) {
        close(listener_);
        listener_ = -1;
    }
}

StreamReceiver::~StreamReceiver() {
    if (connection_ >= 0)
        close(connection_);
    if (listener_ >= 0)
        close(listener_);
    if (!path_.empty())
        unlink(path_.c_str());
}

// Returns up to count messages from one connection, which the first successful call accepts and
// later calls keep using. Bytes behind the last returned frame stay in pending_ for the next call.
// A timeout, a closed connection or an error ends the call with the frames found so far. The
// timeout applies to each wait, not to the call as a whole.
std::vector<std::string> StreamReceiver::frames(std::size_t count, int timeout_ms) {
    std::vector<std::string> found;
    if (connection_ < 0) {
        pollfd ready{listener_, POLLIN, 0};
        if (listener_ < 0 || poll(&ready, 1, timeout_ms) <= 0)
            return found;
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection_ < 0)
            return found;
    }
    while (found.size() < count) {
        // Whole frames first: "LENGTH SP MESSAGE".
        const std::size_t blank = pending_.find(' ');
        if (blank != std::string::npos) {
            const std::string digits = pending_.substr(0, blank);
            // Anything but 1 to 5 digits before the blank means the framing is lost: everything
            // pending is returned behind a "!" and also stays in pending_, so the next call
            // reports it again. The digit limit also keeps stoul within range.
            if (digits.empty() || digits.size() > 5 ||
                digits.find_first_not_of("0123456789") != std::string::npos) {
                found.push_back("!" + pending_);
                return found;
            }
            const std::size_t length = std::stoul(digits);
            // With "5 hello3 ab" pending, blank is 1 and length is 5, so 7 bytes make up the first
            // frame and "hello" is taken. The remaining "3 ab" needs 5 bytes and has 4, so it
            // waits for more.
            if (pending_.size() >= blank + 1 + length) {
                found.push_back(pending_.substr(blank + 1, length));
                pending_.erase(0, blank + 1 + length);
                continue;
            }
        }
        pollfd ready{connection_, POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) <= 0)
            break;
        char chunk[65536];
        const ssize_t got = recv(connection_, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
    return found;
}

bool ipv4_interface_up_besides_loopback() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool up = false;
    // ifa_addr is null for an interface without an address, so it is tested before its family is
    // read. The first match ends the loop.
    for (const ifaddrs *entry = list; entry && !up; entry = entry->ifa_next)
        up = entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
             (entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK);
    freeifaddrs(list);
    return up;
}

namespace {

std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

bool run_ip(const std::vector<std::string> &words, std::string *output) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), words.begin(), words.end());
    const ProcessResult result = run_process(argv, ".");
    // The error stream is included so that a caller's error text carries ip's own complaint.
    if (output)
        *output = result.out + result.err;
    return result.started && result.exit_status == 0;
}

// An empty string means that namespaces can be used. Listing them also shows whether the ip
// program is there at all, because run_ip fails when it cannot be started.
std::string TestNetns::unavailable_reason() {
    if (geteuid() != 0)
        return "needs root to create network namespaces";
    std::string output;
    if (!run_ip({"netns", "list"}, &output))
        return "`ip netns` is unavailable: " + output;
    return "";
}

TestNetns::TestNetns(const std::string &role) {
    static int serial = 0;
    // Process id and serial number keep names apart between processes and between objects: the
    // second one in process 812 with role "client" is minisyslog-812-2-client.
    name_ = "minisyslog-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" + role;
    std::string output;
    if (!run_ip({"netns", "add", name_}, &output)) {
        error_ = "ip netns add " + name_ + ": " + output;
        return;
    }
    named_ = true;
    // The loopback link of a new namespace starts down; if this fails, ip() leaves the reason in
    // error_.
    ip({"link", "set", "lo", "up"});
}

TestNetns::~TestNetns() {
    remove_name();
    if (fd_ >= 0)
        close(fd_);
}

void TestNetns::remove_name() {
    // Clearing the flag makes a second call do nothing, so the destructor does not delete the name
    // again after seal().
    if (named_)
        run_ip({"netns", "delete", name_});
    named_ = false;
}

bool TestNetns::ip(const std::vector<std::string> &words) {
    if (!ok())
        return false;
    // With -n, ip works inside the named namespace while this process stays where it is.
    std::vector<std::string> command{"-n", name_};
    command.insert(command.end(), words.begin(), words.end());
    std::string output;
    if (run_ip(command, &output))
        return true;
    error_ = "ip " + joined(command) + ": " + output;
    return false;
}

bool TestNetns::seal() {
    if (!ok())
        return false;
    // The open descriptor keeps the namespace alive once its name is gone, so it must be opened
    // first. After that the kernel cleans up by itself when the last user is gone, even if the
    // test dies. Links and addresses have to be set up before sealing, as ip() finds the namespace
    // by its name.
    fd_ = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "cannot open /run/netns/" + name_ + ": " + std::strerror(errno);
        return false;
    }
    remove_name();
    return true;
}

NetnsEntry::NetnsEntry(const TestNetns &netns) {
    // setns moves only the calling thread, so the way back is taken from the thread's own entry
    // and the object has to be destroyed on the thread that made it.
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || netns.fd() < 0)
        return;
    // A socket created while inside belongs to this namespace for good, even after the thread has
    // left.
    entered_ = setns(netns.fd(), CLONE_NEWNET) == 0;
}

NetnsEntry::~NetnsEntry() {
    if (entered_ && setns(home_, CLONE_NEWNET) != 0) {
        // Going on in the test's namespace could reach the machine's network
        // with what was meant for the test's link: stop here.
        std::perror("cannot return to the original network namespace");
        std::abort();
    }
    if (home_ >= 0)
        close(home_);
}

// Tells whether the C library does host lookups itself, in the caller's namespace. A caching
// daemon is reached through a socket file and would answer from the network it runs in. An
// unreadable configuration or one without a hosts line gives false.
bool name_lookup_stays_in_namespace() {
    if (access("/var/run/nscd/socket", F_OK) == 0)
        return false;
    std::FILE *config = std::fopen("/etc/nsswitch.conf", "r");
    if (!config)
        return false;
    char line[512];
    bool plain = false;
    while (std::fgets(line, sizeof line, config)) {
        if (std::strncmp(line, "hosts:", 6) != 0)
            continue;
        plain = true;
        // "hosts: files dns" gives true; one further word, such as "mymachines" or
        // "[NOTFOUND=return]", gives false.
        for (char *word = std::strtok(line + 6, " \t\n"); word; word = std::strtok(nullptr, " \t\n"))
            plain = plain && (std::strcmp(word, "files") == 0 || std::strcmp(word, "dns") == 0);
        break;
    }
    std::fclose(config);
    return plain;
}

long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool drop_privileges() {
    const gid_t nobody_group = 65534;
    const uid_t nobody = 65534;
    // The order matters: once setuid has given up root, the groups can no longer be changed.
    return setgroups(0, nullptr) == 0 && setgid(nobody_group) == 0 && setuid(nobody) == 0 &&
           geteuid() == nobody;
}

// Runs fn in a forked child and returns its exit status, or -1 when it could not be run, timed out
// or died by a signal. The result travels through a shared mapping that starts with the caller's
// bytes, so it must be plain data without pointers to memory the child allocates. A negative
// timeout waits without limit.
int run_in_child(int (*fn)(void *result), void *result, std::size_t size, int timeout_ms) {
    // mmap refuses a length of 0, hence the minimum of one byte, repeated in munmap.
    void *shared = mmap(nullptr, size ? size : 1, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return -1;
    std::memcpy(shared, result, size);
    std::fflush(nullptr);
    const pid_t child = fork();
    // _exit skips the exit handlers and stdio buffers inherited from the parent, so fn must flush
    // what it prints. Only the low 8 bits of its return value arrive.
    if (child == 0)
        _exit(fn(shared));
    int status = 0;
    const long deadline = monotonic_ms() + timeout_ms;
    for (pid_t done = 0; child > 0 && done != child;) {
        const bool late = timeout_ms >= 0 && monotonic_ms() >= deadline;
        if (late)
            kill(child, SIGKILL);
        // Before the deadline this only polls, with a 1 ms pause between tries. Once late, the
        // child has been sent SIGKILL and the blocking wait collects it, so no zombie stays
        // behind.
        done = waitpid(child, &status, timeout_ms < 0 || late ? 0 : WNOHANG);
        if (done < 0 && errno != EINTR)
            break;
        if (done == 0)
            usleep(1000);
    }
    // Copied back after a timeout as well, so result then holds whatever the child had written by
    // then.
    std::memcpy(result, shared, size);
    munmap(shared, size ? size : 1);
    return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
