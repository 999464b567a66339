#include "effects/dsp/volume_adjust.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "effects/dsp/fp_mode_guard.h"
#include "effects/dsp/gain_conversion.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr const char* kModuleName = "VolumeAdjust";
constexpr const char* kViewerGroup = "/viewers/audiovol";
constexpr DebugPipeInfo kPipes[] = {
    { .name = "VolumeAdjust.smp", .bytesPerFactor = kPipeOutputBytes },
    { .name = "VolumeAdjust.txo", .bytesPerFactor = kPipeOutputBytes },
    { .name = "VolumeAdjust.iln", .bytesPerFactor = kPipeInputTapBytes },
    { .name = "VolumeAdjust.cmd", .fixedBytes = kPipeCommandBytes },
};
static_assert(std::size(kPipes) == 4);

constexpr float kDcPole48k = 1.0f - 1.0f / 2048.0f;     // 0.99951171875
constexpr float kDcPole96k = 1.0f - 1.0f / 4096.0f;     // 0.999755859375

}  // namespace

void VolumeAdjust::Init()
{
    m_pipes.factor = kDefaultPipeFactor;
    m_rate = kDspDefaultRate;
    m_channels = kDspDefaultChannels;
    m_tracking = 0;
    m_trackingMode = 0;
    for (LONG& gain : m_gainDb) {
        gain = kDbQ16Unity.value;
    }
    Reset();
}

void VolumeAdjust::Reset()
{
    m_phase = 0;
    BuildPattern();
    std::memset(m_dcIn, 0, sizeof(m_dcIn));
    std::memset(m_dcOut, 0, sizeof(m_dcOut));
}

void VolumeAdjust::BuildPattern()
{
    float g[kGainSlots];
    for (ULONG i = 0; i < kGainSlots; ++i) {
        g[i] = DbQ16ToGain({ m_gainDb[i] }, GainScale::Amplitude);
    }
    const ULONG slotOf[kGainSlots] = {
        0,
        m_channels == 1 ? 0u : 1u,
        m_channels == 1 ? 0u : m_channels == 4 ? 2u : 0u,
        m_channels == 1 ? 0u : m_channels == 4 ? 3u : 1u,
    };
    for (ULONG i = 0; i < kGainSlots; ++i) {
        m_pattern[i] = m_pattern[i + kGainSlots] = g[slotOf[i]];
    }
}

float VolumeAdjust::DcCoefficient() const
{
    return m_rate == 96000 ? kDcPole96k : kDcPole48k;
}

void VolumeAdjust::ApplyPipeCommand(const PipeCommand& command)
{
    if (command.id >= 1 && command.id <= 6 && command.id != ULONG(DspParam::DebugPipes)) {
        SetParam(command.id, command.data, command.length);
    }
}

int VolumeAdjust::SetParam(ULONG id, const void* data, ULONG bytes)
{
    ULONG value = 0;
    switch (id) {
    case ULONG(DspParam::DebugPipes):
        if (ReadParamValue(data, bytes, &value)) {
            ApplyPipeCommand(m_pipes.Apply(value, kPipes, kViewerGroup, kModuleName));
        }
        return 1;
    case ULONG(DspParam::SampleRate):
        if (ReadParamValue(data, bytes, &value) && value != m_rate) {
            m_rate = value;
        }
        return 1;
    case ULONG(DspParam::ChannelCount):
        // 0 would leave no channel slot to index; counts above 4 have no gain slot.
        if (ReadParamValue(data, bytes, &value) && value != m_channels && value >= 1 && value <= kMaxChannels) {
            m_channels = value;
            BuildPattern();
        }
        return 1;
    case GainPairs: {
        GainPair pair;
        for (ULONG offset = 0; offset + sizeof(GainPair) <= bytes && data != nullptr; offset += sizeof(GainPair)) {
            std::memcpy(&pair, static_cast<const BYTE*>(data) + offset, sizeof(pair));
            if (pair.slot < kGainSlots) {
                m_gainDb[pair.slot] = pair.gain;
            }
        }
        BuildPattern();
        return 1;
    }
    case Tracking:
        if (ReadParamValue(data, bytes, &value)) {
            m_tracking = value;
        }
        return 1;
    case TrackingMode:
        if (ReadParamValue(data, bytes, &value)) {
            m_trackingMode = value;
        }
        return 1;
    default:
        return 0;
    }
}

void VolumeAdjust::ProcessScalar(const float* in, float* out, ULONG count)
{
    FpModeGuard mode;
    if (in != out) {
        std::memmove(out, in, size_t(count) * sizeof(float));
    }
    const float a = DcCoefficient();
    const ULONG slotMask = m_channels - 1;
    for (ULONG i = 0; i < count; ++i) {
        const ULONG slot = (m_phase + i) & slotMask;
        const float x = out[i];
        const float y = a * m_dcOut[slot] + (x - m_dcIn[slot]);     // the difference is off the recursion
        const bool restart = std::fabs(x) > kDcInputLimit;
        m_dcOut[slot] = restart ? 0.0f : y;
        m_dcIn[slot] = restart ? 0.0f : x;
        out[i] = y * m_pattern[(m_phase + i) & 3];
    }
    m_phase = (m_phase + count) & 3;
}

#if defined(__SSE2__)

void VolumeAdjust::Process(const float* in, float* out, ULONG count)
{
    if (m_channels != 2 && m_channels != 4) {
        ProcessScalar(in, out, count);
        return;
    }
    FpModeGuard mode;
    if (in != out) {
        std::memmove(out, in, size_t(count) * sizeof(float));
    }
    const ULONG groups = count / 4;
    const ULONG p = m_phase;
    const __m128 a = _mm_set1_ps(DcCoefficient());
    const __m128 limit = _mm_set1_ps(kDcInputLimit);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 gains = _mm_loadu_ps(m_pattern + (p & 3));      // sample j of every group: slot (p + j) & 3
    if (m_channels == 4) {
        // Lane j holds channel slot (p + j) & 3 throughout the call.
        __m128 prevIn = _mm_setr_ps(m_dcIn[p & 3], m_dcIn[(p + 1) & 3], m_dcIn[(p + 2) & 3], m_dcIn[(p + 3) & 3]);
        __m128 prevOut = _mm_setr_ps(m_dcOut[p & 3], m_dcOut[(p + 1) & 3], m_dcOut[(p + 2) & 3], m_dcOut[(p + 3) & 3]);
        for (ULONG g = 0; g < groups; ++g) {
            const __m128 x = _mm_loadu_ps(out + 4 * g);
            const __m128 y = _mm_add_ps(_mm_mul_ps(a, prevOut), _mm_sub_ps(x, prevIn));
            const __m128 restart = _mm_cmpgt_ps(_mm_and_ps(x, absMask), limit);
            prevOut = _mm_andnot_ps(restart, y);
            prevIn = _mm_andnot_ps(restart, x);
            _mm_storeu_ps(out + 4 * g, _mm_mul_ps(y, gains));
        }
        alignas(16) float lanesIn[4];
        alignas(16) float lanesOut[4];
        _mm_store_ps(lanesIn, prevIn);
        _mm_store_ps(lanesOut, prevOut);
        for (ULONG j = 0; j < 4; ++j) {
            m_dcIn[(p + j) & 3] = lanesIn[j];
            m_dcOut[(p + j) & 3] = lanesOut[j];
        }
    } else {
        // Two frames per group: lanes 0-1 are the first frame, 2-3 the second, which depends on the
        // first's result. Lane j holds channel slot (p + j) & 1.
        __m128 prevIn = _mm_setr_ps(m_dcIn[p & 1], m_dcIn[(p + 1) & 1], 0.0f, 0.0f);
        __m128 prevOut = _mm_setr_ps(m_dcOut[p & 1], m_dcOut[(p + 1) & 1], 0.0f, 0.0f);
        for (ULONG g = 0; g < groups; ++g) {
            const __m128 x = _mm_loadu_ps(out + 4 * g);
            const __m128 restart = _mm_cmpgt_ps(_mm_and_ps(x, absMask), limit);
            // The differences x - x' of both frames, off the recursion: the second frame's x' is the
            // first frame's input (0 after a restart).
            const __m128 firstIn = _mm_andnot_ps(restart, x);
            const __m128 difference = _mm_sub_ps(x, _mm_movelh_ps(prevIn, firstIn));
            const __m128 first = _mm_add_ps(_mm_mul_ps(a, prevOut), difference);                    // lanes 0-1
            const __m128 firstOut = _mm_andnot_ps(restart, first);
            // Move the first frame's output into lanes 2-3 and run the second frame.
            const __m128 stateOut = _mm_movelh_ps(firstOut, firstOut);
            const __m128 second = _mm_add_ps(_mm_mul_ps(a, stateOut), difference);                  // lanes 2-3
            const __m128 y = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 2, 1, 0));
            prevOut = _mm_movehl_ps(prevOut, _mm_andnot_ps(restart, second));
            prevIn = _mm_movehl_ps(prevIn, _mm_andnot_ps(restart, x));
            _mm_storeu_ps(out + 4 * g, _mm_mul_ps(y, gains));
        }
        alignas(16) float lanesIn[4];
        alignas(16) float lanesOut[4];
        _mm_store_ps(lanesIn, prevIn);
        _mm_store_ps(lanesOut, prevOut);
        m_dcIn[p & 1] = lanesIn[0];
        m_dcIn[(p + 1) & 1] = lanesIn[1];
        m_dcOut[p & 1] = lanesOut[0];
        m_dcOut[(p + 1) & 1] = lanesOut[1];
    }
    // Whole groups leave the phase where it was; the rest goes one sample at a time.
    const ULONG done = 4 * groups;
    if (done < count) {
        ProcessScalar(out + done, out + done, count - done);
    }
}

#else

void VolumeAdjust::Process(const float* in, float* out, ULONG count)
{
    ProcessScalar(in, out, count);
}

#endif
