#include "client/file_sink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "minisyslog/syslog.h"

namespace {

syslog_file_sink &sink() { return syslog_state.logfile; }

// The clock may lag by PLATFORM_CLOCK_LAG_MS: a line is written a little
// before its second is over rather than after, and the path is looked at a
// little after the second rather than before.
constexpr std::int64_t LINE_WAITS_MS = 1000 - PLATFORM_CLOCK_LAG_MS;
constexpr std::int64_t CHECK_EVERY_MS = 1000 + PLATFORM_CLOCK_LAG_MS;

bool same_file(const platform_file_identity &a, const platform_file_identity &b) {
    return a.volume == b.volume && a.index == b.index;
}

// The file open is still the one the path names: not renamed, not removed.
bool path_holds_open_file(const syslog_file_sink &state) {
    platform_file_identity open{}, named{};
    return state.file != PLATFORM_INVALID_FILE && minisyslog_platform.file_identity(state.file, &open) &&
           minisyslog_platform.path_identity(state.path, &named) && same_file(open, named);
}

}  // namespace

bool syslog_file_sink_flush(void) {
    syslog_file_sink &state = sink();
    if (state.length == 0 || state.file == PLATFORM_INVALID_FILE)
        return true;
    const bool written = minisyslog_platform.write_file(state.file, state.buffer, state.length) == 0;
    state.length = 0;
    return written;
}

void syslog_file_sink_close(void) {
    syslog_file_sink &state = sink();
    syslog_file_sink_flush();
    if (state.file != PLATFORM_INVALID_FILE)
        minisyslog_platform.close_file(state.file);
    state.file = PLATFORM_INVALID_FILE;
    state.length = 0;
    state.path = nullptr;
}

void syslog_file_sink_forget_lines(void) { sink().length = 0; }

int syslog_file_sink_open(const char *path) {
    syslog_file_sink_close();
    syslog_file_sink &state = sink();
    state.path = path;
    state.checked_at = minisyslog_platform.clock_ms();
    state.file = path ? minisyslog_platform.open_append(path) : PLATFORM_INVALID_FILE;
    if (state.file == PLATFORM_INVALID_FILE) {
        syslog_set_last_error("Failed to append to `%s': %s", path ? path : "",
                              std::strerror(errno));
        return -1;
    }
    state.buffer[0] = '\n';
    state.length = 1;
    state.buffered_since = state.checked_at;
    return 0;
}

file_sink_result syslog_file_sink_write(const char *line, int length, int level) {
    syslog_file_sink &state = sink();
    if (!state.path)
        return file_sink_result::no_file;
    const std::int64_t now = minisyslog_platform.clock_ms();
    // Once a second at most: a file renamed or removed by a rotation, or
    // one that could not be opened, gives way to the file at the path.
    if (now - state.checked_at >= CHECK_EVERY_MS) {
        state.checked_at = now;
        if (!path_holds_open_file(state))
            syslog_file_sink_open(state.path);
    }
    if (state.file == PLATFORM_INVALID_FILE)
        return file_sink_result::no_file;

    bool written = true;
    if (length > FILE_SINK_BUFFER_SIZE - state.length)
        written = syslog_file_sink_flush();
    if (state.length == 0)
        state.buffered_since = now;
    std::memcpy(state.buffer + state.length, line, static_cast<std::size_t>(length));
    state.length += length;
    if (level <= syslog_state.flush_level || now - state.buffered_since >= LINE_WAITS_MS)
        written = syslog_file_sink_flush() && written;
    return written ? file_sink_result::taken : file_sink_result::failed;
}

int syslog_set_flush_level(int level) {
    minisyslog_platform.lock();
    const int previous = syslog_state.flush_level;
    syslog_state.flush_level = level;
    minisyslog_platform.unlock();
    return previous;
}

const char *syslog_set_logfile(const char *path) {
    char *copy = path ? syslog_copy_text(path) : nullptr;
    // Memory exhausted: the setting stays as it was.
    if (path && !copy)
        return nullptr;
    minisyslog_platform.lock();
    std::free(syslog_state.logfile_setting);
    syslog_state.logfile_setting = copy;
    minisyslog_platform.unlock();
    return copy;
}
