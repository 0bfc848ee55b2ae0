#include "client/file_sink.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/last_error.h"
#include "minisyslog/syslog.h"
#include "platform/platform.h"

namespace {

constexpr int PATH_SIZE = 4096;

// The clock may lag by PLATFORM_CLOCK_LAG_MS: a line is written a little
// before its second is over rather than after, and the path is looked at a
// little after the second rather than before.
constexpr std::int64_t LINE_WAITS_MS = 1000 - PLATFORM_CLOCK_LAG_MS;
constexpr std::int64_t CHECK_EVERY_MS = 1000 + PLATFORM_CLOCK_LAG_MS;
// The shortest line ("<N>", the stamp, a newline) is longer than this.
constexpr int SHORTEST_LINE = 16;
constexpr int LINE_MARKS = FILE_SINK_BUFFER_SIZE / SHORTEST_LINE;

// Where a buffered line ends, and whether the counts take it (the client's
// own reports are not counted).
struct line_mark {
    int end;
    bool counted;
};

struct file_sink_record {
    platform_file file = PLATFORM_INVALID_FILE;
    bool wanted = false;              // a path is set: the file is tried again when it fails
    char path[PATH_SIZE] = {};
    std::int64_t checked_at = 0;      // clock_ms of the last look at the path
    std::int64_t buffered_since = 0;  // clock_ms when the oldest line came
    int length = 0;                   // bytes waiting in buffer
    int lines = 0;                    // of them, messages' lines (not the opening's empty one)
    line_mark marks[LINE_MARKS];
    bool line_cut = false;            // the last write stopped within a line
    char open_failure[SYSLOG_LAST_ERROR_SIZE] = {};  // why the file is not open
    unsigned long long written = 0;
    unsigned long long failed = 0;
    char buffer[FILE_SINK_BUFFER_SIZE];
};

file_sink_record sink;
// Whether a file is open, read without the lock by a thread that collects
// lines: while none is, its lines go to the sink at once, which says so.
std::atomic<bool> file_open{false};

// A sender's lines, without the lock: its thread's alone.
constexpr int BATCH_SIZE = 4 * FILE_SINK_BUFFER_SIZE;
struct line_batch {
    int length = 0;
    int lines = 0;
    line_mark marks[BATCH_SIZE / SHORTEST_LINE];
    char buffer[BATCH_SIZE];
};
line_batch batches[FILE_SINK_COLLECTORS];
thread_local line_batch *own_batch = nullptr;
// The process lock: the buffer is the one record besides the settings that
// it keeps, so that a copy of the file made under it meets whole lines.
class process_hold {
public:
    process_hold() { minisyslog_platform.lock(); }
    ~process_hold() { minisyslog_platform.unlock(); }
    process_hold(const process_hold &) = delete;
    process_hold &operator=(const process_hold &) = delete;
};

bool same_file(const platform_file_identity &a, const platform_file_identity &b) {
    return a.volume == b.volume && a.index == b.index;
}

// The file open is still the one the path names: not renamed, not removed.
bool path_holds_open_file(void) {
    platform_file_identity open{}, named{};
    return sink.file != PLATFORM_INVALID_FILE && minisyslog_platform.file_identity(sink.file, &open) &&
           minisyslog_platform.path_identity(sink.path, &named) && same_file(open, named);
}

// Counts the buffered lines as written up to `reached` bytes, and as lost
// beyond; returns how many were lost.
int count_outcome(int reached) {
    int lost = 0;
    for (int i = 0; i < sink.lines; ++i) {
        const bool whole = sink.marks[i].end <= reached;
        lost += !whole;
        if (sink.marks[i].counted)
            ++(whole ? sink.written : sink.failed);
    }
    return lost;
}

// Writes the buffer; the lines that did not reach the file are counted as
// lost, and a line cut short is ended by the next write, so that no two
// lines are ever glued together.
bool flush_locked(void) {
    if (sink.length == 0 || sink.file == PLATFORM_INVALID_FILE)
        return true;
    int reached = 0;
    if (!sink.line_cut || minisyslog_platform.write_file(sink.file, "\n", 1) == 1) {
        sink.line_cut = false;
        reached = minisyslog_platform.write_file(sink.file, sink.buffer, sink.length);
        sink.line_cut = reached > 0 && sink.buffer[reached - 1] != '\n';
    }
    const int lost = count_outcome(reached);
    const bool done = reached == sink.length;
    sink.length = 0;
    sink.lines = 0;
    if (done)
        return true;
    syslog_set_last_error("%d lines lost: %s", lost, std::strerror(errno));
    return false;
}

void close_locked(void) {
    flush_locked();
    if (sink.file != PLATFORM_INVALID_FILE)
        minisyslog_platform.close_file(sink.file);
    sink.file = PLATFORM_INVALID_FILE;
    file_open.store(false, std::memory_order_relaxed);
    sink.length = 0;
    sink.lines = 0;
    sink.line_cut = false;
}

int open_locked(void) {
    close_locked();
    sink.checked_at = minisyslog_platform.clock_ms();
    sink.file = minisyslog_platform.open_append(sink.path);
    if (sink.file == PLATFORM_INVALID_FILE) {
        syslog_set_last_error_naming("Failed to append to", sink.path, std::strerror(errno));
        std::strcpy(sink.open_failure, syslog_last_error());
        return -1;
    }
    file_open.store(true, std::memory_order_relaxed);
    sink.buffer[0] = '\n';
    sink.length = 1;
    sink.buffered_since = sink.checked_at;
    return 0;
}

// Puts a line into the buffer, writing out what it holds first when the
// line does not fit. false: that write lost lines.
bool append_locked(const char *line, int length, bool counted, std::int64_t now) {
    bool whole = true;
    if (length > FILE_SINK_BUFFER_SIZE - sink.length || sink.lines == LINE_MARKS)
        whole = flush_locked();
    if (sink.length == 0)
        sink.buffered_since = now;
    std::memcpy(sink.buffer + sink.length, line, static_cast<std::size_t>(length));
    sink.length += length;
    sink.marks[sink.lines++] = {sink.length, counted};
    return whole;
}

// Once a second at most: a file renamed or removed by a rotation, or one
// that could not be opened, gives way to the file at the path.
void check_path_locked(std::int64_t now) {
    if (now - sink.checked_at < CHECK_EVERY_MS)
        return;
    sink.checked_at = now;
    if (!path_holds_open_file())
        open_locked();
}

// The calling thread's collected lines, into the buffer in their order;
// with no file open they are lost, and counted so. false: lines were lost.
bool hand_locked(std::int64_t now) {
    line_batch *const batch = own_batch;
    if (!batch || batch->lines == 0)
        return true;
    bool whole = true;
    int start = 0;
    for (int i = 0; i < batch->lines; ++i) {
        const line_mark mark = batch->marks[i];
        if (sink.file == PLATFORM_INVALID_FILE)
            sink.failed += mark.counted;
        else
            whole = append_locked(batch->buffer + start, mark.end - start, mark.counted, now) && whole;
        start = mark.end;
    }
    batch->length = 0;
    batch->lines = 0;
    return whole && sink.file != PLATFORM_INVALID_FILE;
}

}  // namespace

int syslog_file_sink_open(const char *path) {
    const process_hold hold;
    close_locked();
    sink.wanted = path != nullptr;
    if (!path) {
        syslog_set_last_error_naming("Failed to append to", "", "no path");
        return -1;
    }
    std::strncpy(sink.path, path, PATH_SIZE - 1);
    sink.path[PATH_SIZE - 1] = '\0';
    return open_locked();
}

void syslog_file_sink_collect_lines(int collector) { own_batch = &batches[collector]; }

void syslog_file_sink_hand_lines(void) {
    if (!own_batch || own_batch->lines == 0)
        return;
    const process_hold hold;
    const std::int64_t now = minisyslog_platform.clock_ms();
    check_path_locked(now);
    hand_locked(now);
}

file_sink_result syslog_file_sink_write(const char *line, int length, bool flush, bool counted) {
    line_batch *const batch = own_batch;
    // The client's own reports go at once: an opening's announcements
    // follow its empty line with no other sender's lines between.
    if (batch && counted && !flush && file_open.load(std::memory_order_relaxed)) {
        if (length > BATCH_SIZE - batch->length || batch->lines == BATCH_SIZE / SHORTEST_LINE)
            syslog_file_sink_hand_lines();
        std::memcpy(batch->buffer + batch->length, line, static_cast<std::size_t>(length));
        batch->length += length;
        batch->marks[batch->lines++] = {batch->length, counted};
        return file_sink_result::buffered;
    }
    const process_hold hold;
    if (!sink.wanted)
        return file_sink_result::no_file;
    const std::int64_t now = minisyslog_platform.clock_ms();
    check_path_locked(now);
    bool whole = hand_locked(now);
    if (sink.file == PLATFORM_INVALID_FILE) {
        sink.failed += counted;
        syslog_set_last_error("%s", sink.open_failure);
        return file_sink_result::no_file;
    }

    whole = append_locked(line, length, counted, now) && whole;
    if (flush || now - sink.buffered_since >= LINE_WAITS_MS) {
        whole = flush_locked() && whole;
        if (whole)
            return file_sink_result::written;
    }
    return whole ? file_sink_result::buffered : file_sink_result::failed;
}

bool syslog_file_sink_flush(void) {
    const process_hold hold;
    return flush_locked();
}

void syslog_file_sink_close(void) {
    const process_hold hold;
    close_locked();
    sink.wanted = false;
}

bool syslog_file_sink_holds_lines(void) {
    const process_hold hold;
    return sink.lines > 0;
}

bool syslog_file_sink_flush_older_than(std::int64_t wait_ms) {
    const process_hold hold;
    if (sink.lines == 0 || minisyslog_platform.clock_ms() - sink.buffered_since < wait_ms)
        return true;
    return flush_locked();
}

void syslog_file_sink_counts(unsigned long long *written, unsigned long long *failed) {
    const process_hold hold;
    *written = sink.written;
    *failed = sink.failed;
}

void syslog_file_sink_count_lost(unsigned long long lines) {
    const process_hold hold;
    if (sink.wanted)
        sink.failed += lines;
}

void syslog_file_sink_forget_lines(void) {
    sink.length = 0;
    sink.lines = 0;
    for (line_batch &batch : batches) {
        batch.length = 0;
        batch.lines = 0;
    }
}

bool syslog_file_sink_is_open(void) {
    const process_hold hold;
    return sink.file != PLATFORM_INVALID_FILE;
}
