#pragma once
// The coefficient sets of the sample-rate converter and their design note.
//
// Every set is one Kaiser-windowed sinc prototype of phases x taps samples, taken at 1/phases of the
// rate its taps are spaced at (the tap rate) and cut into rows: row r holds the prototype samples
// r, r + phases, ... in window order (oldest input first), and each row is scaled to unity gain at DC.
// Edges below are fractions of the tap rate (0.5 is its Nyquist). The build-time generator measures every
// set's response and fails when a set misses its ripple or its rejection; the tests measure them again.
//
// Why the edges sit where they do (passband 20 kHz unless said otherwise):
// - 160 x 32, taps at 44.1 kHz: images of content below 16.1 kHz land at 28 kHz or above and fold into
//   the 48 kHz output's passband, so the stopband starts at 28 / 44.1. Content above 16.1 kHz images
//   between 22.05 and 28 kHz, above the passband. The 2x and 4x up paths from 48 kHz reuse the set; their
//   images all lie above 24 kHz.
// - 147 x 32, taps at 48 kHz (3x up and 48 -> 44.1 kHz down): content below 20 kHz images at 28 kHz or
//   above; content between 20 and 24 kHz images inside the transition and lands at 16-20 kHz of a 44.1 kHz
//   output with only the transition's attenuation, least for content near 24 kHz, whose image at
//   24.1 kHz folds onto the passband's edge. 32 taps cannot hold much there together with this passband
//   and stopband; the cutoff sits a little below the middle of the transition, which spends most of a
//   0.1 dB ripple allowance on a droop towards 20 kHz and buys about 4 dB at 24.1 kHz and 3 dB beyond
//   28 kHz.
// - 4 x 8, taps at 96 kHz: the second 2x of 48 -> 192 kHz, whose images lie at 76 kHz and above.
// - 4096 x 16: the fractional stage of every other ratio; 16 taps allow about 50 dB.
// - Single rows of c x 32 taps decimate by c to an output whose passband is 20 kHz of 48 kHz (c = 2, 4) or
//   6.5 kHz of 16 kHz (c = 3, 6, 8, 12); the short 16- and 32-tap rows are the first 2:1 and 4:1 of a
//   4x, 6x or 12x decimation and only guard that final passband.
#include <cstddef>
#include <iterator>

#include "base/types.h"

enum class SrcSet : ULONG {
    Up160x32,
    Up147x32,
    Up4x8,
    Fractional4096x16,
    Down2x16,
    Down4x32,
    Down2x64,
    Down3x96,
    Down4x128,
    Down6x192,
    Down8x256,
    Down12x384,
    Count,
};

struct SrcFilterDesign {
    SrcSet id;
    const char* name;
    ULONG phases;          // rows
    ULONG taps;            // per row, a multiple of 4
    ULONG factor;          // decimation factor of a single row, 1 for the phase sets
    double passband;       // edges as fractions of the tap rate
    double stopband;
    double cutoff;         // where the sinc's response falls to one half
    double beta;           // Kaiser window shape
    double rippleDb;       // peak-to-peak over [0, passband], at most
    double rejectionDb;    // over [stopband, phases / 2], at least
};

constexpr SrcFilterDesign kSrcFilterDesigns[] = {
    { .id = SrcSet::Up160x32, .name = "up160x32", .phases = 160, .taps = 32, .factor = 1,
      .passband = 20.0 / 44.1, .stopband = 28.0 / 44.1, .cutoff = 0.53696, .beta = 9.75,
      .rippleDb = 0.011, .rejectionDb = 96.0 },
    { .id = SrcSet::Up147x32, .name = "up147x32", .phases = 147, .taps = 32, .factor = 1,
      .passband = 20.0 / 48, .stopband = 28.0 / 48, .cutoff = 0.4815, .beta = 9.0,
      .rippleDb = 0.09, .rejectionDb = 91.0 },
    { .id = SrcSet::Up4x8, .name = "up4x8", .phases = 4, .taps = 8, .factor = 1,
      .passband = 20.0 / 96, .stopband = 76.0 / 96, .cutoff = 0.47667, .beta = 7.0,
      .rippleDb = 0.01, .rejectionDb = 71.5 },
    { .id = SrcSet::Fractional4096x16, .name = "frac4096x16", .phases = 4096, .taps = 16, .factor = 1,
      .passband = 0.4, .stopband = 0.6, .cutoff = 0.5, .beta = 5.0,
      .rippleDb = 0.035, .rejectionDb = 52.0 },
    { .id = SrcSet::Down2x16, .name = "down2x16", .phases = 1, .taps = 16, .factor = 2,
      .passband = 20.0 / 192, .stopband = 76.0 / 192, .cutoff = 0.25, .beta = 7.25,
      .rippleDb = 0.01, .rejectionDb = 75.0 },
    { .id = SrcSet::Down4x32, .name = "down4x32", .phases = 1, .taps = 32, .factor = 4,
      .passband = 6.5 / 192, .stopband = 41.5 / 192, .cutoff = 0.11771, .beta = 9.75,
      .rippleDb = 0.01, .rejectionDb = 95.5 },
    { .id = SrcSet::Down2x64, .name = "down2x64", .phases = 1, .taps = 64, .factor = 2,
      .passband = 20.0 / 96, .stopband = 28.0 / 96, .cutoff = 0.24667, .beta = 9.0,
      .rippleDb = 0.017, .rejectionDb = 90.0 },
    { .id = SrcSet::Down3x96, .name = "down3x96", .phases = 1, .taps = 96, .factor = 3,
      .passband = 6.5 / 48, .stopband = 9.5 / 48, .cutoff = 0.16417, .beta = 10.0,
      .rippleDb = 0.01, .rejectionDb = 99.0 },
    { .id = SrcSet::Down4x128, .name = "down4x128", .phases = 1, .taps = 128, .factor = 4,
      .passband = 20.0 / 192, .stopband = 28.0 / 192, .cutoff = 0.123335, .beta = 9.0,
      .rippleDb = 0.017, .rejectionDb = 90.0 },
    { .id = SrcSet::Down6x192, .name = "down6x192", .phases = 1, .taps = 192, .factor = 6,
      .passband = 6.5 / 96, .stopband = 9.5 / 96, .cutoff = 0.08209, .beta = 10.0,
      .rippleDb = 0.01, .rejectionDb = 99.0 },
    { .id = SrcSet::Down8x256, .name = "down8x256", .phases = 1, .taps = 256, .factor = 8,
      .passband = 6.5 / 128, .stopband = 9.5 / 128, .cutoff = 0.06156, .beta = 10.0,
      .rippleDb = 0.01, .rejectionDb = 99.0 },
    { .id = SrcSet::Down12x384, .name = "down12x384", .phases = 1, .taps = 384, .factor = 12,
      .passband = 6.5 / 192, .stopband = 9.5 / 192, .cutoff = 0.04104, .beta = 10.0,
      .rippleDb = 0.01, .rejectionDb = 99.0 },
};
static_assert(std::size(kSrcFilterDesigns) == size_t(SrcSet::Count));

constexpr bool SrcDesignsInIdOrder()
{
    for (size_t i = 0; i < std::size(kSrcFilterDesigns); ++i) {
        const SrcFilterDesign& d = kSrcFilterDesigns[i];
        if (size_t(d.id) != i || d.taps % 4 != 0 || d.taps > 384 || d.phases == 0 || d.factor == 0) {
            return false;
        }
    }
    return true;
}
static_assert(SrcDesignsInIdOrder());          // the module looks a set up by its id

constexpr const SrcFilterDesign& SrcDesign(SrcSet id) { return kSrcFilterDesigns[size_t(id)]; }

// The generated coefficients: phases x taps floats per set, rows one after the other, the set
// 64-byte aligned (so rows of a multiple of 8 taps are 32-byte aligned).
struct SrcCoefficientData {
    const float* values;
    ULONG count;
};
extern const SrcCoefficientData kSrcCoefficientData[size_t(SrcSet::Count)];
