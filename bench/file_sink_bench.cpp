// The log file's cost: the default path (log file and daemon) per message
// before the log file had a sink of its own and after, in one run, and the
// cost of a message at the flush level. Each build of the library lives in a
// module of its own (file_sink_module.cpp), loaded side by side; both write
// to a log file in a temp dir and send to one receiver on 127.0.0.1.
//
// Linux only.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench.h"
#include "bench/file_sink_module.h"
#include "support/draining_receiver.h"
#include "minisyslog/syslog.h"

namespace {

struct Build {
    const char *name;
    const char *path;
    const file_sink_module *calls = nullptr;
    std::string dir;
};

Build builds[] = {{"before", FILE_SINK_BEFORE_MODULE, nullptr, ""},
                  {"after", FILE_SINK_AFTER_MODULE, nullptr, ""}};

DrainingReceiver *udp = nullptr;
std::uint16_t udp_port = 0;
std::uint64_t expected_udp = 0;
std::string temp_dir;

void set_up() {
    char dir_template[] = "/tmp/minisyslog-sink-bench-XXXXXX";
    if (!mkdtemp(dir_template))
        bench_abort("mkdtemp failed");
    temp_dir = dir_template;
    for (Build &build : builds) {
        void *module = dlopen(build.path, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::fprintf(stderr, "%s\n", dlerror());
            bench_abort("cannot load a module");
        }
        const auto entry =
            reinterpret_cast<file_sink_module_entry_fn>(dlsym(module, FILE_SINK_MODULE_ENTRY));
        if (!entry)
            bench_abort("a module without its entry");
        build.calls = entry();
        build.dir = temp_dir + "/" + build.name;
        if (mkdir(build.dir.c_str(), 0700) != 0)
            bench_abort("cannot make a build's directory");
    }
    std::string error;
    udp = DrainingReceiver::udp_loopback(0, &error);
    if (!udp)
        bench_abort(("no UDP receiver: " + error).c_str());
    udp_port = udp->port();
}

void tear_down() {
    for (Build &build : builds) {
        build.calls->close();
        std::system(("rm -rf '" + build.dir + "'").c_str());
    }
    rmdir(temp_dir.c_str());
    delete udp;
}

// The log files would grow by gigabytes over a run; each is emptied every
// so many messages, the same way for both builds.
constexpr std::uint64_t kTrimEvery = 1024;

void run(benchmark::State &state, Build *build, bool with_daemon, int flush_level) {
    const file_sink_module &calls = *build->calls;
    if (calls.open(build->dir.c_str(), udp_port, with_daemon, flush_level) != 0) {
        state.SkipWithError((std::string("openlog failed: ") + calls.last_error()).c_str());
        return;
    }
    std::uint64_t sent = with_daemon ? 2 : 0;  // the announcements
    int failed = 0;
    std::uint64_t n = 0;
    for (auto _ : state) {
        failed |= calls.log();
        if (++n % kTrimEvery == 0 && calls.trim() != 0)
            bench_abort("cannot trim a log file");
    }
    calls.close();
    if (with_daemon) {
        sent += n;
        expected_udp += sent;
        udp->wait_for(expected_udp);
        state.counters["lost"] = static_cast<double>(expected_udp - udp->received());
    }
    if (failed)
        state.SkipWithError((std::string("syslog returned -1: ") + calls.last_error()).c_str());
}

void register_benchmarks() {
    for (Build &build : builds) {
        const std::string name = build.name;
        benchmark::RegisterBenchmark(("file_sink/default/" + name).c_str(), run, &build, true, -1)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("file_sink/file_only/" + name).c_str(), run, &build, false, -1)
            ->UseRealTime();
    }
    // A message at the flush level (LOG_INFO): one write per message.
    benchmark::RegisterBenchmark("file_sink/flush_level/after", run, &builds[1], true, LOG_INFO)
        ->UseRealTime();
    benchmark::RegisterBenchmark("file_sink/flush_level_file_only/after", run, &builds[1], false,
                                 LOG_INFO)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    set_up();
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    tear_down();
    benchmark::Shutdown();
    return 0;
}
