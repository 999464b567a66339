#pragma once
// The machine and build a benchmark's figures were taken on, written into its JSON context for the
// readers of a baseline.
#include <benchmark/benchmark.h>

#include <sys/utsname.h>

#include <fstream>
#include <string>
#include <thread>

namespace bench {

inline std::string HostDescription()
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

// Adds "host" and "build" (the CMake build type) to the benchmark's context.
inline void AddHostContext(const char* buildType)
{
    benchmark::AddCustomContext("host", HostDescription());
    benchmark::AddCustomContext("build", buildType);
}

}  // namespace bench
