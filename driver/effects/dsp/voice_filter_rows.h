#pragma once
// The 48 <-> 16 kHz filter rows of the voice modules: one 48-tap symmetric low-pass prototype at 48 kHz
// (flat to 6 kHz, at least 63 dB down from 10 kHz on) whose taps sum to about 32776, so decimating by 3
// scales full scale 1.0 to the 16-bit range; the interpolator's three polyphase rows of 16 taps are the
// same prototype times 3 / 32768^2, which brings the 16 kHz signal back to full scale 1.0.
#include <array>

#include "base/types.h"

constexpr ULONG kVoiceDecimatorTaps = 48;
constexpr ULONG kVoiceInterpolatorTaps = 16;
constexpr ULONG kVoiceRatio = 3;

namespace voice_rows_detail {

constexpr float kHalf[kVoiceDecimatorTaps / 2] = {
    -16.021133f, -10.370626f, 23.294384f, 58.88438f, 42.329933f, -46.537144f, -139.66394f, -116.99229f,
    64.429871f, 270.50507f, 264.10077f, -55.363548f, -464.74289f, -530.86066f, -19.674f, 748.40295f,
    1018.0323f, 245.77196f, -1215.3995f, -2075.2158f, -946.46893f, 2476.2954f, 6869.3003f, 9943.833f,
};

constexpr float Prototype(ULONG n)
{
    return n < kVoiceDecimatorTaps / 2 ? kHalf[n] : kHalf[kVoiceDecimatorTaps - 1 - n];
}

constexpr std::array<float, kVoiceDecimatorTaps> MakeDecimatorRow()
{
    std::array<float, kVoiceDecimatorTaps> row {};
    for (ULONG n = 0; n < kVoiceDecimatorTaps; ++n) {
        row[n] = Prototype(n);
    }
    return row;
}

constexpr std::array<float, kVoiceInterpolatorTaps> MakeInterpolatorRow(ULONG r)
{
    std::array<float, kVoiceInterpolatorTaps> row {};
    for (ULONG k = 0; k < kVoiceInterpolatorTaps; ++k) {
        row[k] = float(double(Prototype(3 * k + 2 - r)) * 3.0 / 32768.0 / 32768.0);
    }
    return row;
}

}  // namespace voice_rows_detail

alignas(16) inline constexpr std::array<float, kVoiceDecimatorTaps> kVoiceDecimatorRow = voice_rows_detail::MakeDecimatorRow();
alignas(16) inline constexpr std::array<std::array<float, kVoiceInterpolatorTaps>, kVoiceRatio> kVoiceInterpolatorRows = {
    voice_rows_detail::MakeInterpolatorRow(0), voice_rows_detail::MakeInterpolatorRow(1), voice_rows_detail::MakeInterpolatorRow(2),
};
