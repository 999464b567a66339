/*
 * Puts QHDA64 into a simulated machine and prints what the driver set up there. Before boot, the
 * service name goes into the machine's configuration, the entry point into its driver catalog, and
 * numeric settings into the registry below the driver's software key. After boot, the print
 * functions read the live machine: the two effect reports reach the stream engine through the
 * function driver's device extension, the other two go through the I/O manager and the port-class
 * service. A missing engine or filter table is reported or passed over and does not stop the run.
 */
#include "machine/qhda64_boot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "adapter/driver_entry.h"
#include "adapter/driver_state.h"
#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "portcls/portcls_machine.h"
#include "registry/registry_store.h"
#include "adapter/audio_adapter.h"
#include "effects/effect_module.h"
#include "effects/mic_enhance_effect.h"
#include "effects/speaker_enhance_effect.h"
#include "engine/chain_builder.h"
#include "engine/effect_creators.h"
#include "engine/stream_engine.h"
#include "private_interfaces.h"

namespace qhda {
namespace {

// Catalog entry point for a boot without effects. The override is tied to the driver object and
// set only once DriverEntry has succeeded; a failure status goes back to the loader unchanged.
NTSTATUS DriverEntryWithoutEffects(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    const NTSTATUS status = DriverEntry(driver, registryPath);
    if (NT_SUCCESS(status)) {
        SetEffectCreatorOverride(driver, &kNoEffectCreators);
    }
    return status;
}

// Follows driver object, device object, device extension and adapter to the stream engine. Each
// link may be null, for instance when no function driver is loaded, and the result is then null,
// so callers must check it.
StreamEngine* EngineOf(sim::Machine& machine)
{
    PDRIVER_OBJECT driver = machine.FunctionDriver();
    PDEVICE_OBJECT fdo = driver != nullptr ? driver->DeviceObject : nullptr;
    AudioAdapter* adapter = fdo != nullptr ? ExtensionOf(fdo)->adapter : nullptr;
    return adapter != nullptr ? adapter->Engine() : nullptr;
}

}  // namespace

// Splits at the last backslash, so the key may itself have several levels: X\Y\Z=5 gives key X\Y,
// name Z and value 5.
std::optional<DriverSetting> ParseDriverSetting(std::string_view text)
{
    const size_t slash = text.rfind('\\');
    // The search for '=' starts at the backslash, so an '=' inside the key is passed over. A
    // backslash after the '=' leaves nothing to find, and the text is refused.
    const size_t equals = text.find('=', slash == std::string_view::npos ? 0 : slash);
    if (slash == std::string_view::npos || slash == 0 || equals == std::string_view::npos || equals == slash + 1) {
        return std::nullopt;
    }
    const std::string number(text.substr(equals + 1));
    char* end = nullptr;
    // Base 0 takes the C prefixes: 0x10 is 16, 010 is 8 and 10 is ten.
    const unsigned long long parsed = std::strtoull(number.c_str(), &end, 0);
    // The minus sign needs its own test because strtoull accepts one and wraps the result. A stop
    // before the terminator means trailing characters, as in 12z.
    if (number.empty() || *end != 0 || number[0] == '-' || parsed > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    auto wide = [](std::string_view part) { return std::u16string(part.begin(), part.end()); };
    return DriverSetting { wide(text.substr(0, slash)), wide(text.substr(slash + 1, equals - slash - 1)), ULONG(parsed) };
}

// The first failure sticks in status: later settings are skipped and that status is printed.
// Settings stored before it stay in the registry.
bool StoreDriverSettings(sim::Machine& machine, const std::vector<DriverSetting>& settings)
{
    const std::u16string softwareKey =
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
    NTSTATUS status = machine.Registry().PutKey(softwareKey);
    for (const DriverSetting& setting : settings) {
        const std::u16string key = softwareKey + u"\\" + setting.key;
        // REG_DWORD data is little-endian: 0x12345678 is stored as 78 56 34 12.
        const BYTE data[4] = { BYTE(setting.value), BYTE(setting.value >> 8), BYTE(setting.value >> 16),
                               BYTE(setting.value >> 24) };
        if (NT_SUCCESS(status)) {
            status = machine.Registry().PutKey(key);
        }
        if (NT_SUCCESS(status)) {
            status = machine.Registry().PutValue(key, setting.name, REG_DWORD, data);
        }
    }
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "qhda-sim: cannot store the setting (status 0x%08X)\n", unsigned(status));
        return false;
    }
    return true;
}

// Changes only the configuration, so it must run before the machine is constructed from it.
void UseQhda64(sim::MachineConfig& config) { config.function.service = u"QHDA64"; }

// The entry must be in the catalog before the machine boots, since boot is when the service's
// driver is looked up.
void AddQhda64Module(sim::Machine& machine, bool effects)
{
    machine.Catalog().AddDriver(u"QHDA64.sys", effects ? DriverEntry : DriverEntryWithoutEffects);
}

void PrintGlobalLink(sim::Machine& machine)
{
    const std::u16string link = sim::IoManager::CanonicalLinkName(kGlobalLinkName);
    PFILE_OBJECT file = nullptr;
    // The text after the link name is the reference string, which the driver uses to tell its
    // private interface from others on the same device.
    const NTSTATUS status =
        machine.Io().Open(link + u"\\" + kIntAzAudPrivateReference, GENERIC_READ | GENERIC_WRITE, KernelMode, &file);
    std::printf("global link: %s %s\n", sim::ToUtf8(link).c_str(),
                NT_SUCCESS(status) ? "opens the private interface" : "does not open");
    // Only a successful open yields a file object, and it has to be closed again here.
    if (NT_SUCCESS(status)) {
        machine.Io().Close(file);
    }
}

void PrintEffectChains(sim::Machine& machine)
{
    StreamEngine* engine = EngineOf(machine);
    if (engine == nullptr) {
        std::printf("effect chains: no stream engine\n");
        return;
    }
    // ListModules may return a count above the array's size, so the count is cut to the entries
    // that exist before it is used as a loop bound.
    ChainModule modules[size_t(EffectClass::Count) + 1] {};
    const ULONG count = std::min<ULONG>(ChainBuilder::ListModules(engine, modules, ULONG(std::size(modules))),
                                        ULONG(std::size(modules)));
    // These names are indexed by chain number. A larger kEffectChainCount would leave null
    // entries, so add a name with each new chain.
    constexpr const char* kChainNames[kEffectChainCount] = { "render", "capture", "second render" };
    std::printf("effect chains:\n");
    for (ULONG chain = 0; chain < kEffectChainCount; ++chain) {
        std::printf("  %s:", kChainNames[chain]);
        bool any = false;
        // The chain gives the order and the module list gives the role and class. A chain module
        // without a list entry prints nothing.
        for (const EffectModule* m = engine->ChainHead(chain); m != nullptr; m = m->Next) {
            for (ULONG i = 0; i < count; ++i) {
                if (modules[i].module == m) {
                    std::printf("%s %s (%s%s)", any ? "," : "", modules[i].role, ClassInfo(modules[i].id).name,
                                const_cast<EffectModule*>(m)->IsEnabled() == 1 ? "" : ", disabled");
                    any = true;
                }
            }
        }
        std::printf("%s\n", any ? "" : " empty");
    }
    bool missing = false;
    // A listed entry with a null module was asked for but not made. The first one prints the
    // heading and later ones a comma, so the line appears only when something is missing.
    for (ULONG i = 0; i < count; ++i) {
        if (modules[i].module == nullptr) {
            std::printf("%s %s (%s)", missing ? "," : "  not created:", modules[i].role, ClassInfo(modules[i].id).name);
            missing = true;
        }
    }
    if (missing) {
        std::printf("\n");
    }
}

void PrintVoiceProcessing(sim::Machine& machine)
{
    StreamEngine* engine = EngineOf(machine);
    // With no engine, mic stays null and the function returns early, so engine can be used further
    // down without its own check.
    const auto* mic = engine != nullptr ? dynamic_cast<const MicEnhanceEffect*>(engine->Module(StreamEngine::ModuleSlot::MicEnhance)) : nullptr;
    const auto* speaker =
        engine != nullptr ? dynamic_cast<const SpeakerEnhanceEffect*>(engine->Module(StreamEngine::ModuleSlot::SpeakerEnhance)) : nullptr;
    if (mic == nullptr || mic->Module() == nullptr) {
        std::printf("voice processing: no microphone processing\n");
        return;
    }
    const MicEnhConfig& config = mic->Module()->config;
    std::printf("voice processing: noise reduction %lu, echo cancellation %lu, speaker noise reduction %s, beam forming %lu, "
                "path mode %lu\n",
                static_cast<unsigned long>(config.noiseReduction), static_cast<unsigned long>(mic->EchoCancel()),
                speaker != nullptr ? std::to_string(speaker->FeatureOn()).c_str() : "none",
                static_cast<unsigned long>(config.beamforming), static_cast<unsigned long>(engine->PathMode()));
}

void PrintAudioFilters(sim::Machine& machine)
{
    sim::PortClsMachine& portcls = machine.Ctx().Service<sim::PortClsMachine>();
    for (PDEVICE_OBJECT device : portcls.Devices()) {
        sim::PortClsDevice* entry = portcls.FindDevice(device);
        // A device without an entry or a subdevice table has no filters to list and is skipped.
        if (entry == nullptr || entry->subdevices == nullptr) {
            continue;
        }
        const sim::SubdeviceTable& table = *entry->subdevices;
        const std::vector<sim::SubdeviceEntry> subdevices = table.Subdevices();
        std::printf("audio filters: %zu\n", subdevices.size());
        for (const sim::SubdeviceEntry& subdevice : subdevices) {
            std::printf("  %s\n", sim::ToUtf8(subdevice.name).c_str());
        }
        const std::vector<sim::PhysicalConnectionEntry> connections = table.Connections();
        std::printf("physical connections: %zu\n", connections.size());
        // Connections refer to subdevices by reference, so the table is asked for the name at each
        // end.
        for (const sim::PhysicalConnectionEntry& c : connections) {
            std::printf("  %s pin %u -> %s pin %u\n", sim::ToUtf8(table.NameOf(c.from)).c_str(), c.fromPin,
                        sim::ToUtf8(table.NameOf(c.to)).c_str(), c.toPin);
        }
    }
}

}  // namespace qhda
