/*
 * Passes playback through dry, or replaces it with a version taken down to 16 kHz, optionally
 * noise-reduced and brought back up, depending on whether the input has energy in a high band.
 * Process cuts the stream into pieces that end at block boundaries. ProcessBlock feeds the
 * detector and converters and, when a block completes, updates the activity state and writes one
 * block into a ring. The route then decides whether the result is dropped, added in a crossfade or
 * set over the input. SetParam only records requests, which the next Process applies before it
 * touches any samples.
 */
#include "effects/dsp/audio_spkr_enh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "effects/dsp/fp_mode_guard.h"
#include "effects/dsp/vector_kernels.h"

namespace {

constexpr ULONG kDirtyFormat = 0x2;
constexpr ULONG kDirtyConfigure = 0x8;
constexpr ULONG kDirtyNoise = 0x1000;

// Compared with the magnitude of the band-pass output; about -54 dB relative to 1.0.
constexpr float kWidebandThreshold = 1.0f / 512.0f;
constexpr float kClipLevel = 0.9921875f;
// Quiet lengths are counted in 4 ms blocks: 50 is 200 ms and 1000 is 4 s.
constexpr ULONG kShortQuiet = 50;
constexpr ULONG kLongQuiet = 1000;
// Gain change per block: a full fade-in takes 64 blocks (256 ms), a full fade-out 8 blocks (32
// ms).
constexpr float kFadeInStep = 1.0f / 64.0f;
constexpr float kFadeOutStep = 1.0f / 8.0f;

// The detector's band-pass, about 9 to 13 kHz at 48 kHz: the first half, oldest first.
constexpr float kBandHalf[AudioSpkrEnh::kDetectorTaps / 2] = {
    -0.0042577921f, 0.0037231713f, 0.01072147f, -0.007075076f, -0.019164849f, 0.0060437028f, 0.02578127f,
    -0.00030260009f, -0.02346696f, -0.004179094f, 0.0083585391f, -0.0040225759f, 0.013696115f, 0.034049775f,
    -0.026733294f, -0.082925566f, 0.013589268f, 0.13234387f, 0.030734111f, -0.15727141f, -0.091798045f,
    0.14198987f,
};

// Mirrors the half row, so taps n and kDetectorTaps - 1 - n are equal and the result is the same
// whichever end of the window is oldest.
constexpr std::array<float, AudioSpkrEnh::kDetectorTaps> MakeBandPass()
{
    std::array<float, AudioSpkrEnh::kDetectorTaps> row {};
    for (ULONG n = 0; n < AudioSpkrEnh::kDetectorTaps; ++n) {
        row[n] = n < AudioSpkrEnh::kDetectorTaps / 2 ? kBandHalf[n] : kBandHalf[AudioSpkrEnh::kDetectorTaps - 1 - n];
    }
    return row;
}
alignas(16) constexpr std::array<float, AudioSpkrEnh::kDetectorTaps> kBandPass = MakeBandPass();

// The order is fixed by the indexes used below: 0 takes the input, 1 the output, 2 the call sizes,
// and the last entry carries commands.
constexpr DebugPipeInfo kSpeakerPipes[AudioSpkrEnh::kPipes] = {
    { "AudioSpkrEnh.rxi", 48000 * 32, 0 },
    { "AudioSpkrEnh.spk", 48000 * 32, 0 },
    { "AudioSpkrEnh.iln", 48000 * 4, 0 },
    { "AudioSpkrEnh.cmd", 0, 1000 },
};

// A rate without its own routine falls back to the 44.1 kHz one, so 32000 gives 44100.
ULONG RoutineRate(ULONG rate) { return rate == 48000 || rate == 96000 || rate == 192000 ? rate : 44100; }

}  // namespace

void AudioSpkrEnh::Init()
{
    config = SpkrEnhConfig { .pipeFactor = 120, .rate = 48000, .channels = 2, .channelsProcessed = 2, .noiseReduction = 1 };
    changed = dirty = 0;
    rate = config.rate;
    channels = config.channels;
    channelsProcessed = config.channelsProcessed;
    noiseReduction = config.noiseReduction;
    pipes.factor = config.pipeFactor;
    decimatorRows[0] = kVoiceDecimatorRow.data();
    for (ULONG r = 0; r < kVoiceRatio; ++r) {
        interpolatorRows[r] = kVoiceInterpolatorRows[r].data();
    }
    decimator.InitHistory(kVoiceDecimatorTaps, decimatorHistory);
    interpolator.InitHistory(kVoiceInterpolatorTaps, interpolatorHistory);
    noise.Init();
    SetNoiseBands();
    detectorLine.Init(kDetectorTaps, detectorMemory);
    blockCounter = 0;
    // Configure reads the live rate and channel fields, and takes its route from blockCounter, so
    // all of these must be set first. The zero counter makes it start with Skip.
    Configure();
    calls = 0;
}

void AudioSpkrEnh::SetNoiseBands()
{
    const LONG bands[6] = { Decibels(-10).value, Decibels(7).value, Decibels(-15).value,
                            Decibels(12).value, Decibels(-19).value, Decibels(16).value };
    noise.SetParam(ULONG(NoiseParam::Bands), bands, sizeof(bands));
    const NoisePhase schedule[3] = { { 30, 0.1f, 0 }, { 250, 0.02f, 0 }, { 0, 0.0026666667f, 1 } };
    noise.SetParam(ULONG(NoiseParam::Schedule), schedule, sizeof(schedule));
    const LONG start = Decibels(-100).value;
    noise.SetParam(ULONG(NoiseParam::StartLevel), &start, sizeof(start));
    const ULONG speechDetector = 1;
    noise.SetParam(ULONG(NoiseParam::Detector), &speechDetector, sizeof(speechDetector));
}

// Writes a record as call counter, id, byte count and data; the counter places the record among
// the Process calls.
void AudioSpkrEnh::Log(ULONG id, const void* data, ULONG bytes)
{
    void* pipe = pipes.handles[kPipes - 1];
    if (pipe != nullptr) {
        DoNothingHook(pipe, &calls, ULONG(sizeof(calls)));
        DoNothingHook(pipe, &id, ULONG(sizeof(id)));
        DoNothingHook(pipe, &bytes, ULONG(sizeof(bytes)));
        DoNothingHook(pipe, data, bytes);
    }
}

void AudioSpkrEnh::OpenPipes()
{
    pipes.factor = config.pipeFactor;
    pipes.Open(kSpeakerPipes, "Kelo", "/viewers/audiospk");
    calls = 0;
    Log(0, &config, ULONG(sizeof(config)));
}

void AudioSpkrEnh::ClosePipes()
{
    pipes.Close();
}

// Compares with config, not with the live fields, so repeating a request adds no dirty bit. An
// unknown id or a value that can't be read returns 0 and changes nothing, although it has already
// been logged.
int AudioSpkrEnh::SetParam(ULONG id, const void* data, ULONG bytes)
{
    Log(id, data, bytes);
    switch (SpkrEnhParam(id)) {
    case SpkrEnhParam::NoiseReduction: {
        ULONG value;
        if (!ReadParamValue(data, bytes, &value)) {
            return 0;
        }
        if (value != config.noiseReduction) {
            config.noiseReduction = value;
            dirty |= kDirtyNoise;
        }
        break;
    }
    case SpkrEnhParam::Reconfigure:
        dirty |= kDirtyConfigure;
        break;
    case SpkrEnhParam::Format: {
        MicEnhFormat f;
        if (!ReadParamValue(data, bytes, &f)) {
            return 0;
        }
        // Only the reference half of the shared format record matters here. At most two channels
        // are mixed, so a count of 6 is stored as 2.
        const USHORT processed = std::min<USHORT>(f.referenceChannels, 2);
        if (f.referenceRate != config.rate || f.referenceStreamChannels != config.channels || processed != config.channelsProcessed) {
            config.rate = f.referenceRate;
            config.channels = f.referenceStreamChannels;
            config.channelsProcessed = processed;
            dirty |= kDirtyFormat;
        }
        break;
    }
    default:
        return 0;
    }
    if (dirty != 0) {
        changed = 1;
    }
    return 1;
}

void AudioSpkrEnh::ReadCommand()
{
    struct {
        ULONG word = 0;
        ULONG id = ULONG(SpkrEnhParam::Reconfigure);
        ULONG length = 4;
        BYTE data[36] = {};
    } command;
    void* pipe = pipes.handles[kPipes - 1];
    if (pipe != nullptr) {
        DoNothingHook(pipe, static_cast<void*>(&command.word), ULONG(sizeof(command.word)));
        DoNothingHook(pipe, static_cast<void*>(&command.id), ULONG(sizeof(command.id)));
        DoNothingHook(pipe, static_cast<void*>(&command.length), ULONG(sizeof(command.length)));
        // The length comes from outside the struct's defaults, so it is checked against the
        // 36-byte buffer before it is used as a size.
        if (command.length > sizeof(command.data)) {
            return;
        }
        DoNothingHook(pipe, static_cast<void*>(command.data), command.length);
    }
    SetParam(command.id, command.data, command.length);
}

// The order matters: a new format raises the configure bit, so it is tested first, and the noise
// step comes last so that its Skip route and zero counter are not replaced by Configure.
void AudioSpkrEnh::ApplyChanges()
{
    if (dirty & kDirtyFormat) {
        dirty &= ~kDirtyFormat;
        rate = config.rate;
        channels = config.channels;
        // Keeps the count between 1 and the stream's own channels, with 2 as the ceiling: a mono
        // stream with 2 requested gives 1.
        channelsProcessed = std::clamp<ULONG>(config.channelsProcessed, 1, std::clamp<ULONG>(channels, 1, 2));
        dirty |= kDirtyConfigure;
    }
    if (dirty & kDirtyConfigure) {
        dirty &= ~kDirtyConfigure;
        Configure();
    }
    if (dirty & kDirtyNoise) {
        dirty &= ~kDirtyNoise;
        noiseReduction = config.noiseReduction;
        if (noiseReduction != 0) {
            blockCounter = 0;
            route = Route::Skip;
            outAdapter.Reset();
            ClearNoiseHistory();
        }
    }
}

void AudioSpkrEnh::ClearNoiseHistory()
{
    // The last value sent must be 0, or the noise stage would be left muted.
    for (ULONG mute : { 1u, 0u }) {
        noise.SetParam(ULONG(NoiseParam::Mute), &mute, sizeof(mute));
    }
}

void AudioSpkrEnh::UpdateBlockLength()
{
    const ULONG routineRate = ops->hostRate;
    // At 44.1 kHz a block is 176.4 frames, not a whole number, so the adapter supplies the count
    // and is asked again for each block. At 96 kHz it is 192 * 2 = 384 frames, or 768 samples in
    // stereo.
    const ULONG frames = routineRate == 44100 ? inAdapter.Frames441(kBlock48) : kBlock48 * (routineRate / 48000);
    blockLength = frames * channels;
}

void AudioSpkrEnh::Configure()
{
    // Set before SelectOutput, which reads fadeState to choose between Add and Set.
    fadeState = 1;
    fadeGain = 0.0f;
    const ULONG routineRate = RoutineRate(rate);
    ops = &RateAdapterOpsFor(routineRate);
    inAdapter.Init(LONG(channels), channelsProcessed == 1 ? kMixFirst : kMixAverage, routineRate, kModuleRate);
    outAdapter.Init(LONG(channels), 0, kModuleRate, routineRate);
    // Needs ops and inAdapter, so it follows their setup.
    UpdateBlockLength();
    SelectOutput(blockCounter);
    decimator.Init(1, kVoiceRatio, decimatorRows);
    interpolator.Init(kVoiceRatio, 1, interpolatorRows);
    noise.Reset();
    // Bit 2 makes UpdateActivity discard the detector's result for the first block, when its delay
    // line has only just been cleared.
    active = 3;
    signal = 0;
    holdThreshold = kShortQuiet;
    // Above kLongQuiet, so the first wideband block after a restart only resets the count and
    // starts no fade-out.
    quietRun = 8000;
    detectorBlocks = 0;
    clip = 0;
    detectorLine.Clear();
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    fill = 0;
    // The writer starts one block ahead of the reader, so the interpolator first reads a block of
    // zeros while the first real one is collected.
    ringWrite = kVoiceBlock;
    ringRead = 0;
    blockWrite = 0;
    outFill = 0;
}

// Any nonzero argument means on, which lets Configure pass blockCounter directly. Skip also resets
// the output adapter and noise stage, so a later fade-in does not continue from old samples.
void AudioSpkrEnh::SelectOutput(ULONG on)
{
    if (on == 0) {
        route = Route::Skip;
        outAdapter.Reset();
        ClearNoiseHistory();
    } else {
        route = fadeState != 0 ? Route::Add : Route::Set;
    }
}

// May run several times per block, with signal collecting hits until UpdateActivity clears it.
// Every sample enters the delay line, even when hits are ignored, to keep the filter continuous.
void AudioSpkrEnh::DetectWideband(const float* x, ULONG frames)
{
    float lo = 0.0f;
    float hi = 0.0f;
    for (ULONG i = 0; i < frames; ++i) {
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
        detectorLine.Push(x[i]);
        float y;
        VectorDot(&y, kBandPass.data(), detectorLine.Window(), kDetectorTaps);
        // quietRun is zero for the block after a hit, so that block cannot count as another one.
        if (std::fabs(y) > kWidebandThreshold && quietRun != 0) {
            signal = 1;
        }
    }
    // clip still describes the previous piece here, so the piece after a clipped one is ignored
    // too, along with hits already collected in this block.
    if (clip != 0) {
        signal = 0;
    }
    // Clipped passages are full of harmonics that say nothing about the content.
    if (hi > kClipLevel || lo < -kClipLevel) {
        signal = 0;
        clip = 1;
    } else {
        clip = 0;
    }
}

// Runs once per block. Enough quiet blocks turn processing on through a fade-in; wideband content
// fades it out and switches it off.
void AudioSpkrEnh::UpdateActivity()
{
    if (active & 2) {
        active = 1;
        signal = 0;
    }
    if (signal == 0) {
        if (active == 0 && quietRun > holdThreshold) {
            active = 1;
            fadeState = 1;
        }
        ++quietRun;
    } else {
        // Hits that return quickly lengthen the wait before processing resumes: with a threshold
        // of 50, a hit after 20 quiet blocks makes it 71. A hit after 50 or more quiet blocks puts
        // it back to 50.
        if (quietRun < kShortQuiet) {
            if (holdThreshold < kLongQuiet) {
                holdThreshold += quietRun + 1;
            }
        } else {
            holdThreshold = kShortQuiet;
        }
        // A single hit after 1000 or more quiet blocks is tolerated, but another within the next
        // 1000 starts the fade-out. It can interrupt a fade-in and goes down from the gain
        // reached: 0.5 takes 4 blocks.
        if (active != 0 && quietRun < kLongQuiet && fadeState != -1) {
            fadeState = -1;
            SelectOutput(1);
        }
        quietRun = 0;
    }
    signal = 0;
    // The gain stays put during warm-up, because Frame delivers only silence then.
    if (blockCounter >= kWarmBlocks) {
        if (fadeState == 1) {
            fadeGain += kFadeInStep;
            if (fadeGain >= 1.0f) {
                fadeGain = 1.0f;
                fadeState = 0;
                route = Route::Set;
            }
        } else if (fadeState == -1) {
            fadeGain -= kFadeOutStep;
            if (fadeGain <= 0.0f) {
                fadeGain = 0.0f;
                fadeState = 0;
                active = 0;
                // Makes the next activation go through the warm-up again before its fade-in.
                blockCounter = 0;
                SelectOutput(0);
            }
        }
    }
    ++detectorBlocks;
}

// Produces one 16 kHz block: silence while inactive or warming up, otherwise the collected input,
// noise-reduced if enabled.
void AudioSpkrEnh::Frame(float* out)
{
    if (active == 0) {
        std::fill(out, out + kVoiceBlock, 0.0f);
        return;
    }
    if (blockCounter < kWarmBlocks) {
        std::fill(out, out + kVoiceBlock, 0.0f);
        if (++blockCounter == kWarmBlocks) {
            SelectOutput(fadeState != 0 ? 1 : 0);
        }
        return;
    }
    std::copy(block16, block16 + kVoiceBlock, out);
    if (noiseReduction != 0) {
        noise.Process(out);
    }
}

void AudioSpkrEnh::ProcessBlock(ULONG frames)
{
    DetectWideband(work48, frames);
    ULONG produced = 0;
    decimator.Decimate(work48, frames, block16 + blockWrite, &produced);
    blockWrite = std::min(blockWrite + produced, kVoiceBlock);
    // Process has already added this piece to fill, so the test succeeds on the piece that
    // completes the block. UpdateActivity must precede Frame, which acts on the state it sets.
    if (fill >= blockLength) {
        fill = 0;
        blockWrite = 0;
        UpdateBlockLength();
        UpdateActivity();
        Frame(ring + ringWrite);
        // Repeats the first block after the ring's end, so the interpolator can read across the
        // wrap as one straight run.
        if (ringWrite == 0) {
            std::copy(ring, ring + kVoiceBlock, ring + kRing);
        }
        ringWrite = (ringWrite + kVoiceBlock) % kRing;
    }
    ULONG consumed = 0;
    // Limited to the free space behind samples still waiting in out48.
    const ULONG made = std::min(frames, ULONG(std::size(out48)) - outFill);
    interpolator.Interpolate(ring + ringRead, &consumed, out48 + outFill, made);
    ringRead = (ringRead + consumed) % kRing;
    outFill += made;
}

void AudioSpkrEnh::PrepareCrossfade(float* out, ULONG samples)
{
    const float dry = 1.0f - fadeGain;
    for (ULONG i = 0; i < samples; ++i) {
        out[i] *= dry;
    }
    for (ULONG i = 0; i < outFill; ++i) {
        faded48[i] = out48[i] * fadeGain;
    }
}

void AudioSpkrEnh::Process(const float* in, float* out, ULONG sampleCount)
{
    FpModeGuard fp;
    if (changed != 0) {
        changed = 0;
        ApplyChanges();
    }
    if (pipes.handles[0] != nullptr) {
        DoNothingHook(pipes.handles[0], in, sampleCount * ULONG(sizeof(float)));
        DoNothingHook(pipes.handles[2], &sampleCount, ULONG(sizeof(sampleCount)));
    }
    // Only whole frames are processed: 1001 stereo samples give 1000, and the last one is copied
    // unchanged. The zero test also avoids a division by zero channels and a loop that could never
    // advance.
    const ULONG whole = blockLength == 0 ? 0 : sampleCount - sampleCount % channels;
    if (in != out) {
        std::copy(in + whole, in + sampleCount, out + whole);
    }
    for (ULONG remaining = whole; remaining != 0;) {
        const ULONG n = std::min(remaining, blockLength - fill);
        fill += n;
        // Reads the input before anything is written to out, which allows both to be the same
        // buffer.
        const ULONG frames = ops->inMix(inAdapter, in, n, work48);
        ProcessBlock(frames);
        if (in != out) {
            std::copy(in, in + n, out);
        }
        // Evaluated after ProcessBlock, which may have just changed the route, gain or fade state.
        const bool fading = blockCounter >= kWarmBlocks && fadeState != 0 && route == Route::Add;
        if (fading) {
            PrepareCrossfade(out, n);
        }
        ULONG used = 0;
        switch (route) {
        case Route::Skip:
            // Samples are consumed even when nothing is heard, so the queue keeps moving in step
            // with the input.
            used = ops->outSkip(outAdapter, outFill, n, nullptr);
            break;
        case Route::Add:
            used = ops->outAdd(outAdapter, fading ? faded48 : out48, outFill, n, out, nullptr);
            break;
        case Route::Set:
            used = ops->outSet(outAdapter, out48, outFill, n, out, nullptr);
            break;
        }
        outFill -= used;
        // Moves unused samples to the front for the next piece; the forward copy is valid although
        // the ranges may overlap.
        std::copy(out48 + used, out48 + used + outFill, out48);
        if (pipes.handles[1] != nullptr) {
            DoNothingHook(pipes.handles[1], out, n * ULONG(sizeof(float)));
        }
        in += n;
        out += n;
        remaining -= n;
    }
    ++calls;
}
