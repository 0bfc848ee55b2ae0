// The log file on Win32: a handle with append access, so that the system
// puts each write at the file's end, shared for reading, writing and
// deleting, so that a rotation may rename or remove it while it is open.
// Every write holds a lock on one byte far beyond any file's end, which all
// the processes appending to the file take: not every implementation of the
// system makes an append one piece by itself (Wine does not).
#include "platform/win32/services.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace {

// The C library's errno for the system's reasons that an opening meets, so
// that the caller words them as on every platform.
int errno_of(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EINVAL;
    }
}

HANDLE handle_of(platform_file file) { return reinterpret_cast<HANDLE>(file); }

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The byte that the writers lock: no file grows that far, so the lock never
// stands in the way of a reader.
OVERLAPPED append_lock_place() {
    OVERLAPPED place;
    std::memset(&place, 0, sizeof place);
    place.Offset = 0xFFFFFFF0u;
    place.OffsetHigh = 0x7FFFFFFFu;
    return place;
}

bool write_all(HANDLE file, const char *data, DWORD size) {
    for (DWORD done = 0; done < size;) {
        DWORD written = 0;
        if (!WriteFile(file, data + done, size - done, &written, nullptr))
            return false;
        done += written;
    }
    return true;
}

// Text mode: a block of up to this many bytes goes out in one write, its
// line ends doubled at most.
constexpr int TEXT_BLOCK = 4096;

void store_identity(const BY_HANDLE_FILE_INFORMATION &info, platform_file_identity *identity) {
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

}  // namespace

platform_file minisyslog_os_open_append(const char *path) {
    // Reading too, which the lock asks for; no write goes anywhere but to
    // the end.
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES, SHARE_ALL,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return PLATFORM_INVALID_FILE;
    }
    return reinterpret_cast<platform_file>(file);
}

int minisyslog_os_write_file(platform_file file, const void *data, int length) {
    const char *const start = static_cast<const char *>(data);
    const char *at = start;
    const char *const end = at + (length > 0 ? length : 0);
    char text[2 * TEXT_BLOCK];
    while (at < end) {
        const char *const block_start = at;
        const char *const block_end = end - at > TEXT_BLOCK ? at + TEXT_BLOCK : end;
        DWORD size = 0;
        for (; at < block_end; ++at) {
            if (*at == '\n')
                text[size++] = '\r';
            text[size++] = *at;
        }
        OVERLAPPED place = append_lock_place();
        const bool locked = LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place);
        const bool written = write_all(handle_of(file), text, size);
        if (locked) {
            place = append_lock_place();
            UnlockFileEx(handle_of(file), 0, 1, 0, &place);
        }
        // How much of a block got out is not known: it counts as lost.
        if (!written)
            return static_cast<int>(block_start - start);
    }
    return static_cast<int>(end - start);
}

void minisyslog_os_close_file(platform_file file) { CloseHandle(handle_of(file)); }

int minisyslog_os_file_identity(platform_file file, platform_file_identity *identity) {
    BY_HANDLE_FILE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!GetFileInformationByHandle(handle_of(file), &info))
        return 0;
    store_identity(info, identity);
    return 1;
}

int minisyslog_os_path_identity(const char *path, platform_file_identity *identity) {
    const HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    const int known = minisyslog_os_file_identity(reinterpret_cast<platform_file>(file), identity);
    CloseHandle(file);
    return known;
}
