// main() of the benchmarks whose figures are kept in baselines/: it runs the registered benchmarks and
// records in the report's context the machine the figures were taken on and the build type
// (QHDA_BUILD_TYPE, set per target), for the baseline's readers.
#include <benchmark/benchmark.h>

#include <sys/utsname.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

std::string HostDescription()
{
    std::string text;
    utsname names {};
    if (uname(&names) == 0) {
        text = std::string(names.sysname) + " " + names.release + " " + names.machine;
    }
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            text += ", " + line.substr(line.find(':') + 2);
            break;
        }
    }
    return text + ", " + std::to_string(std::thread::hardware_concurrency()) + " hardware threads";
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::AddCustomContext("host", HostDescription());
    benchmark::AddCustomContext("build", QHDA_BUILD_TYPE);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
