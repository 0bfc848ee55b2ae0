// The log file on Linux: a descriptor opened with O_APPEND, so that the
// kernel puts each write at the file's end as one piece.
#include "platform/linux/services.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

platform_file minisyslog_os_open_append(const char *path) {
    int fd;
    do
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? PLATFORM_INVALID_FILE : fd;
}

int minisyslog_os_write_file(platform_file file, const void *data, int length) {
    const char *at = static_cast<const char *>(data);
    std::size_t left = length > 0 ? static_cast<std::size_t>(length) : 0;
    // A write cut short (a signal, a device filling up) goes on with the
    // rest, so that no line is lost half-way.
    while (left > 0) {
        const ssize_t written = write(static_cast<int>(file), at, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return length - static_cast<int>(left);
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    return length > 0 ? length : 0;
}

void minisyslog_os_close_file(platform_file file) { close(static_cast<int>(file)); }

namespace {

void store_identity(const struct stat &info, platform_file_identity *identity) {
    identity->volume = static_cast<std::uint64_t>(info.st_dev);
    identity->index = static_cast<std::uint64_t>(info.st_ino);
}

}  // namespace

int minisyslog_os_file_identity(platform_file file, platform_file_identity *identity) {
    struct stat info {};
    if (fstat(static_cast<int>(file), &info) != 0)
        return 0;
    store_identity(info, identity);
    return 1;
}

int minisyslog_os_path_identity(const char *path, platform_file_identity *identity) {
    struct stat info {};
    if (stat(path, &info) != 0)
        return 0;
    store_identity(info, identity);
    return 1;
}
