#include "endpoints_command.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/wide_string.h"
#include "machine/machine.h"
#include "machine/qhda64_boot.h"
#include "machine/command_options.h"
#include "registry/registry_store.h"
#include "registry/registry_types.h"
#include "user/audio/audio_service.h"
#include "user/audio/endpoint_registry.h"

namespace qhda {
namespace {

constexpr const char* kEndpointsUsage =
    "usage: qhda-sim endpoints [--codec FILE] [--windows xp|vista|7]\n"
    "  boots QHDA64 on the codec (default kind1) and prints the sound devices the release builds\n";

[[noreturn]] void Usage(const std::string& message)
{
    std::fprintf(stderr, "qhda-sim: %s\n%s", message.c_str(), kEndpointsUsage);
    std::exit(2);
}

std::string Text(const sim::RegistryValue& value)
{
    if (value.type == REG_DWORD && value.data.size() == 4) {
        return std::to_string(value.data[0] | value.data[1] << 8 | value.data[2] << 16 | ULONG(value.data[3]) << 24);
    }
    if (value.type == REG_SZ) {
        std::u16string text(value.data.size() / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i) {
            text[i] = char16_t(value.data[2 * i] | value.data[2 * i + 1] << 8);
        }
        return "\"" + sim::ToUtf8(std::u16string_view(text.c_str())) + "\"";
    }
    return std::to_string(value.data.size()) + " bytes";
}

const char* FlowName(sim::AudioFlow flow) { return flow == sim::AudioFlow::Render ? "render" : "capture"; }

}  // namespace

int RunEndpoints(int argc, char** argv)
{
    sim::MachineConfig config;
    config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
    for (int i = 2; i < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        const std::string_view value = argv[i + 1];
        if (arg == "--codec") {
            config.codecFile = value;
        } else if (arg == "--windows") {
            const std::optional<sim::WindowsRelease> release = WindowsReleaseNamed(value);
            if (!release) {
                Usage("--windows takes xp, vista or 7");
            }
            config.windows = *release;
        } else {
            Usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    UseQhda64(config);
    sim::Machine machine(config);
    AddQhda64Module(machine);
    std::string error;
    if (!machine.Boot(&error)) {
        std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
        return 1;
    }
    sim::AudioService& audio = machine.Ctx().Service<sim::AudioService>();
    const sim::AudioDeviceList list = audio.Devices();
    sim::RegistryStore& registry = machine.Registry();
    std::printf("windows: %s\n", sim::VersionOf(config.windows).name);
    std::printf("endpoints: %zu\n", list.endpoints.size());
    for (size_t i = 0; i < list.endpoints.size(); ++i) {
        const sim::AudioEndpoint& e = list.endpoints[i];
        const std::u16string key = sim::EndpointKey(e.path.flow, e.guid);
        const std::optional<sim::RegistryValue> state = registry.GetValue(key, u"DeviceState");
        const bool isDefault = audio.DefaultEndpoint(list, e.path.flow) == i;
        std::printf("  %s %s%s\n    name: %s\n    state: %s\n    pin: %s pin %u -> %s pin %u", FlowName(e.path.flow),
                    sim::ToUtf8(e.id).c_str(), isDefault ? " (default)" : "", sim::ToUtf8(e.friendlyName).c_str(),
                    state ? Text(*state).c_str() : "-", sim::ToUtf8(e.path.topologyFilter).c_str(),
                    unsigned(e.path.bridgePin), sim::ToUtf8(e.path.waveFilter).c_str(), unsigned(e.path.streamingPin));
        if (e.path.mux) {
            std::printf(", MUX node %u input %u", unsigned(e.path.mux->node), unsigned(e.path.mux->input));
        }
        sim::SampleFormat format;
        if (NT_SUCCESS(audio.EngineFor(e.path)->DeviceFormat(&format))) {
            std::printf("\n    device format: %s %u bits, %u channels, %u Hz", format.isFloat ? "float" : "PCM",
                        unsigned(format.bits), unsigned(format.channels), unsigned(format.rate));
        }
        std::printf("\n");
        for (const sim::RegistryValue& value : registry.Values(key + u"\\Properties")) {
            std::printf("    %s = %s\n", sim::ToUtf8(value.name).c_str(), Text(value).c_str());
        }
    }
    for (const auto& [title, devices] : { std::pair { "waveOut", &list.waveOut }, std::pair { "waveIn", &list.waveIn } }) {
        std::printf("%s devices: %zu\n", title, devices->size());
        for (size_t i = 0; i < devices->size(); ++i) {
            std::printf("  %zu: %s (%s pin %u)\n", i, sim::ToUtf8((*devices)[i].name).c_str(),
                        sim::ToUtf8((*devices)[i].path.waveFilter).c_str(), unsigned((*devices)[i].path.streamingPin));
        }
    }
    machine.Shutdown();
    return 0;
}

}  // namespace qhda
