#include "effects/dsp/audio_mic_enh.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "effects/dsp/cos_table.h"
#include "effects/dsp/fp_mode_guard.h"

namespace {

constexpr ULONG kDirtyFormat = 0x1;
constexpr ULONG kDirtyTest = 0x4;
constexpr ULONG kDirtyConfigure = 0x8;
constexpr ULONG kDirtyEcho = 0x10;
constexpr ULONG kDirtyDelay = 0x20;
constexpr ULONG kDirtyBeam = 0x100;
constexpr ULONG kDirtyGeometry = 0x200;
constexpr ULONG kDirtyHighPass = 0x800;
constexpr ULONG kDirtyNoise = 0x1000;
constexpr ULONG kDirtyLevel = 0x2000;

constexpr ULONG kStartupBlocks = 40;
constexpr ULONG kTakeOverBlock = 20;
constexpr ULONG kTestEndBlock = 35;

constexpr DebugPipeInfo kMicPipes[AudioMicEnh::kPipes] = {
    { "AudioMicEnh.smp", 48000 * 8, 0 },
    { "AudioMicEnh.txo", 48000 * 8, 0 },
    { "AudioMicEnh.iln", 48000 * 4, 0 },
    { "AudioMicEnh.spk", 48000 * 32, 0 },
    { "AudioMicEnh.oln", 48000 * 4, 0 },
    { "AudioMicEnh.cmd", 0, 1000 },
};

// The microphone side has routines for 48 and 96 kHz only; every other rate takes the 44.1 kHz ones.
ULONG MicRoutineRate(ULONG rate) { return rate == 48000 || rate == 96000 ? rate : 44100; }
ULONG ReferenceRoutineRate(ULONG rate) { return rate == 48000 || rate == 96000 || rate == 192000 ? rate : 44100; }

// Stream samples of one 4 ms block at a routine rate: fixed at the whole multiples of 48 kHz, else the
// 44.1 kHz frames that give the next 192 frames at 48 kHz.
ULONG BlockLength(ULONG routineRate, const RateAdapter& adapter, ULONG channels)
{
    const ULONG frames = routineRate == 44100 ? adapter.Frames441(AudioMicEnh::kBlock48) : AudioMicEnh::kBlock48 * (routineRate / 48000);
    return frames * channels;
}

USHORT ProcessedChannels(USHORT requested, USHORT streamChannels)
{
    const USHORT limit = std::clamp<USHORT>(streamChannels, 1, 2);
    return std::clamp<USHORT>(requested, 1, limit);
}

}  // namespace

void AudioMicEnh::Init()
{
    config = MicEnhConfig {
        .pipeFactor = 240,
        .micRate = 48000,
        .micStreamChannels = 2,
        .micChannels = 1,
        .referenceRate = 48000,
        .referenceStreamChannels = 2,
        .referenceChannels = 1,
        .beamforming = 0,
        .echoCancellation = 0,
        .noiseReduction = 1,
        .beamAngle = 0,
        .micSpacing = 0,
        .echoDelay = 0,
        .echoDelay2 = 0,
        .noiseLevel = 0,
        .testRequest = 0,
        .highPass = 0,
    };
    changed = dirty = 0;
    VoiceSettings& s = engine.settings;
    s.micRate = config.micRate;
    s.micStreamChannels = config.micStreamChannels;
    s.micChannels = config.micChannels;
    s.referenceRate = config.referenceRate;
    s.referenceStreamChannels = config.referenceStreamChannels;
    s.referenceChannels = config.referenceChannels;
    s.beamforming = config.beamforming;
    s.echoCancellation = config.echoCancellation;
    s.noiseReduction = config.noiseReduction;
    s.noiseLevel = config.noiseLevel;
    s.highPass = config.highPass;
    engine.Init();
    pipes.factor = config.pipeFactor;
    Configure();
    s.blockCount = 0;
    toneFrames = 0;
    testMode = 0;
    testPending = 0;
    s.bypass = 1;
    bypassRoute = 1;
    calls = 0;
}

void AudioMicEnh::Log(ULONG id, const void* data, ULONG bytes)
{
    void* pipe = pipes.handles[kPipes - 1];
    if (pipe != nullptr) {
        DoNothingHook(pipe, &calls, ULONG(sizeof(calls)));
        DoNothingHook(pipe, &id, ULONG(sizeof(id)));
        DoNothingHook(pipe, &bytes, ULONG(sizeof(bytes)));
        DoNothingHook(pipe, data, bytes);
    }
}

void AudioMicEnh::OpenPipes()
{
    pipes.factor = config.pipeFactor;
    pipes.Open(kMicPipes, "Kelo", "/viewers/audiomic");
    calls = 0;
    Log(ULONG(MicEnhParam::Log), &config, ULONG(sizeof(config)));
}

void AudioMicEnh::ClosePipes()
{
    pipes.Close();
}

template <class T>
int AudioMicEnh::Store(T* field, const void* data, ULONG bytes, ULONG dirtyBits)
{
    T value;
    if (!ReadParamValue(data, bytes, &value)) {
        return 0;
    }
    if (std::memcmp(field, &value, sizeof(T)) != 0) {
        *field = value;
        dirty |= dirtyBits;
        changed = 1;
    }
    return 1;
}

int AudioMicEnh::SetParam(ULONG id, const void* data, ULONG bytes)
{
    Log(id, data, bytes);
    switch (MicEnhParam(id)) {
    case MicEnhParam::Log:
        return 1;
    case MicEnhParam::DebugPipes: {
        ULONG value;
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        if (value == 0) {
            ClosePipes();
        } else {
            if (value > 1) {
                config.pipeFactor = value;
            }
            OpenPipes();
        }
        return 1;
    }
    case MicEnhParam::Beamforming:
        return Store(&config.beamforming, data, bytes, kDirtyBeam);
    case MicEnhParam::EchoCancellation:
        return Store(&config.echoCancellation, data, bytes, kDirtyEcho);
    case MicEnhParam::NoiseReduction:
        return Store(&config.noiseReduction, data, bytes, kDirtyNoise);
    case MicEnhParam::TestRequest:
        return Store(&config.testRequest, data, bytes, kDirtyTest);
    case MicEnhParam::Restart:
        if (!ReadParamValue(data, bytes, &config.testRequest)) {
            return 0;
        }
        dirty |= kDirtyTest | kDirtyConfigure;
        changed = 1;
        return 1;
    case MicEnhParam::EchoDelay: {
        struct { USHORT delay; SHORT second; } value;
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        if (value.delay != config.echoDelay || value.second != config.echoDelay2) {
            config.echoDelay = value.delay;
            config.echoDelay2 = value.second;
            dirty |= kDirtyDelay;
            changed = 1;
        }
        return 1;
    }
    case MicEnhParam::NoiseMeasure:
        engine.noise.SetParam(ULONG(NoiseParam::Measure), data, bytes);
        return 1;
    case MicEnhParam::EchoMeasure:
        engine.echo.SetParam(ULONG(EchoParam::MeasureEcho), data, bytes);
        return 1;
    case MicEnhParam::EchoMeasureFarOnly:
        engine.echo.SetParam(ULONG(EchoParam::MeasureFarOnly), data, bytes);
        return 1;
    case MicEnhParam::Format: {
        MicEnhFormat f;
        if (!ReadParamValue(data, bytes, &f)) {
            return 0;
        }
        f.micChannels = std::clamp<USHORT>(f.micChannels, 1, 2);
        f.referenceChannels = std::clamp<USHORT>(f.referenceChannels, 1, 2);
        if (f.micRate != config.micRate || f.micStreamChannels != config.micStreamChannels || f.micChannels != config.micChannels ||
            f.referenceRate != config.referenceRate || f.referenceStreamChannels != config.referenceStreamChannels ||
            f.referenceChannels != config.referenceChannels) {
            config.micRate = f.micRate;
            config.micStreamChannels = f.micStreamChannels;
            config.micChannels = f.micChannels;
            config.referenceRate = f.referenceRate;
            config.referenceStreamChannels = f.referenceStreamChannels;
            config.referenceChannels = f.referenceChannels;
            dirty |= kDirtyFormat;
            changed = 1;
        }
        return 1;
    }
    case MicEnhParam::Geometry: {
        struct { USHORT angle; USHORT spacing; } value;
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        if (value.angle != config.beamAngle || value.spacing != config.micSpacing) {
            config.beamAngle = value.angle;
            config.micSpacing = value.spacing;
            dirty |= kDirtyGeometry;
            changed = 1;
        }
        return 1;
    }
    case MicEnhParam::NoiseLevel:
        return Store(&config.noiseLevel, data, bytes, kDirtyLevel);
    case MicEnhParam::HighPass:
        return Store(&config.highPass, data, bytes, kDirtyHighPass);
    }
    return 0;
}

int AudioMicEnh::GetParam(ULONG id, void* out, ULONG /*reserved*/, ULONG* outLength)
{
    if (out == nullptr) {
        return 0;
    }
    LONG value = 0;
    int known = 0;
    switch (MicEnhReading(id)) {
    case MicEnhReading::NoiseAttenuation:
        known = engine.noise.GetParam(ULONG(NoiseParam::NoiseLevel), &value, sizeof(value));
        break;
    case MicEnhReading::EchoAttenuation:
        known = engine.echo.GetParam(ULONG(EchoReading::Suppression), &value, sizeof(value));
        break;
    case MicEnhReading::ResidualEchoOverNoise:
        known = engine.echo.GetParam(ULONG(EchoReading::Cancellation), &value, sizeof(value));
        break;
    case MicEnhReading::Clip: {
        ULONG flag = 0;
        engine.TakeClipFlag(&flag);
        value = LONG(flag);
        known = 1;
        break;
    }
    }
    if (known == 0) {
        return 0;
    }
    std::memcpy(out, &value, sizeof(value));
    if (outLength != nullptr) {
        *outLength = sizeof(value);
    }
    return 1;
}

void AudioMicEnh::ApplyChanges()
{
    VoiceSettings& s = engine.settings;
    if (dirty & kDirtyFormat) {
        dirty &= ~kDirtyFormat;
        s.micRate = config.micRate;
        s.micStreamChannels = config.micStreamChannels;
        s.micChannels = ProcessedChannels(config.micChannels, config.micStreamChannels);
        s.referenceRate = config.referenceRate;
        s.referenceStreamChannels = config.referenceStreamChannels;
        s.referenceChannels = ProcessedChannels(config.referenceChannels, config.referenceStreamChannels);
        const USHORT channels = s.micChannels;
        engine.echo.SetParam(ULONG(EchoParam::Channels), &channels, sizeof(channels));
        dirty |= kDirtyConfigure;
    }
    if (dirty & kDirtyConfigure) {
        dirty &= ~kDirtyConfigure;
        Configure();
    }
    if (dirty & kDirtyTest) {
        dirty &= ~kDirtyTest;
        testPending = config.testRequest;
        if (testPending != 0) {
            s.blockCount = 0;
            toneFrames = 0;
            testMode = testPending == 2 ? kTestTone : 1;
            s.bypass = 1;
            bypassRoute = 1;
            engine.noise.SetParam(ULONG(NoiseParam::Mute), &testPending, sizeof(testPending));
            engine.noise.ClearHistory();
        }
    }
    if (dirty & kDirtyEcho) {
        dirty &= ~kDirtyEcho;
        s.echoCancellation = config.echoCancellation;
        InitReferencePath();
        engine.ResetEchoPath();
        if (s.echoCancellation != 0 && s.noiseReduction == 0) {
            SelectOutputPath();
        }
    }
    if (dirty & kDirtyDelay) {
        dirty &= ~kDirtyDelay;
        const ULONGLONG rate = s.referenceRate;
        const USHORT delay[2] = { USHORT(rate == 0 ? 0 : ULONGLONG(config.echoDelay) * kVoiceRate / rate), USHORT(config.echoDelay2) };
        engine.echo.SetParam(ULONG(EchoParam::Delay), delay, sizeof(delay));
    }
    if (dirty & kDirtyBeam) {
        dirty &= ~kDirtyBeam;
        s.beamforming = config.beamforming;
        engine.noise.Reset();
        engine.SetNoiseBands();
    }
    if (dirty & kDirtyGeometry) {
        dirty &= ~kDirtyGeometry;
        const USHORT geometry[2] = { config.beamAngle, config.micSpacing };
        engine.beam.SetParam(3, geometry, sizeof(geometry));
    }
    if (dirty & kDirtyNoise) {
        dirty &= ~kDirtyNoise;
        s.noiseReduction = config.noiseReduction;
        engine.noise.SetParam(ULONG(NoiseParam::Enabled), &s.noiseReduction, sizeof(s.noiseReduction));
        if (s.noiseReduction != 0) {
            SelectOutputPath();
        }
    }
    if (dirty & kDirtyLevel) {
        dirty &= ~kDirtyLevel;
        s.noiseLevel = config.noiseLevel;
        engine.SetNoiseBands();
    }
    if (dirty & kDirtyHighPass) {
        dirty &= ~kDirtyHighPass;
        s.highPass = config.highPass;
    }
}

void AudioMicEnh::SelectOutputPath()
{
    engine.settings.blockCount = 0;
    toneFrames = 0;
    testMode = testPending == 0 ? 0 : (testPending == 2 ? kTestTone : 1);
    engine.settings.bypass = 1;
    bypassRoute = 1;
}

void AudioMicEnh::UpdateBlockLengths()
{
    const VoiceSettings& s = engine.settings;
    micBlockLength = BlockLength(micOps->hostRate, micAdapter[0], s.micStreamChannels);
    if (s.echoCancellation != 0 && referenceOps != nullptr) {
        referenceBlockLength = BlockLength(referenceOps->hostRate, referenceAdapter, s.referenceStreamChannels);
    }
}

void AudioMicEnh::Configure()
{
    const VoiceSettings& s = engine.settings;
    const ULONG rate = MicRoutineRate(s.micRate);
    micOps = &RateAdapterOpsFor(rate);
    for (RateAdapter& a : micAdapter) {
        a.Init(LONG(s.micStreamChannels), LONG(s.micChannels), rate, kModuleRate);
    }
    outAdapter.Init(LONG(s.micStreamChannels), 0, kModuleRate, rate);
    micBlockLength = BlockLength(rate, micAdapter[0], s.micStreamChannels);
    bypassRoute = s.blockCount == 0 ? 1 : 0;
    decimatorRows[0] = kVoiceDecimatorRow.data();
    for (ULONG r = 0; r < kVoiceRatio; ++r) {
        interpolatorRows[r] = kVoiceInterpolatorRows[r].data();
    }
    micDecimator.InitHistory(kVoiceDecimatorTaps, micHistory, s.micChannels == 2 ? 2 : 1);
    micDecimator.Init(1, kVoiceRatio, decimatorRows);
    interpolator.InitHistory(kVoiceInterpolatorTaps, interpolatorHistory);
    interpolator.Init(kVoiceRatio, 1, interpolatorRows);
    micFill = 0;
    referenceFill = 0;
    micWrite = 0;
    referenceWrite = 0;
    ringWrite = kVoiceBlock;
    ringRead = 0;
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    outFill = 0;
    InitReferencePath();
}

void AudioMicEnh::InitReferencePath()
{
    const VoiceSettings& s = engine.settings;
    if (s.echoCancellation == 0) {
        return;
    }
    const ULONG rate = ReferenceRoutineRate(s.referenceRate);
    referenceOps = &RateAdapterOpsFor(rate);
    referenceAdapter.Init(LONG(s.referenceStreamChannels), s.referenceChannels == 1 ? kMixFirst : kMixAverage, rate, kModuleRate);
    referenceBlockLength = BlockLength(rate, referenceAdapter, s.referenceStreamChannels);
    referenceDecimator.InitHistory(kVoiceDecimatorTaps, referenceHistory);
    referenceDecimator.Init(1, kVoiceRatio, decimatorRows);
    referenceWrite = 0;
    if (micFill == 0 || s.micStreamChannels == 0) {
        referenceFill = 0;
        return;
    }
    // Bring the reference as far into its block as the microphone is, so that both blocks stay aligned.
    ULONGLONG r = micFill / s.micStreamChannels;
    if (s.referenceRate != s.micRate) {
        r = s.micRate == 0 ? 0 : r * s.referenceRate / s.micRate + 9;
    }
    const ULONGLONG samples = r * s.referenceStreamChannels;
    if (samples < referenceBlockLength) {
        referenceFill = ULONG(samples);
        const ULONG frames = std::min(referenceOps->count(referenceAdapter, referenceFill), kWork48);
        ULONG produced = 0;
        referenceDecimator.Decimate(reference48, frames, reference16, &produced);
        referenceWrite = std::min(produced, kVoiceBlock);
    } else {
        referenceFill = referenceBlockLength;
    }
    reference16[0] = 0.0f;
    reference16[1] = 0.0f;
}

void AudioMicEnh::CheckStartup()
{
    VoiceSettings& s = engine.settings;
    if (s.echoCancellation == 0 && s.beamforming == 0 && s.noiseReduction == 0) {
        return;
    }
    ++s.blockCount;
    if (s.blockCount == kTakeOverBlock) {
        if (testMode != 0) {
            const ULONG mute = s.echoCancellation == 0 ? 1 : 0;
            engine.noise.SetParam(ULONG(NoiseParam::Mute), &mute, sizeof(mute));
        }
        s.bypass = 0;
        bypassRoute = 0;
        engine.SetNoiseSchedule(s.noiseReduction != 0);
    } else if (s.blockCount == kTestEndBlock) {
        const ULONG mute = 0;
        engine.noise.SetParam(ULONG(NoiseParam::Mute), &mute, sizeof(mute));
        testMode = 0;
    }
}

void AudioMicEnh::ProcessBlock(ULONG frames48, ULONG referenceFrames48)
{
    const VoiceSettings& s = engine.settings;
    const ULONG micCapacity = kVoiceBlock * s.micChannels;
    ULONG produced = 0;
    if (s.micChannels == 2) {
        produced = micDecimator.DecimateStereo(mic48, 2 * frames48, mic16 + micWrite);
    } else {
        micDecimator.Decimate(mic48, frames48, mic16 + micWrite, &produced);
    }
    micWrite = std::min(micWrite + produced, micCapacity);
    if (echoActive != 0) {
        referenceDecimator.Decimate(reference48, referenceFrames48, reference16 + referenceWrite, &produced);
        referenceWrite = std::min(referenceWrite + produced, kVoiceBlock);
    }

    if (micFill >= micBlockLength) {
        if (s.echoCancellation != 0) {
            // A call without reference samples leaves the rest of the block silent.
            std::fill(reference16 + referenceWrite, reference16 + kVoiceBlock, 0.0f);
        }
        micFill = 0;
        referenceFill = 0;
        micWrite = 0;
        referenceWrite = 0;
        UpdateBlockLengths();
        if (s.blockCount < kStartupBlocks) {
            CheckStartup();
        }
        engine.Frame(mic16, reference16, ring + ringWrite);
        if (ringWrite == 0) {
            std::copy(ring, ring + kVoiceBlock, ring + kRing);
        }
        ringWrite = (ringWrite + kVoiceBlock) % kRing;
    }

    ULONG consumed = 0;
    const ULONG room = ULONG(std::size(out48)) - outFill;
    interpolator.Interpolate(ring + ringRead, &consumed, out48 + outFill, std::min(frames48, room));
    ringRead = (ringRead + consumed) % kRing;
    outFill += std::min(frames48, room);
}

void AudioMicEnh::ReplaceOutput(const float* in, float* out, ULONG samples)
{
    const ULONG channels = engine.settings.micStreamChannels;
    if (testMode == kTestTone) {
        for (ULONG f = 0; f + channels <= samples; f += channels) {
            const float v = 0.001f * CosLookup((toneFrames + 768) << kCosPhaseShift);
            ++toneFrames;
            std::fill(out + f, out + f + channels, v);
        }
    } else if (testMode != 0) {
        std::fill(out, out + samples, 0.0f);
    } else if (in != out) {
        std::copy(in, in + samples, out);
    }
    testPending = 0;
}

void AudioMicEnh::Process(const float* micIn, float* out, ULONG sampleCount, const float* reference, ULONG* referenceCount)
{
    FpModeGuard fp;
    if (changed != 0) {
        changed = 0;
        ApplyChanges();
    }
    const VoiceSettings& s = engine.settings;
    if (pipes.handles[0] != nullptr) {
        DoNothingHook(pipes.handles[0], micIn, sampleCount * ULONG(sizeof(float)));
        DoNothingHook(pipes.handles[2], &sampleCount, ULONG(sizeof(sampleCount)));
    }
    ULONG referenceLeft = 0;
    if (s.echoCancellation != 0 && reference != nullptr && referenceCount != nullptr && s.referenceStreamChannels != 0) {
        referenceLeft = *referenceCount - *referenceCount % s.referenceStreamChannels;
    }
    echoActive = referenceLeft != 0 ? 1 : 0;
    ULONG consumed = 0;

    const ULONG whole = micBlockLength == 0 ? 0 : sampleCount - sampleCount % s.micStreamChannels;
    if (whole < sampleCount && micIn != out) {
        std::copy(micIn + whole, micIn + sampleCount, out + whole);
    }
    const float* in = micIn;
    float* o = out;
    for (ULONG remaining = whole; remaining != 0;) {
        const ULONG n = std::min(remaining, micBlockLength - micFill);
        micFill += n;
        const ULONG frames48 = micOps->inPick(micAdapter[0], in, n, mic48);
        if (s.micChannels == 2) {
            micOps->inPick(micAdapter[1], in + 1, n, mic48 + 1);
        }
        ULONG referenceFrames48 = 0;
        if (echoActive != 0 && referenceLeft != 0) {
            const ULONG d = std::min(referenceLeft, referenceBlockLength - referenceFill);
            referenceFill += d;
            referenceFrames48 = referenceOps->inMix(referenceAdapter, reference, d, reference48);
            reference += d;
            referenceLeft -= d;
            consumed += d;
        }
        // The piece that completes a block is still output as the block began: the start-up switches
        // take effect with the next piece, whatever the call sizes.
        const bool bypassing = bypassRoute != 0;
        const bool replacing = testMode != 0 || s.bypass != 0;
        ProcessBlock(frames48, referenceFrames48);
        const ULONG used = bypassing ? micOps->outSkip(outAdapter, outFill, n, nullptr)
                                            : micOps->outSet(outAdapter, out48, outFill, n, o, nullptr);
        outFill -= used;
        std::copy(out48 + used, out48 + used + outFill, out48);
        if (replacing) {
            ReplaceOutput(in, o, n);
        }
        in += n;
        o += n;
        remaining -= n;
    }
    if (pipes.handles[1] != nullptr) {
        DoNothingHook(pipes.handles[1], out, sampleCount * ULONG(sizeof(float)));
    }
    if (referenceCount != nullptr) {
        *referenceCount = echoActive != 0 ? consumed : 0;
    }
    ++calls;
}
