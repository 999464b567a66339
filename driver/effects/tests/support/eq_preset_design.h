#pragma once
// An equalizer preset as a test writes it into the registry and the response it is designed to have: its
// clipping volume and the cookbook response of its bands.
#include <vector>

#include "base/types.h"
#include "effects/dsp/eq_band.h"
#include "effects/tests/support/eq_registry_fixture.h"

struct PresetBand {
    EqFilterKind kind;
    ULONG freq;
    USHORT q;         // Q8.8
    SHORT gain;       // dB Q8.8
};

// Writes preset `preset` with its clipping volume and its bands, on both channels.
void WritePreset(EqRegistryFixture& registry, ULONG preset, ULONG clipping, const std::vector<PresetBand>& bands);

// The preset's design gain at hz, in dB, at the given sample rate.
double DesignedDb(const std::vector<PresetBand>& bands, double hz, ULONG clipping, double rate);
