#include "effects/dsp/soft_eq.h"

#include <cstring>

#include "effects/dsp/biquad_cascade.h"
#include "effects/dsp/fp_mode_guard.h"

namespace {

constexpr ULONG kPipeFactor = 300;
constexpr const char* kPipeGroup = "/viewers/audiospk";
constexpr const char* kModuleName = "SoftEq";
constexpr DebugPipeSpec kPipeSpecs[4] = {
    { .name = "SoftEq.iln", .bytesPerFactor = kPipeInputTapBytes, .fixedBytes = 0 },
    { .name = "SoftEq.spk", .bytesPerFactor = kPipeOutputBytes, .fixedBytes = 0 },
    { .name = "SoftEq.rxi", .bytesPerFactor = kPipeInputTapBytes, .fixedBytes = 0 },
    { .name = "SoftEq.cmd", .bytesPerFactor = 0, .fixedBytes = kPipeCommandBytes },
};

constexpr ULONG kRateChanged = 1u << 0;
constexpr ULONG kChannelsChanged = 1u << 1;
constexpr ULONG kBandsRateChanged = 1u << 20;
constexpr ULONG kBandsChannelsChanged = 1u << 21;
constexpr ULONG kAllBandBits = (1u << (2 * kEqBands)) - 1;

constexpr SHORT kRampStepUp = 2;        // 2/256 dB towards a positive target
constexpr SHORT kRampStepDown = 7;      // 7/256 dB otherwise
constexpr float kClipAbove = 32767.0f / 32768.0f;

bool SameBand(const EqBandEntry& a, const EqBandEntry& b)
{
    return (a.Flags & kEqKindMask) == (b.Flags & kEqKindMask) && a.Freq == b.Freq && a.Q == b.Q && a.Gain == b.Gain;
}

}  // namespace

void SoftEq::Init()
{
    m_pipes.factor = kPipeFactor;
    m_rate = kDspDefaultRate;
    m_channels = kDspDefaultChannels;
    m_clipDetect = 0;
    std::memset(m_bands, 0, sizeof(m_bands));
    m_pending = m_formatChanges = m_bandChanges = 0;
    for (auto& channel : m_sections) {
        for (Biquad& section : channel) {
            section.Bind();
            section.Reset(kDspDefaultChannels);
            section.SetCoefficients(1.0, 0.0, 0.0, 0.0, 0.0);
        }
    }
    std::memset(m_bandActive, 0, sizeof(m_bandActive));
    RebuildOrder();
    m_gainsValid = m_ramping = 0;
    m_clipIndicator = 0;
}

void SoftEq::ResetSections()
{
    for (auto& channel : m_sections) {
        for (Biquad& section : channel) {
            section.Reset(m_channels);
        }
    }
}

void SoftEq::Reset()
{
    ResetSections();
    m_gainsValid = m_ramping = 0;
    m_clipIndicator = 0;
}

void SoftEq::OpenPipes()
{
    m_pipes.Open(kPipeSpecs, kPipeGroup, kModuleName);
}

void SoftEq::ClosePipes()
{
    m_pipes.Close();
}

int SoftEq::SetParam(ULONG id, const void* data, ULONG bytes)
{
    ULONG value = 0;
    int known = 1;
    switch (SoftEqParam(id)) {
    case SoftEqParam::DebugPipes: {
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        const PipeCommand command = m_pipes.Apply(value, kPipeSpecs, kPipeGroup, kModuleName);
        if (command.id > 1 && command.id <= 6) {
            SetParam(command.id, command.data, command.length);
        }
        break;
    }
    case SoftEqParam::SampleRate:
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        if (value != m_rate) {
            m_rate = value;
            m_bandChanges |= kBandsRateChanged;
            m_formatChanges |= kRateChanged;
        }
        break;
    case SoftEqParam::ChannelCount:
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        if (value != m_channels) {
            m_channels = value;
            m_bandChanges |= kBandsChannelsChanged;
            m_formatChanges |= kChannelsChanged;
        }
        break;
    case SoftEqParam::ClipDetect:
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        m_clipDetect = value;
        break;
    case SoftEqParam::Bands: {
        if (data == nullptr) {
            return 0;
        }
        const ULONG records = bytes / sizeof(EqBandEntry);
        for (ULONG i = 0; i < records; ++i) {
            EqBandEntry r;
            std::memcpy(&r, static_cast<const BYTE*>(data) + i * sizeof(EqBandEntry), sizeof(r));
            const ULONG band = EqBandOf(r.Flags);
            for (ULONG c = 0; c < kEqChannels && band < kEqBands; ++c) {
                if ((r.Flags & (kEqChannelBit0 << c)) != 0 && !SameBand(r, m_bands[c][band])) {
                    m_bands[c][band] = r;
                    m_bandChanges |= 1u << (2 * band + c);
                }
            }
        }
        break;
    }
    default:
        known = 0;
        break;
    }
    if (m_bandChanges != 0 || m_formatChanges != 0) {
        m_pending = 1;
    }
    return known;
}

int SoftEq::GetParam(ULONG id, void* out, ULONG bytes, ULONG* outBytes)
{
    if (id != 1 || out == nullptr || bytes < sizeof(LONG)) {
        return 0;
    }
    std::memcpy(out, &m_clipIndicator, sizeof(LONG));
    m_clipIndicator = 0;
    if (outBytes != nullptr) {
        *outBytes = sizeof(LONG);
    }
    return 1;
}

// Each entry is designed into its own channel's section only. A record sent for both channels sits in both
// entries, and a later record for one channel replaces only that channel's entry, so an entry's mask may
// name a channel whose entry has moved on since.
void SoftEq::DesignEntry(ULONG channel, ULONG band, SHORT gain)
{
    const EqBandEntry& entry = m_bands[channel][band];
    const UCHAR mine = UCHAR((entry.Flags >> 8) & (1u << channel));
    m_bandActive[band] &= UCHAR(~(mine | (mine << 4)));
    if (entry.Q == 0 || mine == 0) {
        return;
    }
    const EqFilterKind kind = EqKindOf(entry.Flags);
    const BandDesign design = DesignBand(kind, entry.Freq, entry.Q, gain, m_rate);
    if (design.active) {
        m_bandActive[band] |= kind == EqFilterKind::HighPass ? UCHAR(mine << 4) : mine;
    }
    m_sections[channel][band].SetCoefficients(design.b0, design.b1, design.b2, design.a1, design.a2);
}

void SoftEq::RebuildOrder()
{
    for (ULONG c = 0; c < kEqChannels; ++c) {
        UCHAR ordinary = 0;
        UCHAR highPass = 0;
        for (ULONG b = 0; b < kEqBands; ++b) {
            if (m_bandActive[b] & (1u << c)) {
                m_ordinary[c][ordinary++] = UCHAR(b);
            }
            if (m_bandActive[b] & (0x10u << c)) {
                m_highPass[c][highPass++] = UCHAR(b);
            }
        }
        m_ordinaryCount[c] = ordinary;
        m_highPassCount[c] = highPass;
        ULONG n = 0;
        for (ULONG i = 0; i < ordinary; ++i) {
            m_cascade[c][n++] = &m_sections[c][m_ordinary[c][i]];
        }
        for (ULONG i = 0; i < highPass; ++i) {
            m_cascade[c][n++] = &m_sections[c][m_highPass[c][i]];
        }
        m_cascadeCount[c] = n;
    }
}

void SoftEq::ApplyPending()
{
    m_pending = 0;
    if (m_bandChanges != 0) {
        if (m_bandChanges & kBandsRateChanged) {
            m_bandChanges |= kAllBandBits;
        }
        if (m_bandChanges & kBandsChannelsChanged) {
            m_bandChanges &= ~kBandsChannelsChanged;
            ResetSections();
            m_gainsValid = m_ramping = 0;
        }
        const ULONG changed = m_bandChanges & kAllBandBits;
        m_bandChanges = 0;
        if (m_gainsValid == 0) {
            for (ULONG c = 0; c < kEqChannels; ++c) {
                for (ULONG b = 0; b < kEqBands; ++b) {
                    m_currentGain[c][b] = m_bands[c][b].Gain;
                }
            }
            m_gainsValid = 1;
        }
        bool designed = false;
        for (ULONG b = 0; b < kEqBands; ++b) {
            if (changed & (3u << (2 * b))) {
                DesignEntry(0, b, m_currentGain[0][b]);
                DesignEntry(1, b, m_currentGain[1][b]);
                designed = true;
            }
        }
        if (designed) {
            m_ramping = 1;
            RebuildOrder();
        }
    }
    if (m_formatChanges & kChannelsChanged) {
        m_formatChanges &= ~kChannelsChanged;
        Reset();
    }
    m_formatChanges &= ~kRateChanged;
}

void SoftEq::RampStep()
{
    m_ramping = 0;
    for (ULONG b = 0; b < kEqBands; ++b) {
        for (ULONG c = 0; c < kEqChannels; ++c) {
            const SHORT current = m_currentGain[c][b];
            const SHORT target = m_bands[c][b].Gain;
            if (current == target) {
                continue;
            }
            const LONG step = target > 0 ? kRampStepUp : kRampStepDown;
            LONG next;
            if (current < target) {
                next = LONG(current) + step >= target ? target : LONG(current) + step;
            } else {
                next = LONG(current) - step <= target ? target : LONG(current) - step;
            }
            if (next != target) {
                m_ramping = 1;
            }
            m_currentGain[c][b] = SHORT(next);
            DesignEntry(c, b, SHORT(next));
        }
    }
    RebuildOrder();
}

void SoftEq::DetectClipping(const float* samples, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        if (samples[i] > kClipAbove) {
            m_clipIndicator = kClipHigh;
        } else if (samples[i] < -1.0f) {
            m_clipIndicator = kClipLow;
        }
    }
}

void SoftEq::Process(const float* in, float* out, ULONG count)
{
    FpModeGuard fpMode;
    if (in != out) {
        std::memmove(out, in, size_t(count) * sizeof(float));
    }
    // A zero rate would design NaN sections and zero channels a zero-length chunk: pass the samples, and
    // keep the changes pending until the format makes sense.
    if (m_rate == 0 || m_channels == 0) {
        return;
    }
    if (m_pending) {
        ApplyPending();
    }
    void* const inputTap = m_pipes.handles[0];
    if (inputTap != nullptr) {
        DoNothingHook(inputTap, static_cast<const void*>(out), ULONG(count * sizeof(float)));
    }
    const ULONGLONG chunkWords = ULONGLONG(m_channels) * kSoftEqChunkFrames;
    const ULONG equalized = m_channels < kEqChannels ? m_channels : kEqChannels;
    for (ULONG at = 0; at < count;) {
        const ULONG n = ULONG(ULONGLONG(count - at) < chunkWords ? ULONGLONG(count - at) : chunkWords);
        if (m_ramping) {
            RampStep();
        }
        float* chunk = out + at;
        if (equalized == kEqChannels && n > 1) {
            RunBiquadCascadePair(m_cascade[0], m_cascadeCount[0], chunk, n, m_cascade[1], m_cascadeCount[1], chunk + 1, n - 1);
        } else if (m_cascadeCount[0] != 0) {
            RunBiquadCascade(m_cascade[0], m_cascadeCount[0], chunk, n);
        }
        if (m_clipDetect != 0) {
            DetectClipping(chunk, n);
        }
        at += n;
    }
    void* const outputTap = m_pipes.handles[1];
    if (outputTap != nullptr) {
        DoNothingHook(outputTap, static_cast<const void*>(out), ULONG(count * sizeof(float)));
    }
}
