#include "machine/protocol_command.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/run_findings.h"
#include "machine/command_options.h"
#include "base/status_mapping.h"
#include "kernel/wdm.h"
#include "machine/codec_commands.h"
#include "machine/machine.h"
#include "machine/protocol_client.h"
#include "machine/qhda64_boot.h"
#include "protocol_records.h"
#include "registry/registry_text.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"

namespace qhda {
namespace {

constexpr const char* kProtocolUsage =
    "usage: qhda-sim request I|P|O|M CODE [HEX] [--out BYTES] [options]\n"
    "       qhda-sim events [--run SECONDS] [--plug|--unplug NODE@SECONDS]... [--query CODE[:BYTES]]... [options]\n"
    "  request  boots a notebook with QHDA64, sends one request from a program on the interface named by\n"
    "           its letter (I IntAzAudPrivateInterface, P QtraPelorinInterface, O QtraOrvenzaInterface,\n"
    "           M MicMuteInterface) with HEX as its input bytes, and prints the status, the byte count and\n"
    "           the reply in hex; --out is the output buffer's length (default 4)\n"
    "  events   registers an event on O, prints each event code the driver reports with the virtual\n"
    "           time, and removes the device after --run seconds (default 1); --plug and --unplug\n"
    "           change a jack of the codec at that virtual time; after each event the program also sends\n"
    "           every --query on O (a zero word in, BYTES out, default 4) and prints its reply in hex\n"
    "options:\n"
    "  --codec FILE     the codec file (default kind1.codec)\n"
    "  --registry FILE  the machine's initial registry\n"
    "  --save FILE      save the registry to FILE before the machine shuts down\n"
    "  --user           send as a standard user's program, not an administrator's\n";

[[noreturn]] void Usage(const std::string& message)
{
    std::fprintf(stderr, "qhda-sim: %s\n%s", message.c_str(), kProtocolUsage);
    std::exit(2);
}

struct ProtocolOptions {
    ProtocolInterface on = ProtocolInterface(0);
    ULONG code = 0;
    std::vector<BYTE> input;
    DWORD outLength = 4;
    double seconds = 1.0;
    std::string codec = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
    std::string registry;
    std::string save;
    bool standardUser = false;
    CodecControls jacks;
    std::vector<std::pair<ULONG, DWORD>> queries;   // code and output length, sent after each event
};

std::vector<BYTE> ParseHex(std::string_view text)
{
    std::vector<BYTE> bytes;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            Usage("the input is hex digits, two per byte");
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        Usage("the input is hex digits, two per byte");
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(BYTE(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

double Number(std::string_view text, double min, double max, const char* option)
{
    return NumberOrUsage(text, min, max, option, Usage);
}

ProtocolOptions Parse(int argc, char** argv, bool request)
{
    ProtocolOptions options;
    std::vector<std::string_view> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kProtocolUsage, stdout);
            std::exit(0);
        }
        if (arg == "--user") {
            options.standardUser = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            positional.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        const std::string_view value = argv[++i];
        if (arg == "--out" && request) {
            options.outLength = DWORD(Number(value, 0, 65536, "--out"));
        } else if (arg == "--run" && !request) {
            options.seconds = Number(value, 0.01, 3600, "--run");
        } else if ((arg == "--plug" || arg == "--unplug") && !request) {
            JackChange change;
            if (!ParseJackChange(std::string(value).c_str(), arg == "--plug", &change)) {
                Usage(std::string(arg) + " takes NODE@SECONDS (a pin node from 1 to 127)");
            }
            options.jacks.jacks.push_back(change);
        } else if (arg == "--query" && !request) {
            const std::string text(value);
            char* end = nullptr;
            const unsigned long code = std::strtoul(text.c_str(), &end, 0);
            DWORD bytes = 4;
            if (end != text.c_str() && *end == ':') {
                bytes = DWORD(Number(end + 1, 0, 65536, "--query's byte count"));
            } else if (end == text.c_str() || *end != 0) {
                Usage("--query takes CODE[:BYTES], such as 0x22067C:148");
            }
            if (code > 0xFFFFFFFFul) {
                Usage("--query takes CODE[:BYTES], such as 0x22067C:148");
            }
            options.queries.push_back({ ULONG(code), bytes });
        } else if (arg == "--codec") {
            options.codec = value;
        } else if (arg == "--registry") {
            options.registry = value;
        } else if (arg == "--save") {
            options.save = value;
        } else {
            Usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    if (!request) {
        if (!positional.empty()) {
            Usage("events takes no file or code");
        }
        return options;
    }
    if (positional.size() < 2 || positional.size() > 3 || positional[0].size() != 1) {
        Usage("request needs an interface letter, a code and optionally the input in hex");
    }
    options.on = InterfaceOfLetter(positional[0][0]);
    if (options.on == 0) {
        Usage("the interface is I, P, O or M");
    }
    const std::string code(positional[1]);
    char* end = nullptr;
    const unsigned long value = std::strtoul(code.c_str(), &end, 0);
    if (code.empty() || *end || value > 0xFFFFFFFFul) {
        Usage("the code is a number, such as 0x22050C");
    }
    options.code = ULONG(value);
    if (positional.size() == 3) {
        options.input = ParseHex(positional[2]);
    }
    return options;
}

std::string Hex(const std::vector<BYTE>& bytes, size_t count)
{
    std::string text;
    char digits[4];
    for (size_t i = 0; i < count && i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
        if (i + 1 < count && i % 4 == 3) {
            text += ' ';
        }
    }
    return text;
}

double Seconds(sim::Machine& machine) { return sim::ToSeconds(sim::Duration { machine.Ctx().Scheduler().Now() }); }

// Boots the notebook, runs `body` and shuts down; the exit code is body's, or 1 on a boot failure, a
// verifier violation or a leak.
template <class Body>
int WithNotebook(const ProtocolOptions& options, Body body)
{
    sim::MachineConfig config;
    config.codecFile = options.codec;
    config.registryFile = options.registry;
    UseQhda64(config);
    sim::Machine machine(config);
    AddQhda64Module(machine);
    std::string error;
    if (!machine.Boot(&error)) {
        std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
        return 1;
    }
    int result = 1;
    try {
        result = body(machine);
    } catch (const sim::VerifierStop&) {
        result = 1;
    }
    if (!options.save.empty()) {
        if (!sim::SaveRegistryFile(machine.Registry(), options.save, &error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            result = 1;
        } else {
            std::printf("registry: saved to %s\n", options.save.c_str());
        }
    }
    machine.Shutdown();
    if (PrintLeaks(machine)) {
        result = 1;
    }
    if (PrintVerifierFindings(machine)) {
        result = 1;
    }
    return result;
}

}  // namespace

int RunRequest(int argc, char** argv)
{
    const ProtocolOptions options = Parse(argc, argv, true);
    return WithNotebook(options, [&](sim::Machine& machine) {
        sim::Process& process = machine.Processes().Create(
            { .imageName = u"qhda-sim.exe", .token = options.standardUser ? sim::TokenKind::StandardUser : sim::TokenKind::ByImage });
        ProtocolClient client(process);
        if (!client.Open(options.on)) {
            std::fprintf(stderr, "qhda-sim: the interface cannot be opened\n");
            return 1;
        }
        const ProtocolCode* row = FindProtocolCode(options.code);
        std::printf("request: 0x%06X %s, %zu byte(s) in, %u out\n", unsigned(options.code),
                    row != nullptr ? std::string(row->name).c_str() : "(not a protocol code)", options.input.size(),
                    unsigned(options.outLength));
        const ProtocolReply reply = client.Send(options.on, options.code, options.input, options.outLength);
        if (reply.ok) {
            std::printf("status: success\n");
        } else {
            std::printf("status: error %u\n", unsigned(reply.error));
        }
        std::printf("bytes: %u\n", unsigned(reply.returned));
        std::printf("reply: %s\n", Hex(reply.bytes, reply.returned).c_str());
        client.Close(options.on);
        return 0;
    });
}

int RunEvents(int argc, char** argv)
{
    const ProtocolOptions options = Parse(argc, argv, false);
    return WithNotebook(options, [&](sim::Machine& machine) {
        sim::Process& process = machine.Processes().Create({ .imageName = u"qhda-sim.exe" });
        auto client = std::make_shared<ProtocolClient>(process);
        if (!client->Open(kOnO)) {
            std::fprintf(stderr, "qhda-sim: QtraOrvenzaInterface cannot be opened\n");
            return 1;
        }
        HANDLE event = client->CreateEvent();
        HANDLE quit;
        HANDLE finished;
        {
            sim::ProcessScope scope(process);
            quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        const ProtocolReply registered = client->RegisterEvent(kOnO, event);
        std::printf("%.7f s: registered on O: %s\n", Seconds(machine), registered.ok ? "success" : "failed");
        std::string error;
        if (!ApplyCodecControls(machine, options.jacks, &error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            return 1;
        }
        // The program's thread: each signal is answered by a query, as the control panel does; the
        // removal code, or the tool's quit, makes it close its handle so that the removal may go on.
        process.CreateThread(
            [client, event, quit, finished, &machine, &options]() mutable {
                const HANDLE waits[] = { event, quit };
                for (bool running = true; running;) {
                    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                        break;
                    }
                    const ULONG code = client->Send(kOnO, IOCTL_ECHOMERE_QUERY_AUDIO_EVENT, {}, 4).Word();
                    std::printf("%.7f s: event 0x%08X\n", Seconds(machine), unsigned(code));
                    for (const auto& [query, bytes] : options.queries) {
                        if (code == AUDIO_EVENT_DEVICE_REMOVING) {
                            break;
                        }
                        const ProtocolReply reply = client->Send(kOnO, query, std::vector<BYTE>(4, 0), bytes);
                        std::printf("%.7f s: query 0x%06X: %s, %u byte(s): %s\n", Seconds(machine), unsigned(query),
                                    reply.ok ? "success" : "failed", unsigned(reply.returned),
                                    Hex(reply.bytes, reply.returned).c_str());
                    }
                    running = code != AUDIO_EVENT_DEVICE_REMOVING;
                }
                client->Close(kOnO);
                std::printf("%.7f s: closed O\n", Seconds(machine));
                client.reset();
                SetEvent(finished);
                return DWORD(0);
            },
            false, "events");
        LARGE_INTEGER interval;
        interval.QuadPart = -LONGLONG(options.seconds * 1e7 + 0.5);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        // Without the query-remove handshake (Flags bit 6) the driver does not signal the removal, so
        // the tool tells its program to close first.
        const auto flags = machine.Registry().GetValue(
            u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000\\Settings\\OEM",
            u"Flags");
        const bool handshake = flags && flags->data.size() == 4 && (flags->data[0] & 0x40) != 0;
        if (!handshake) {
            std::printf("%.7f s: no removal handshake (Flags bit 6 clear): the program closes first\n", Seconds(machine));
            sim::ProcessScope scope(process);
            SetEvent(quit);
            WaitForSingleObject(finished, INFINITE);
        }
        std::printf("%.7f s: removing the device\n", Seconds(machine));
        machine.RemoveFunction();
        std::printf("%.7f s: removed\n", Seconds(machine));
        sim::ProcessScope scope(process);
        WaitForSingleObject(finished, INFINITE);
        for (HANDLE h : { event, quit, finished }) {
            CloseHandle(h);
        }
        client.reset();
        return registered.ok ? 0 : 1;
    });
}

}  // namespace qhda
