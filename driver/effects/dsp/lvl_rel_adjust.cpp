#include "effects/dsp/lvl_rel_adjust.h"

#include <cmath>
#include <cstring>

#include "effects/dsp/fp_mode_guard.h"
#include "effects/dsp/gain_conversion.h"
#include "effects/dsp/level_kernels.h"
#include "effects/dsp/saturate.h"

namespace {

constexpr ULONG kPipeFactor = 180;
constexpr const char* kPipeGroup = "/viewers/audiospk";
constexpr const char* kModuleName = "LvlRelAdjust";
constexpr DebugPipeSpec kPipeSpecs[4] = {
    { .name = "LvlRelAdjust.iln", .bytesPerFactor = kPipeInputTapBytes, .fixedBytes = 0 },
    { .name = "LvlRelAdjust.spk", .bytesPerFactor = kPipeOutputBytes, .fixedBytes = 0 },
    { .name = "LvlRelAdjust.rxi", .bytesPerFactor = kPipeInputTapBytes, .fixedBytes = 0 },
    { .name = "LvlRelAdjust.cmd", .bytesPerFactor = 0, .fixedBytes = kPipeCommandBytes },
};

constexpr ULONG kRateChanged = 1u << 8;
constexpr ULONG kChannelsChanged = 1u << 9;
constexpr ULONG kParamsChanged = 1u << 10;

constexpr ULONG kBlocksPerSecond = 2000;           // 0.5 ms blocks
constexpr float kSilentPeakDb = -128.0f;
constexpr float kEmptyWindow = -128.0f;
constexpr float kDefaultEnvelope = -12.0f;
constexpr float kMakeUpStepDb = 0.01f;
constexpr float kHoldMarginDb = 0.25f;
constexpr float kCeilingFloor = 0.9f;
constexpr USHORT kFastReleaseDefault = 128;
constexpr float kEnergyFactor = 1.0f / 2048.0f;   // 2^-11
constexpr float kDcUnit = 1.0f / 32768.0f;        // 2^-15
constexpr float kDcStep = 1.0f / 8192.0f;         // 2^-13 per block
constexpr float kDetectorFactor = 1.0f / 64.0f;   // 2^-6
constexpr float kDbQ16PerDb = 65536.0f;

float DbToGain(float db)
{
    return DbQ16ToGain(DbQ16 { SaturatingTruncate<LONG>(double(db) * kDbQ16PerDb) }, GainScale::Amplitude);
}

float MoveTowards(float value, float goal, float step)
{
    if (value < goal) {
        return value + step >= goal ? goal : value + step;
    }
    return value - step <= goal ? goal : value - step;
}

}  // namespace

void LvlRelAdjust::Init()
{
    m_pipes.factor = kPipeFactor;
    m_rate = kDspDefaultRate;
    m_channels = kDspDefaultChannels;
    std::memset(&m_set, 0, sizeof(m_set));
    m_limiterThreshold = 0;
    m_requiredDc = 0;
    m_running = 0;
    m_blockFill = 0;
    m_blockPeak = 0.0f;
    std::memset(m_blockEnergy, 0, sizeof(m_blockEnergy));
    m_changes = kRateChanged | kChannelsChanged | kParamsChanged;
    ApplyPending();
}

int LvlRelAdjust::SetParam(ULONG id, const void* data, ULONG bytes)
{
    int known = 1;
    switch (LvlRelAdjustParam(id)) {
    case LvlRelAdjustParam::DebugPipes: {
        ULONG value;
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        const PipeCommand command = m_pipes.Apply(value, kPipeSpecs, kPipeGroup, kModuleName);
        if (command.id > 1 && command.id <= 6) {
            SetParam(command.id, command.data, command.length);
        }
        break;
    }
    case LvlRelAdjustParam::SampleRate: {
        ULONG value;
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        if (value != m_rate) {
            m_rate = value;
            m_changes |= kRateChanged;
        }
        break;
    }
    case LvlRelAdjustParam::ChannelCount: {
        ULONG value;
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        if (value != m_channels) {
            m_channels = value;
            m_changes |= kChannelsChanged;
        }
        break;
    }
    case LvlRelAdjustParam::DcGate: {
        LimiterDc value;
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        if (value.LimiterThreshold != m_limiterThreshold || value.RequiredDC != m_requiredDc) {
            m_limiterThreshold = value.LimiterThreshold;
            m_requiredDc = value.RequiredDC;
            m_changes |= kParamsChanged;
        }
        break;
    }
    case LvlRelAdjustParam::Limiter: {
        LimiterSet value;
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        bool changed = false;
        auto take = [&changed](auto& field, auto incoming) {
            if (field != incoming) {
                field = incoming;
                changed = true;
            }
        };
        take(m_set.LinearGain, value.LinearGain);
        take(m_set.Threshold, value.Threshold);
        take(m_set.MaxInputLevel, value.MaxInputLevel);
        take(m_set.MaxOutputLevel, value.MaxOutputLevel);
        take(m_set.AttackTime, value.AttackTime);
        take(m_set.ReleaseTime, value.ReleaseTime);
        take(m_set.FastRelease, value.FastRelease);
        take(m_set.ReleaseRateTh, value.ReleaseRateTh);
        take(m_set.ClippingLevel, value.ClippingLevel);
        if (changed) {
            m_changes |= kParamsChanged;
        }
        break;
    }
    default:
        known = 0;
        break;
    }
    if (m_changes != 0) {
        m_pending = 1;
    }
    return known;
}

int LvlRelAdjust::GetParam(ULONG id, void* out, ULONG bytes, ULONG* outBytes)
{
    if (id != 1 || out == nullptr || bytes < sizeof(LimiterSet)) {
        return 0;
    }
    BYTE* reply = static_cast<BYTE*>(out);
    // Up to FastRelease, then ReleaseRateTh and ClippingLevel: the spare bytes stay as the caller had them.
    std::memcpy(reply, &m_set, offsetof(LimiterSet, Spare));
    std::memcpy(reply + offsetof(LimiterSet, ReleaseRateTh), &m_set.ReleaseRateTh, sizeof(LONG));
    std::memcpy(reply + offsetof(LimiterSet, ClippingLevel), &m_set.ClippingLevel, sizeof(LONG));
    if (outBytes != nullptr) {
        *outBytes = sizeof(LimiterSet);
    }
    return 1;
}

void LvlRelAdjust::ApplyPending()
{
    m_pending = 0;
    if (m_changes & (kRateChanged | kChannelsChanged)) {
        m_changes &= ~(kRateChanged | kChannelsChanged);
        ApplyFormat();
    }
    if (m_changes & kParamsChanged) {
        m_changes &= ~kParamsChanged;
        Configure();
        ApplyDcSettings();
    }
}

void LvlRelAdjust::ApplyFormat()
{
    m_blockLength = ULONG(ULONGLONG(m_rate) * m_channels / kBlocksPerSecond);
    m_reference = float(10.0 * std::log10(double(m_rate) / 4000.0));
    if (m_channels < kLvlMaxChannels) {
        m_energyChannels = m_channels;
    }
}

void LvlRelAdjust::UpdateCurve()
{
    m_knee = m_threshold - m_makeUpLevel;
    const float inputSpan = m_maxInput - m_knee;
    if (inputSpan > 0.0f && inputSpan > m_maxOutput - m_threshold) {
        m_curveLimit = m_maxInput;
        m_slope = (m_maxOutput - m_threshold) / inputSpan;
        m_intercept = m_threshold - m_slope * m_knee;
    } else {
        m_intercept = m_makeUpLevel;
        m_slope = 1.0f;
        m_curveLimit = m_knee = m_maxOutput - m_makeUpLevel;
    }
}

void LvlRelAdjust::Configure()
{
    const USHORT fastRelease = m_set.FastRelease < 2 ? kFastReleaseDefault : m_set.FastRelease;
    if (m_set.AttackTime < 2 || m_set.ReleaseTime < 2) {
        m_dynamicsOn = 0;
        m_makeUpTarget = 0.0f;
        m_flatBypass = 1;
        m_bypass = m_flatBypass & m_gateIdle;
    } else {
        m_dynamicsOn = 1;
        m_attackFactor = 2.0f / float(m_set.AttackTime);
        m_releaseFactor = 2.0f / float(m_set.ReleaseTime);
        m_fastFactor = 2.0f / float(fastRelease);
        m_energyFactor = kEnergyFactor;
        m_slowWindow = m_set.ReleaseTime;
        m_fastWindow = fastRelease;
        m_releaseSplit = float(m_set.ReleaseRateTh) / kDbQ16PerDb;
        m_holdCount = 0;
        m_flatBypass = 0;
        m_bypass = 0;
        m_makeUpTarget = float(m_set.LinearGain) / kDbQ16PerDb;
    }
    if (m_running == 0) {
        m_makeUpLevel = m_makeUpTarget;
    }
    m_maxOutput = float(m_set.MaxOutputLevel) / kDbQ16PerDb;
    m_threshold = m_set.Threshold < m_set.MaxOutputLevel ? float(m_set.Threshold) / kDbQ16PerDb : m_maxOutput;
    m_maxInput = float(m_set.MaxInputLevel) / kDbQ16PerDb;
    UpdateCurve();

    const bool ceilingFromCurve = m_set.ClippingLevel >= 0 && m_set.MaxOutputLevel >= -0x10000 && m_set.MaxOutputLevel <= 0;
    const LONG ceilingDb = ceilingFromCurve ? m_set.MaxOutputLevel : m_set.ClippingLevel;
    m_ceiling = DbQ16ToGain(DbQ16 { ceilingDb }, GainScale::Amplitude);
    if (m_ceiling < kCeilingFloor) {
        m_ceiling = kCeilingFloor;
    }
    m_floor = -m_ceiling;
    if (m_running != 0) {
        return;                  // gain and envelope carry on from where they are
    }
    m_gain = m_makeUpTarget;
    m_gainFactor = DbToGain(m_gain);
    m_envelope = m_heldLevel = m_slope < 1.0f ? (m_intercept - m_gain) / (1.0f - m_slope) : kDefaultEnvelope;
    m_windowMaximum = kEmptyWindow;
    std::memset(m_smoothedEnergy, 0, sizeof(m_smoothedEnergy));
}

void LvlRelAdjust::ApplyDcSettings()
{
    m_gateThresholdRaw = float(m_limiterThreshold) * kDcUnit;
    m_gateThreshold = m_gateThresholdRaw * std::pow(10.0f, -m_makeUpLevel / 20.0f);
    m_dcTarget = float(m_requiredDc) * kDcUnit;
    m_dcValue = 0.0f;
    m_detectorLevel = 0.0f;
    m_gateOpen = 0;
    m_gateIdle = 1;
    m_bypass = m_flatBypass;
}

float LvlRelAdjust::TargetGain(float envelope) const
{
    if (envelope < m_knee) {
        return m_makeUpLevel;
    }
    return m_intercept - envelope + m_slope * (envelope < m_curveLimit ? envelope : m_curveLimit);
}

void LvlRelAdjust::BlockUpdate()
{
    const float p = m_blockPeak > 0.0f ? 20.0f * std::log10(m_blockPeak) : kSilentPeakDb;
    if (p > m_envelope) {
        m_windowMaximum = kEmptyWindow;
        m_holdCount = 0;
        m_envelope += (p - m_envelope) * m_attackFactor;
        m_heldLevel = m_envelope;
    } else {
        const bool fast = m_envelope > m_releaseSplit;
        const float factor = fast ? m_fastFactor : m_releaseFactor;
        const ULONG window = fast ? m_fastWindow : m_slowWindow;
        const float floor = fast ? m_releaseSplit : m_knee;
        if (m_holdCount < window) {
            ++m_holdCount;
            if (p > m_windowMaximum) {
                m_windowMaximum = p;
                if (p > m_heldLevel) {
                    m_heldLevel = p;
                }
            }
            if (m_holdCount == window) {
                m_heldLevel = m_windowMaximum;
                m_holdCount = 0;
                m_windowMaximum = kEmptyWindow;
            }
        }
        if (floor > m_heldLevel && m_envelope > floor) {
            m_heldLevel = floor - kHoldMarginDb;
        }
        m_envelope += (m_heldLevel - m_envelope) * factor;
        if (fast && m_envelope < m_releaseSplit) {
            m_heldLevel = m_envelope;
        }
    }

    float g = TargetGain(m_envelope);
    if (m_envelope < m_knee && m_gain >= m_makeUpLevel - kMakeUpStepDb) {
        m_gain = m_makeUpLevel;
    }
    for (ULONG ch = 0; ch < m_energyChannels; ++ch) {
        m_smoothedEnergy[ch] += (m_blockEnergy[ch] - m_smoothedEnergy[ch]) * m_energyFactor;
        if (m_smoothedEnergy[ch] > 0.0f) {
            const float cap = m_reference - 10.0f * std::log10(m_smoothedEnergy[ch]);
            g = cap < g ? cap : g;
        }
    }
    m_gain += (g - m_gain) * m_attackFactor;
    m_gainFactor = DbToGain(m_gain);
}

void LvlRelAdjust::DcGate()
{
    m_detectorLevel += (m_blockPeak - m_detectorLevel) * kDetectorFactor;
    const bool quiet = m_detectorLevel >= kDcUnit && m_detectorLevel <= m_gateThreshold;
    if (m_gateOpen == 0) {
        if (quiet) {
            m_gateOpen = 1;
            m_gateIdle = 0;
            m_bypass = 0;
        }
        return;
    }
    float goal = m_dcTarget;
    if (!quiet) {
        goal = 0.0f;
        if (m_dcValue > -kDcUnit && m_dcValue < kDcUnit) {
            m_gateOpen = 0;
            m_dcValue = 0.0f;
            m_bypass = m_flatBypass;
            m_gateIdle = 1;
        }
    }
    m_dcValue = MoveTowards(m_dcValue, goal, kDcStep);
}

void LvlRelAdjust::EndBlock()
{
    if (m_makeUpLevel != m_makeUpTarget) {
        const float step = m_makeUpLevel >= 0.0f ? kMakeUpStepDb
                                                 : kMakeUpStepDb * std::pow(10.0f, -m_makeUpLevel / 20.0f);
        m_makeUpLevel = MoveTowards(m_makeUpLevel, m_makeUpTarget, step);
        if (m_dynamicsOn == 0) {
            m_gainFactor = DbToGain(m_makeUpLevel);
        }
        UpdateCurve();
        m_gateThreshold = m_gateThresholdRaw * std::pow(10.0f, -m_makeUpLevel / 20.0f);
    }
    if (m_dynamicsOn != 0) {
        BlockUpdate();
    }
    if (m_dcTarget != 0.0f) {
        DcGate();
    }
    m_blockFill = 0;
    m_blockPeak = 0.0f;
    std::memset(m_blockEnergy, 0, sizeof(m_blockEnergy));
}

void LvlRelAdjust::Analyse(const float* samples, ULONG n, ULONG firstChannel)
{
    m_blockPeak = PeakMagnitude(samples, n, m_blockPeak);
    const ULONG channels = m_energyChannels < m_channels ? m_energyChannels : m_channels;
    // Accumulated sample by sample into the block's sum, so the sum does not depend on how calls cut it.
    for (ULONG ch = 0; ch < channels; ++ch) {
        float sum = m_blockEnergy[ch];
        for (ULONG i = (ch + m_channels - firstChannel) % m_channels; i < n; i += m_channels) {
            sum += samples[i] * samples[i];
        }
        m_blockEnergy[ch] = sum;
    }
}

void LvlRelAdjust::Process(const float* in, float* out, ULONG count)
{
    FpModeGuard fpMode;
    if (m_pending != 0 && m_changes != 0) {
        ApplyPending();
    }
    if (in != out) {
        std::memmove(out, in, size_t(count) * sizeof(float));
    }
    // A zero block (rate x channels below 2000) would never end: pass the samples.
    if (m_blockLength == 0 || m_channels == 0) {
        return;
    }
    if (m_pipes.handles[0] != nullptr) {
        DoNothingHook(m_pipes.handles[0], static_cast<const void*>(out), ULONG(count * sizeof(float)));
    }
    m_running = 1;
    for (ULONG at = 0; at < count;) {
        // A format change may leave the block fuller than its new length: it ends here.
        if (m_blockFill >= m_blockLength) {
            EndBlock();
        }
        const ULONG room = m_blockLength - m_blockFill;
        const ULONG n = count - at < room ? count - at : room;
        Analyse(out + at, n, at % m_channels);
        m_blockFill += n;
        if (m_blockFill == m_blockLength) {
            EndBlock();
        }
        if (m_bypass == 0) {
            ScaleOffsetClamp(out + at, n, m_gainFactor, m_dcValue, m_floor, m_ceiling);
        }
        at += n;
    }
    if (m_pipes.handles[1] != nullptr) {
        DoNothingHook(m_pipes.handles[1], static_cast<const void*>(out), ULONG(count * sizeof(float)));
    }
}
