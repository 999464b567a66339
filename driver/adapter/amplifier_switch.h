#pragma once
// The notebook's external amplifier behind an 8-bit I/O port. Mode 0 switches it off (before the adapter
// exists, and around power changes), mode 1 on. PASSIVE_LEVEL.
#include "adapter/settings_snapshot.h"
#include "kernel/io_types.h"

namespace qhda {

constexpr ULONG kFlags2ExternalAmplifier = 1u << 3;

// The port protocol: nothing unless Flags2 bit 3 and both amplifier values were read; with bit 24 of the
// options, waits (1 ms sleeps, at most 20) for the port's bit 1 to clear: STATUS_UNSUCCESSFUL without
// writing when it stays set. Then writes the mode's byte and pauses as the options say.
NTSTATUS RunAmplifierSwitch(ULONG flags2, const AmpControlValues& values, ULONG mode);

// The same from the device's driver key, read straight from the registry.
NTSTATUS SwitchExternalAmplifier(PDEVICE_OBJECT physicalDevice, ULONG mode);

}  // namespace qhda
