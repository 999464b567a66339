// main() of the benchmarks whose figures are kept in baselines/: it runs the registered benchmarks and
// records in the report's context the machine the figures were taken on and the build type
// (QHDA_BUILD_TYPE, set per target), for the baseline's readers.
#include <benchmark/benchmark.h>

#include "bench_host.h"

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::AddHostContext(QHDA_BUILD_TYPE);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
