// qhda-sim: runs a simulated machine. For now it boots an empty machine (kernel services, DPC and worker
// threads, no devices), runs it for a span of virtual time and prints the clock and the threads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel_machine.h"
#include "package_command.h"
#include "kernel/wdm.h"
#include "sim/context.h"

namespace {

constexpr const char* kUsage =
    "usage: qhda-sim [boot] [--processors N] [--run SECONDS] [--realtime]\n"
    "       qhda-sim install|remove PACKAGE-FOLDER [options]   (qhda-sim install --help)\n"
    "  boot            boot an empty simulated machine and run it (the default command)\n"
    "  --processors N  simulated processors, 1 to 64 (default 2)\n"
    "  --run SECONDS   how long to run it, in virtual seconds (default 1)\n"
    "  --realtime      let the clock follow the wall clock instead of virtual time\n";

struct BootOptions {
    ULONG processors = 2;
    double seconds = 1.0;
    bool realTime = false;
};

[[noreturn]] void UsageError(const std::string& message)
{
    std::fprintf(stderr, "qhda-sim: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

bool ParseNumber(const char* text, double min, double max, double* out)
{
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (!*text || *end || !(value >= min && value <= max)) {
        return false;
    }
    *out = value;
    return true;
}

BootOptions ParseArguments(int argc, char** argv)
{
    BootOptions options;
    int i = 1;
    if (i < argc && std::string_view(argv[i]) == "boot") {
        ++i;
    }
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--realtime") {
            options.realTime = true;
            continue;
        }
        if (arg != "--processors" && arg != "--run") {
            UsageError("unknown argument '" + std::string(arg) + "'");
        }
        if (i + 1 >= argc) {
            UsageError(std::string(arg) + " needs a value");
        }
        double value = 0;
        const char* text = argv[++i];
        if (arg == "--processors") {
            if (!ParseNumber(text, 1, 64, &value) || value != double(ULONG(value))) {
                UsageError("--processors takes a whole number from 1 to 64, not '" + std::string(text) + "'");
            }
            options.processors = ULONG(value);
        } else if (!ParseNumber(text, 0, 1e6, &value)) {
            UsageError("--run takes a number of seconds from 0 to 1000000, not '" + std::string(text) + "'");
        }
        if (arg == "--run") {
            options.seconds = value;
        }
    }
    return options;
}

void PrintThreads(const std::vector<sim::ThreadInfo>& threads)
{
    std::printf("threads: %zu\n", threads.size());
    std::printf("  %-22s %-9s %-11s %4s %4s %8s  %s\n", "name", "kind", "state", "irql", "cpu", "priority", "waiting on");
    for (const sim::ThreadInfo& t : threads) {
        std::printf("  %-22s %-9s %-11s %4u %4u %8d  %s\n", t.name.c_str(), sim::ThreadKindName(t.kind),
                    sim::ThreadStateName(t.state), unsigned(t.irql), t.processor, int(t.priority),
                    t.waitReason.c_str());
    }
}

int Boot(const BootOptions& options)
{
    sim::Context machine({ .timeMode = options.realTime ? sim::TimeMode::RealTime : sim::TimeMode::Auto,
                           .processors = options.processors });
    std::vector<sim::ThreadInfo> threads;
    sim::Ticks clock = 0;
    try {
        sim::AttachThread self(machine, "qhda-sim");
        sim::StartKernel(machine);
        std::printf("qhda-sim: booted a machine with %u processor(s), %s clock\n", options.processors,
                    options.realTime ? "real-time" : "virtual");
        LARGE_INTEGER interval;
        interval.QuadPart = -LONGLONG(options.seconds * 1e7 + 0.5);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        clock = machine.Scheduler().Now();
        threads = machine.Scheduler().Threads();
    } catch (const sim::VerifierStop&) {
        clock = machine.Scheduler().Now();
    }
    machine.Shutdown();
    std::printf("clock: %.7f s (%lld ticks of 100 ns)\n", sim::ToSeconds(sim::Duration { clock }), (long long)clock);
    PrintThreads(threads);
    auto violations = machine.Verifier().Violations();
    if (violations.empty()) {
        return 0;
    }
    std::printf("verifier: %zu violation(s)\n", violations.size());
    for (const sim::Violation& v : violations) {
        std::printf("  %s in thread '%s' at %.7f s: %s\n", sim::RuleName(v.rule), v.thread.c_str(),
                    sim::ToSeconds(sim::Duration { v.time }), v.message.c_str());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::string_view(argv[1]) == "install" || std::string_view(argv[1]) == "remove")) {
        return qhda_sim::RunPackageCommand(argc, argv);
    }
    if (argc > 1 && argv[1][0] != '-' && std::string_view(argv[1]) != "boot") {
        UsageError("unknown command '" + std::string(argv[1]) + "'");
    }
    return Boot(ParseArguments(argc, argv));
}
