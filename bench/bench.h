// Shared pieces of the benchmark binaries (Linux).
#ifndef MINISYSLOG_BENCH_H
#define MINISYSLOG_BENCH_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

// Hides a value from the optimiser, so that no call is folded for constant
// arguments: every case formats values the compiler cannot see.
template <class T>
inline T opaque(T value) {
    asm volatile("" : "+r"(value));
    return value;
}

// The message every part logs: a line of 49 characters with a text and three
// numbers, its arguments hidden from the optimiser.
#define LINE49_FORMAT "%s[%d]: connection from %u port %u"
#define LINE49_ARGS opaque("sshd"), opaque(12345), opaque(3232235777u), opaque(2222u)

// Removes a benchmark's temp dir and the files in it.
inline void remove_temp_dir(const std::string &dir) {
    if (DIR *d = dir.empty() ? nullptr : opendir(dir.c_str())) {
        while (const dirent *entry = readdir(d))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((dir + "/" + entry->d_name).c_str());
        closedir(d);
        rmdir(dir.c_str());
    }
}

// A set-up check failed: the comparison would be meaningless.
[[noreturn]] inline void bench_abort(const char *what) {
    std::fprintf(stderr, "minisyslog_bench: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Each part checks its cases once, before anything is timed, and aborts the
// run when two implementations disagree on a text.
void check_format_cases();
void check_renderings();

void register_format_benchmarks();
void register_render_benchmarks();
void register_path_benchmarks();
void register_header_benchmarks();

namespace benchmark {
class State;
}
// The message path's log (its file and its UDP receiver), opened on first
// use; false, with the state skipped and the reason, when it cannot be.
bool message_path_ready(benchmark::State &state);
// Times one call of message(context), a syslog() of the caller's, per
// iteration on that log, trimmed and accounted for as the path's own cases.
void run_on_message_path(benchmark::State &state, int (*message)(const void *),
                         const void *context);

// Why main could not enter namespaces of the benchmark's own, or "": the
// peers that need a daemon endpoint of their own are skipped without them.
extern std::string private_namespaces_error;

// Closes the log, stops the receivers and removes what the message path
// benchmarks created (the temp dir with the /dev/log socket of the run's own).
void path_teardown();

#endif
