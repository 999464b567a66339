#pragma once
// The receive-path voice module: the render stream mixed to mono, noise-reduced at 16 kHz with a long
// noise-learning schedule, and written back into every channel. A detector of content between about 9
// and 13 kHz (at 48 kHz) fades the processing out while the stream carries wideband sound such as music,
// and back in after a stretch without it; while faded out the stream passes untouched.
//
// Settings arrive by SetParam and are applied at the start of the next Process; the owner serialises the
// two. The whole state is this object (the owner zeroes it): nothing is allocated.
#include "base/types.h"
#include "effects/dsp/audio_mic_enh.h"
#include "effects/dsp/debug_pipes.h"
#include "effects/dsp/dsp_module.h"
#include "effects/dsp/mirrored_delay_line.h"
#include "effects/dsp/noise_reducer.h"
#include "effects/dsp/polyphase_resampler.h"
#include "effects/dsp/rate_adapter.h"
#include "effects/dsp/voice_filter_rows.h"

// The configuration record at the head of the state, logged whole to the command pipe.
struct SpkrEnhConfig {
    ULONG pipeFactor;
    ULONG rate;
    USHORT channels;
    USHORT channelsProcessed;    // 1: the first channel, 2: the mean of the first two
    ULONG noiseReduction;
};
static_assert(sizeof(SpkrEnhConfig) == 16);

enum class SpkrEnhParam : ULONG {
    NoiseReduction = 4,
    Reconfigure = 8,
    Format = 15,                 // a MicEnhFormat: its last three fields are rate, channels, processed
};

class AudioSpkrEnh {
public:
    static constexpr ULONG kBlock48 = 192;
    static constexpr ULONG kWork48 = kBlock48 + 8;
    static constexpr ULONG kRing = 2 * kVoiceBlock;
    static constexpr ULONG kDetectorTaps = 44;
    static constexpr ULONG kWarmBlocks = 20;      // blocks of untouched output before a fade-in
    static constexpr ULONG kPipes = 4;

    enum class Route : ULONG { Skip, Add, Set };

    static ULONG GetStateSize() { return DspStateSize<AudioSpkrEnh>(); }

    void Init();
    // 1 for the ids of SpkrEnhParam, 0 otherwise; applied at the next Process.
    int SetParam(ULONG id, const void* data, ULONG bytes);
    // The pending command of the command pipe; without one, a full reconfiguration.
    void ReadCommand();
    // sampleCount interleaved samples of the render stream into out (which may be in).
    void Process(const float* in, float* out, ULONG sampleCount);
    void OpenPipes();
    void ClosePipes();

    SpkrEnhConfig config;
    ULONG changed;
    ULONG dirty;
    ULONG rate;
    ULONG channels;
    ULONG channelsProcessed;
    ULONG noiseReduction;

    NoiseReducer noise;
    ULONG blockCounter;
    float fadeGain;
    LONG fadeState;              // 1 fading in, -1 fading out, 0 steady

    // Wideband detector.
    ULONG active;
    ULONG signal;
    ULONG quietRun;
    ULONG holdThreshold;
    ULONG clip;
    ULONG detectorBlocks;
    MirroredDelayLine detectorLine;

    ULONG blockLength;
    ULONG fill;
    const RateAdapterOps* ops;
    RateAdapter inAdapter;
    RateAdapter outAdapter;
    Route route;
    PolyphaseResampler decimator;
    PolyphaseResampler interpolator;
    const float* decimatorRows[1];
    const float* interpolatorRows[kVoiceRatio];
    ULONG blockWrite;
    ULONG ringWrite;
    ULONG ringRead;
    ULONG outFill;
    ULONG calls;
    alignas(16) float detectorMemory[2 * kDetectorTaps];
    alignas(16) float decimatorHistory[2 * kVoiceDecimatorTaps];
    alignas(16) float interpolatorHistory[2 * kVoiceInterpolatorTaps];
    alignas(16) float work48[kWork48];
    alignas(16) float out48[kWork48 + 8];
    alignas(16) float faded48[kWork48 + 8];
    alignas(16) float block16[kVoiceBlock + 4];
    alignas(16) float ring[kRing + kVoiceBlock];
    DebugPipes<kPipes> pipes;

private:
    void Log(ULONG id, const void* data, ULONG bytes);
    void ApplyChanges();
    void Configure();
    void SetNoiseBands();
    void SelectOutput(ULONG on);
    void ClearNoiseHistory();
    void UpdateBlockLength();
    void ProcessBlock(ULONG frames);
    void DetectWideband(const float* x, ULONG frames);
    void UpdateActivity();
    void Frame(float* out);
    // Scales the dry samples by 1 - gain and the queued processed ones into faded48 by gain.
    void PrepareCrossfade(float* out, ULONG samples);
};
