#include "effects/tests/support/eq_preset_design.h"

#include <algorithm>
#include <cmath>

#include "effects/tests/dsp/tone_measure.h"

namespace {

tone::Shape ShapeOf(EqFilterKind kind)
{
    switch (kind) {
    case EqFilterKind::LowShelf: return tone::Shape::LowShelf;
    case EqFilterKind::HighShelf: return tone::Shape::HighShelf;
    case EqFilterKind::LowPass: return tone::Shape::LowPass;
    case EqFilterKind::HighPass: return tone::Shape::HighPass;
    default: return tone::Shape::Peaking;
    }
}

}  // namespace

void WritePreset(EqRegistryFixture& registry, ULONG preset, ULONG clipping, const std::vector<PresetBand>& bands)
{
    registry.Preset(preset, clipping);
    for (size_t b = 0; b < bands.size(); ++b) {
        const PresetBand& d = bands[b];
        registry.Band(EqRegistryFixture::PresetKey(preset), ULONG(b + 1), 1,
                      { .flags = StoredBandFlags(ULONG(b), 0x300, ULONG(d.kind)), .gainQ16 = LONG(d.gain) * 256,
                        .freq = d.freq, .qQ16 = ULONG(d.q) * 256 });
    }
}

double DesignedDb(const std::vector<PresetBand>& bands, double hz, ULONG clipping, double rate)
{
    double db = 20.0 * std::log10(double(clipping) / 32767.0);
    for (const PresetBand& d : bands) {
        const double octaves = std::clamp(2.0 / std::log(2.0) * std::asinh(128.0 / d.q), 0.01, 4.0);
        db += tone::Cookbook(ShapeOf(d.kind), d.freq, octaves, d.gain / 256.0, rate).MagnitudeDb(hz, rate);
    }
    return db;
}
