#pragma once
// qhda-sim's way to boot the product driver: QHDA64.sys in the catalog as the function's service, and a
// report line for the driver's global link.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace qhda {

// Names QHDA64 as the function's service (unless the registry names another).
void UseQhda64(sim::MachineConfig& config);
// Without effects the stream engine builds no effect chains: what the streams mix reaches the codec
// sample for sample.
void AddQhda64Module(sim::Machine& machine, bool effects = true);
// A REG_DWORD below the driver's software key, as `--setting KEY\\NAME=NUMBER` gives it.
struct DriverSetting {
    std::u16string key;
    std::u16string name;
    ULONG value = 0;
};
// Nothing when the text is not KEY\NAME=NUMBER with a number from 0 to 0xFFFFFFFF.
std::optional<DriverSetting> ParseDriverSetting(std::string_view text);
// Stores the settings under the driver's software key, as the installer leaves it (before boot); prints
// why when one cannot be stored.
bool StoreDriverSettings(sim::Machine& machine, const std::vector<DriverSetting>& settings);

// Prints whether the global link opens onto the driver's private interface.
void PrintGlobalLink(sim::Machine& machine);
// The stream engine's effect chains: each chain's modules in order, enabled or not, and the modules the
// settings ask for that could not be made.
void PrintEffectChains(sim::Machine& machine);
// What the engine's voice processing holds: the microphone effect's noise reduction, echo cancellation and
// beam forming, the speaker effect's noise reduction and the engine's path mode.
void PrintVoiceProcessing(sim::Machine& machine);
// The port-class subdevices of the started devices and their physical connections.
void PrintAudioFilters(sim::Machine& machine);

}  // namespace qhda
