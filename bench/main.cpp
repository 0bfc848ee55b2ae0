// One binary for every measurement, so that each ratio comes from one run.
#include <benchmark/benchmark.h>

#include "bench/bench.h"
#include "support/private_namespaces.h"

std::string private_namespaces_error;

int main(int argc, char **argv) {
    // Before any thread: the namespaces hold only the threads made later.
    private_namespaces_error = enter_private_namespaces();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    check_format_cases();
    check_renderings();
    register_format_benchmarks();
    register_render_benchmarks();
    register_path_benchmarks();
    register_header_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    path_teardown();
    benchmark::Shutdown();
    return 0;
}
