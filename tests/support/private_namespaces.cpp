/*
 * Gives the calling process a network and a mount namespace in which its own socket can stand at
 * /dev/log. enter_private_namespaces() must succeed first, because bind_on_dev_log() and
 * unbind_dev_log() act on whatever /dev the caller sees. Each step returns an empty string or a
 * text with the system's reason, and the first failure ends the sequence.
 */
#include "support/private_namespaces.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so it has to run before another call can overwrite it; loopback_up() therefore
// builds its error text before closing the socket.
std::string failed(const std::string &what) { return what + ": " + std::strerror(errno); }

std::string loopback_up() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failed("socket");
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    std::string error;
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        error = failed("lo flags");
    } else {
        // Adds IFF_UP to the flags just read, since setting IFF_UP alone would ask for the others
        // to be cleared.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            error = failed("lo up");
    }
    close(fd);
    return error;
}

// A tmpfs at `dir` holding what the machine's /dev holds: each entry is
// bind-mounted from there (links copied), so that the copy can take files of
// its own without one appearing in the machine's /dev. The machine's log
// socket is left out: the copy's /dev/log is only ever the caller's.
std::string copy_of_dev(const std::string &dir) {
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID, "mode=755") != 0)
        return failed("tmpfs for /dev");
    DIR *dev = opendir("/dev");
    if (!dev)
        return failed("/dev");
    std::string error;
    while (const dirent *entry = readdir(dev)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "log")
            continue;
        const std::string from = "/dev/" + name, to = dir + "/" + name;
        struct stat info;
        // An entry that vanished since readdir() listed it is skipped and is no error.
        if (lstat(from.c_str(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                if (symlink(target, to.c_str()) != 0)
                    error = failed("link " + to);
            }
            continue;
        }
        // A bind mount needs a target of the same kind: a directory for a directory, an empty file
        // for a device node or socket. MS_REC brings along what is mounted below an entry, such as
        // /dev/pts.
        const bool made = S_ISDIR(info.st_mode)
                              ? mkdir(to.c_str(), 0755) == 0
                              : close(open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0;
        if (!made || mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            error = failed("bind " + from);
        if (!error.empty())
            break;
    }
    closedir(dev);
    return error;
}

}  // namespace

std::string enter_private_namespaces() {
    if (geteuid() != 0)
        return "not root: no namespaces of the benchmark's own";
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return failed("unshare");
    // Nothing mounted from here on reaches the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("private mounts");
    std::string error = loopback_up();
    if (!error.empty())
        return error;

    // mkdtemp() writes the chosen name over the X's, so this must be a writable array.
    char dir_template[] = "/tmp/minisyslog-dev-XXXXXX";
    if (!mkdtemp(dir_template))
        return failed("mkdtemp");
    const std::string dir = dir_template;
    // The copy is filled while /dev is still the machine's, then moved over it in one step. The
    // move depends on the mounts having been made private, as the kernel refuses to move a mount
    // out of a shared parent.
    error = copy_of_dev(dir);
    if (error.empty() && mount(dir.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0)
        error = failed("/dev of the benchmark's own");
    // The directory in the machine's /tmp only held the mount point.
    if (!error.empty())
        umount2(dir.c_str(), MNT_DETACH);
    rmdir(dir.c_str());
    return error;
}

std::string bind_on_dev_log(const std::string &socket_path) {
    const char dev_log[] = "/dev/log";
    struct stat info;
    // A bind mount needs an existing target, so the first call creates an empty file in the copied
    // /dev. It stays there after unbind_dev_log(), and later calls reuse it.
    if (lstat(dev_log, &info) != 0) {
        const int fd = open(dev_log, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return failed("/dev/log mount point");
        close(fd);
    }
    if (mount(socket_path.c_str(), dev_log, nullptr, MS_BIND, nullptr) != 0)
        return failed("bind " + socket_path + " on /dev/log");
    return "";
}

// MNT_DETACH takes the mount off the path at once even if something still uses it.
void unbind_dev_log() { umount2("/dev/log", MNT_DETACH); }
