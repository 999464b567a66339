#pragma once
// Writes the equalizer and limiter trees into a machine's registry as the driver's INF and the maker's
// programs leave them: the driver key's EQ tree, the location trees of an equalizer index, the level and
// echo-control keys, and the presets and user curves. Values are REG_DWORD; the limiter levels are the
// bits of a float in dB.
#include <optional>
#include <string>

#include "base/types.h"
#include "registry/registry_store.h"

// The values of one band; unset ones are not written. channel is the digit after each name.
struct BandValues {
    std::optional<ULONG> flags;
    std::optional<LONG> gainQ16;         // "Gain_dB"
    std::optional<LONG> gainHundredths;  // "Gainx100"
    std::optional<ULONG> freq;
    std::optional<ULONG> qQ16;           // "Qfactor"
    std::optional<ULONG> bwHundredths;   // "BWx100"
};

struct LimiterValues {
    std::optional<float> linearGain, threshold, maxInputLevel, maxOutputLevel, clippingLevel, releaseRateTh;
    std::optional<ULONG> attackTime, releaseTime, attackTimeInMs, releaseTimeInMs, fastReleaseMs;
};

// Flags of a stored band: one bit per band number, the channel mask and the filter kind.
constexpr ULONG StoredBandFlags(ULONG band, ULONG channelMask, ULONG kind = 0)
{
    return (0x10000u << band) | channelMask | kind;
}

class EqRegistryFixture {
public:
    explicit EqRegistryFixture(sim::RegistryStore& store);

    static std::u16string DriverEqKey();                                   // under the driver key
    static std::u16string LocationKey(ULONG index, ULONG location);
    static std::u16string SecondLocationKey(ULONG index, ULONG location);
    static std::u16string PresetKey(ULONG preset);                         // also the user clipping key
    static std::u16string UserKey(ULONG table);
    static std::u16string LevelKey();
    static std::u16string AecDrcKey();

    void Dword(const std::u16string& key, std::u16string_view name, ULONG value);
    void Float(const std::u16string& key, std::u16string_view name, float value);
    void Band(const std::u16string& key, ULONG band1, ULONG channel, const BandValues& values);
    void Limiter(const std::u16string& key, const LimiterValues& values, bool aecNames = false);

    void DriverEq(std::optional<ULONG> numBands, std::optional<ULONG> clipping);
    void Location(ULONG index, ULONG location, std::optional<ULONG> numBands, std::optional<ULONG> clipping);
    void Preset(ULONG preset, std::optional<ULONG> clipping);
    void Level(std::optional<ULONG> threshold, std::optional<ULONG> requiredDc, std::optional<LONG> boost);

    std::optional<ULONG> ReadDword(const std::u16string& key, std::u16string_view name) const;
    std::optional<ULONG> ReadType(const std::u16string& key, std::u16string_view name) const;

private:
    sim::RegistryStore& m_store;
};
