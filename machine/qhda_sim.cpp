// qhda-sim: boots a simulated machine and reports on it. Commands:
//   boot        boot, run for a span of virtual time, print the devices, interfaces, clock and threads
//   tree        boot and print the device tree and the interfaces
//   interfaces  boot and print the registered device interfaces
//   registry    boot and print the registry as text
//   widgets     boot and list the codec's widgets
//   verbs       boot, run, and print the codec's verb log
//   play, tone  the audio commands of play_command.h
//   record      records a wave filter's capture pin to a WAV file (record_command.h)
//   mixer       reads and sets a topology filter's node properties as Windows' mixer does (mixer_command.h)
//   request, events  the private-request commands of protocol_command.h
//   soak        hours of virtual time under random load, with checks (soak_command.h)
//   qefx        runs the effects panel QEFX.exe and clicks its buttons (qefx_command.h)
//   testsound   the control panel's test-sample player on QHDA64 (test_sound_command.h)
//   panel       runs the control panel OrvPanel.exe through a script of plugs and clicks (panel_command.h)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "kernel/wdm.h"
#include "machine/codec_commands.h"
#include "machine/external_device.h"
#include "machine/power_controls.h"
#include "endpoints_command.h"
#include "machine/machine.h"
#include "machine/mixer_command.h"
#include "machine/qhda64_boot.h"
#include "machine/testing/loopback_driver.h"
#include "package_command.h"
#include "machine/protocol_command.h"
#include "play_command.h"
#include "machine/panel_command.h"
#include "machine/qefx_command.h"
#include "record_command.h"
#include "screenshot_command.h"
#include "machine/soak_command.h"
#include "machine/test_sound_command.h"
#include "machine/command_options.h"
#include "registry/registry_text.h"

namespace {

// Keep this text in step with the option chain in ParseArguments and the command tests in main;
// nothing ties them together. PrintUsage adds the power and external-device options after it.
constexpr const char* kUsage =
    "usage: qhda-sim [boot|tree|interfaces|registry] [options]\n"
    "       qhda-sim play WAVFILE [options]   (qhda-sim play --help)\n"
    "       qhda-sim tone WAVFILE [options]\n"
    "       qhda-sim record OUT.wav [options]   (qhda-sim record --help)\n"
    "       qhda-sim mixer [--filter NAME] [--get|--set|--support NODE...] [options]   (qhda-sim mixer --help)\n"
    "       qhda-sim endpoints [--codec FILE] [--windows V]   (the sound devices Windows builds)\n"
    "       qhda-sim request I|P|O|M CODE [HEX] [options]   (qhda-sim request --help)\n"
    "       qhda-sim events [options]   (qhda-sim events --help)\n"
    "       qhda-sim soak [--hours H] [--seed S]   (qhda-sim soak --help)\n"
    "       qhda-sim install|remove PACKAGE-FOLDER [options]   (qhda-sim install --help)\n"
    "       qhda-sim screenshot OUT.png   (a test window with the controls the programs use, as PNG)\n"
    "       qhda-sim qefx [options]      (the effects panel QEFX.exe clicked, as PNG)\n"
    "       qhda-sim testsound WAVFILE [options]   (the panel's test-sample player; testsound --help)\n"
    "       qhda-sim panel [options]     (the control panel OrvPanel.exe through a script, as PNG)\n"
    "  boot             boot the machine, run it and report (the default command)\n"
    "  tree             boot and print the device tree and the device interfaces\n"
    "  interfaces       boot and print the device interfaces\n"
    "  registry         boot and print the registry\n"
    "  widgets          boot and list the codec's widgets\n"
    "  verbs            boot, run, and print the codec's verb log (commands and unsolicited responses)\n"
    "options:\n"
    "  --registry FILE  the machine's initial registry (a REGEDIT4-style text file)\n"
    "  --codec FILE     the codec file of the HD Audio function\n"
    "  --windows V      the Windows release: xp, xp-x64, 2003-x64, vista, 7 or 10 (default 7)\n"
    "  --processors N   simulated processors, 1 to 64 (default 2)\n"
    "  --run SECONDS    how long boot runs the machine, in virtual seconds (default 1)\n"
    "  --save FILE      save the registry to FILE before the machine shuts down\n"
    "  --driver qhda64  serve the codec's function with QHDA64 (needs --codec)\n"
    "  --realtime       let the clock follow the wall clock instead of virtual time\n"
    "  --plug N@S       plug the jack of pin node N at S virtual seconds (repeatable)\n"
    "  --unplug N@S     unplug the jack of pin node N at S virtual seconds (repeatable)\n"
    "  --unsol N:TAG    enable pin node N's unsolicited response with TAG (1-63), as a driver would\n"
    "  --gpio L=V@S     set GPIO input line L (0-7) to level V (0 or 1) at S virtual seconds (repeatable)\n";

// The commands Run carries out itself. The others are picked off in main before these options are
// parsed.
enum class Command { Boot, Tree, Interfaces, Registry, Widgets, Verbs };

// What ParseArguments hands to Run. The defaults describe a plain boot that runs for one virtual
// second.
struct Options {
    Command command = Command::Boot;
    sim::MachineConfig config;
    double seconds = 1.0;
    // Empty means the registry is not saved.
    std::string saveFile;
    // Jack, GPIO and unsolicited-response requests, collected here and applied once the machine
    // has booted.
    qhda::CodecControls codec;
    std::vector<qhda::PowerChange> power;
    // Set by --driver qhda64. It adds the driver to the catalog and its three reports to the boot
    // command.
    bool qhda64 = false;
};

// Help goes to stdout, while UsageError sends the same text to stderr, so redirected output stays
// free of it.
void PrintUsage(FILE* to)
{
    std::fputs(kUsage, to);
    std::fputs(qhda::kPowerOptionsUsage, to);
    std::fputs(qhda::kExternalOptionsUsage, to);
}

// Exits with 2, which tells a bad command line from the 1 that Run returns for a failed run. As it
// does not return, the parsing code can go on after a call as if the value were good.
[[noreturn]] void UsageError(const std::string& message)
{
    std::fprintf(stderr, "qhda-sim: %s\n", message.c_str());
    PrintUsage(stderr);
    std::exit(2);
}

// Leaves *out untouched when the text is not a number from min to max.
bool ParseNumber(const char* text, double min, double max, double* out)
{
    const std::optional<double> value = qhda::NumberInRange(text, min, max);
    if (!value) {
        return false;
    }
    *out = *value;
    return true;
}

// Reads an optional command and then the options, left to right. Anything it cannot accept ends
// the program through UsageError, so a returned Options has passed the checks here.
Options ParseArguments(int argc, char** argv)
{
    constexpr std::pair<std::string_view, Command> kCommands[] = {
        { "boot", Command::Boot }, { "tree", Command::Tree }, { "interfaces", Command::Interfaces },
        { "registry", Command::Registry }, { "widgets", Command::Widgets }, { "verbs", Command::Verbs },
    };
    Options options;
    int i = 1;
    // A command counts only as the first argument. If that starts with '-', the default Boot stays
    // and option parsing begins with it.
    if (i < argc && argv[i][0] != '-') {
        bool known = false;
        for (const auto& [name, command] : kCommands) {
            if (name == argv[i]) {
                options.command = command;
                known = true;
            }
        }
        if (!known) {
            UsageError("unknown command '" + std::string(argv[i]) + "'");
        }
        ++i;
    }
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            std::exit(0);
        }
        // Takes no value, so it is handled before the code below that consumes the next argument.
        if (arg == "--realtime") {
            options.config.timeMode = sim::TimeMode::RealTime;
            continue;
        }
        // Power options are tried first, with the next argument as their value. True means both
        // were used. False with an error text means the value was bad, and false without one means
        // the option is not a power option and is tested below.
        if (i + 1 < argc) {
            std::string powerError;
            if (qhda::ParsePowerOption(arg, argv[i + 1], &options.power, &powerError)) {
                ++i;
                continue;
            }
            if (!powerError.empty()) {
                UsageError(powerError);
            }
        }
        // The name is checked before the value, so a misspelled last option is called unknown
        // instead of lacking a value. A new option must be added both here and in the chain below,
        // whose final else treats whatever is left as --save.
        if (arg != "--processors" && arg != "--run" && arg != "--registry" && arg != "--codec" &&
            arg != "--windows" && arg != "--save" && arg != "--plug" && arg != "--unplug" && arg != "--unsol" &&
            arg != "--gpio" && arg != "--driver") {
            UsageError("unknown argument '" + std::string(arg) + "'");
        }
        if (i + 1 >= argc) {
            UsageError(std::string(arg) + " needs a value");
        }
        // The next argument is taken as the value whatever it looks like, even with a leading '-'.
        const char* text = argv[++i];
        double value = 0;
        if (arg == "--processors") {
            // The range is tested first, so the conversion to ULONG fits. Converting back then
            // finds fractions: 2.5 becomes 2, which differs from 2.5, and is refused.
            if (!ParseNumber(text, 1, 64, &value) || value != double(ULONG(value))) {
                UsageError("--processors takes a whole number from 1 to 64, not '" + std::string(text) + "'");
            }
            options.config.processors = ULONG(value);
        } else if (arg == "--run") {
            if (!ParseNumber(text, 0, 1e6, &value)) {
                UsageError("--run takes a number of seconds from 0 to 1000000, not '" + std::string(text) + "'");
            }
            options.seconds = value;
        } else if (arg == "--windows") {
            // UsageError is passed along as the handler for a release name that is not known.
            options.config.windows = qhda::WindowsReleaseOrUsage(text, UsageError);
        } else if (arg == "--registry") {
            options.config.registryFile = text;
        } else if (arg == "--codec") {
            options.config.codecFile = text;
        } else if (arg == "--driver") {
            if (std::string_view(text) != "qhda64") {
                UsageError("--driver takes qhda64, not '" + std::string(text) + "'");
            }
            options.qhda64 = true;
        } else if (arg == "--plug" || arg == "--unplug") {
            qhda::JackChange change;
            // Both options fill one list; the flag records whether the jack goes in or out.
            if (!qhda::ParseJackChange(text, arg == "--plug", &change)) {
                UsageError(std::string(arg) + " takes NODE@SECONDS (a pin node from 1 to 127), not '" + text + "'");
            }
            options.codec.jacks.push_back(change);
        } else if (arg == "--unsol") {
            qhda::UnsolicitedEnable enable;
            if (!qhda::ParseUnsolicitedEnable(text, &enable)) {
                UsageError("--unsol takes NODE:TAG (a pin node from 1 to 127, a tag from 1 to 63), not '" +
                           std::string(text) + "'");
            }
            options.codec.enables.push_back(enable);
        } else if (arg == "--gpio") {
            qhda::GpioChange change;
            if (!qhda::ParseGpioChange(text, &change)) {
                UsageError("--gpio takes LINE=LEVEL@SECONDS (a line from 0 to 7, a level 0 or 1), not '" +
                           std::string(text) + "'");
            }
            options.codec.gpios.push_back(change);
        } else {
            // Only --save is left here, because the name test above let no other option through.
            options.saveFile = text;
        }
    }
    // Checked after the loop so that --driver and --codec may come in either order.
    if (options.qhda64 && options.config.codecFile.empty()) {
        UsageError("--driver qhda64 needs --codec");
    }
    if (options.qhda64) {
        qhda::UseQhda64(options.config);
    }
    return options;
}

// Nodes print in the order the I/O manager returns them, and only the indent shows the hierarchy.
void PrintTree(sim::IoManager& io)
{
    std::vector<sim::DeviceNode> nodes = io.Nodes();
    std::printf("devices: %zu\n", nodes.size());
    std::vector<std::pair<ULONG, int>> stack { { 1, 0 } };
    // Counts the steps up to parent 0, which means no parent. A parent that cannot be found also
    // ends the walk. A node with parent 0 has depth 0 and an indent of 2 spaces; its child has
    // depth 1 and 4 spaces.
    auto depthOf = [&](const sim::DeviceNode& node) {
        int depth = 0;
        for (ULONG p = node.parent; p != 0;) {
            ++depth;
            auto parent = io.Node(p);
            p = parent ? parent->parent : 0;
        }
        return depth;
    };
    for (const sim::DeviceNode& node : nodes) {
        std::string indent(size_t(2 + 2 * depthOf(node)), ' ');
        std::printf("%s[%u] %s  \"%s\"  %s", indent.c_str(), node.id, sim::ToUtf8(node.instanceId).c_str(),
                    sim::ToUtf8(node.description).c_str(), sim::DeviceNodeStateName(node.state));
        if (!node.service.empty()) {
            std::printf("  service %s", sim::ToUtf8(node.service).c_str());
        }
        // A node may have no physical device object, and then there is no device name to print.
        if (node.pdo) {
            std::printf("  %s", sim::ToUtf8(io.DeviceName(node.pdo)).c_str());
        }
        std::printf("\n");
        if (!node.problem.empty()) {
            std::printf("%s    problem: %s\n", indent.c_str(), node.problem.c_str());
        }
    }
}

void PrintInterfaces(sim::IoManager& io)
{
    std::vector<sim::DeviceInterface> interfaces = io.Interfaces();
    std::printf("interfaces: %zu\n", interfaces.size());
    for (const sim::DeviceInterface& i : interfaces) {
        // The trailing space in "enabled " matches the length of "disabled", which keeps the
        // columns aligned.
        std::printf("  %s  %s  %s\n", i.enabled ? "enabled " : "disabled", sim::FormatGuidUtf8(i.classGuid).c_str(),
                    sim::ToUtf8(i.linkName).c_str());
    }
}

// Works on a copied list, because Run prints it after the machine has shut down. The header and
// row formats share their column widths and must change together.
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

// Boots the machine, carries out one command, then saves, shuts down and reports. Returns 0 only
// when each step succeeded and the verifier recorded no violation, otherwise 1.
int Run(const Options& options)
{
    sim::Machine machine(options.config);
    // The catalog has to be filled before Boot. The loopback driver is offered in each run, QHDA64
    // only on request.
    machine.Catalog().AddDriver(sim::kLoopbackModule, sim::LoopbackDriverEntry);
    if (options.qhda64) {
        qhda::AddQhda64Module(machine);
    }
    std::string error;
    if (!machine.Boot(&error)) {
        std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
        return 1;
    }
    // Jacks and GPIO lines belong to a codec that exists only after boot. They are set up before
    // the command, so that timed changes can fall within its run.
    if (!qhda::ApplyCodecControls(machine, options.codec, &error)) {
        std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
        machine.Shutdown();
        return 1;
    }
    qhda::PowerSchedule power(machine, options.power);
    const sim::WindowsVersion& version = sim::VersionOf(options.config.windows);
    // Declared outside the try block because they are filled while the machine runs and printed
    // after it has shut down.
    std::vector<sim::ThreadInfo> threads;
    sim::Ticks clock = 0;
    try {
        switch (options.command) {
        case Command::Boot: {
            std::printf("qhda-sim: booted a machine with %u processor(s), %s clock, Windows %s (%u.%u.%u)\n",
                        options.config.processors,
                        options.config.timeMode == sim::TimeMode::RealTime ? "real-time" : "virtual", version.name,
                        version.major, version.minor, version.build);
            std::printf("windows profile: %s, product type %u, suite 0x%04X, %s, %s\n",
                        version.architecture == sim::kArchitectureAmd64 ? "x64" : "x86", version.productType,
                        version.suiteMask, version.extendedQuery ? "extended version query" : "basic version query only",
                        version.nativeSystemInfo ? "GetNativeSystemInfo present" : "no GetNativeSystemInfo");
            PrintTree(machine.Io());
            PrintInterfaces(machine.Io());
            // These reports come before the delay, so they show the driver as boot left it, not
            // after the run.
            if (options.qhda64) {
                qhda::PrintGlobalLink(machine);
                qhda::PrintAudioFilters(machine);
                qhda::PrintEffectChains(machine);
            }
            LARGE_INTEGER interval;
            // A negative interval is relative, in units of 100 ns, and adding 0.5 rounds to the
            // nearest unit: 1 second gives -10000000.
            interval.QuadPart = -LONGLONG(options.seconds * 1e7 + 0.5);
            // This thread waits while the machine's other threads, timers and scheduled changes
            // run.
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
            // Read before the shutdown, which would move the clock on and end threads.
            clock = machine.Ctx().Scheduler().Now();
            threads = machine.Ctx().Scheduler().Threads();
            break;
        }
        case Command::Tree:
            PrintTree(machine.Io());
            PrintInterfaces(machine.Io());
            break;
        case Command::Interfaces:
            PrintInterfaces(machine.Io());
            break;
        case Command::Registry:
            std::fputs(sim::SaveRegistryText(machine.Registry()).c_str(), stdout);
            break;
        case Command::Widgets:
            qhda::PrintWidgets(machine);
            break;
        case Command::Verbs: {
            // The same wait as for boot, so the log also holds the verbs sent during the run.
            LARGE_INTEGER interval;
            interval.QuadPart = -LONGLONG(options.seconds * 1e7 + 0.5);
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
            qhda::PrintVerbLog(machine);
            break;
        }
        }
    } catch (const sim::VerifierStop&) {
        // A verifier stop ends the command early but not the function: saving, shutdown and the
        // violation list still follow. The clock is taken here because the boot case may not have
        // reached its own reading; the thread list may then be empty.
        clock = machine.Ctx().Scheduler().Now();
    }
    // Reached after a normal end and after a verifier stop alike, while the machine is still up
    // for the schedule to finish with.
    power.Finish();
    // Saved before the shutdown, so the file holds the registry of the running machine, including
    // what the drivers wrote.
    if (!options.saveFile.empty()) {
        if (!sim::SaveRegistryFile(machine.Registry(), options.saveFile, &error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("registry: saved to %s\n", options.saveFile.c_str());
    }
    machine.Shutdown();
    if (options.command == Command::Boot) {
        std::printf("clock: %.7f s (%lld ticks of 100 ns)\n", sim::ToSeconds(sim::Duration { clock }),
                    (long long)clock);
        PrintThreads(threads);
    }
    // Read after the shutdown so that violations raised while the drivers stop are counted too. A
    // single one makes the exit code 1, even if the command printed its output in full.
    auto violations = machine.Ctx().Verifier().Violations();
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

// Compares the first argument with the commands that have their own parser and hands each the
// whole argument list. Such a name must come first: in "qhda-sim --realtime play" it reaches
// ParseArguments instead and is refused as an unknown argument.
int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "play") {
        return qhda::RunPlay(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "record") {
        return qhda::RunRecord(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "mixer") {
        return qhda::RunMixer(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "endpoints") {
        return qhda::RunEndpoints(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "request") {
        return qhda::RunRequest(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "events") {
        return qhda::RunEvents(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "soak") {
        return qhda::RunSoak(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "testsound") {
        return qhda::RunTestSound(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "qefx") {
        return qhda::RunQefxCommand(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "panel") {
        return qhda::RunPanelCommand(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "screenshot") {
        return qhda::RunScreenshot(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "tone") {
        return qhda::RunTone(argc, argv);
    }
    // Both commands share one function, which receives argv unchanged and so can see which of them
    // was given.
    if (argc > 1 && (std::string_view(argv[1]) == "install" || std::string_view(argv[1]) == "remove")) {
        return qhda::RunPackageCommand(argc, argv);
    }
    // Whatever matched nothing above comes here, including an empty command line, which boots with
    // the defaults.
    return Run(ParseArguments(argc, argv));
}
