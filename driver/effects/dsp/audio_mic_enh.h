#pragma once
// The capture voice module: the microphone stream and the echo reference (the render stream) at their own
// rates, converted to 16 kHz, cut into 4 ms blocks for the voice engine, and its one-channel result
// converted back into every channel of the microphone stream. The output lags the input by one block.
// A start-up sequence passes the input through (or plays a test output) for the first 20 blocks after a
// restart, and the voice engine's clip detector is read through GetParam 5.
//
// Between the 48 kHz result and the output routine sits a short queue: at 44.1 kHz the output routine of
// a piece may use fewer module samples than the input routine made, and what it leaves waits for the next
// piece instead of being dropped, so the output does not depend on the call sizes.
//
// Settings arrive by SetParam from the owner and are applied at the start of the next Process; the owner
// serialises the two. The whole state is this object (the owner zeroes it): nothing is allocated.
#include "base/types.h"
#include "effects/dsp/debug_pipes.h"
#include "effects/dsp/dsp_module.h"
#include "effects/dsp/polyphase_resampler.h"
#include "effects/dsp/rate_adapter.h"
#include "effects/dsp/voice_engine.h"
#include "effects/dsp/voice_filter_rows.h"

// Parameter 15: the stream formats. The first word is not read.
struct MicEnhFormat {
    ULONG reserved;
    ULONG micRate;
    USHORT micStreamChannels;
    USHORT micChannels;
    ULONG referenceRate;
    USHORT referenceStreamChannels;
    USHORT referenceChannels;
};
static_assert(sizeof(MicEnhFormat) == 20);

// The configuration record at the head of the state, logged whole to the command pipe.
struct MicEnhConfig {
    ULONG pipeFactor;
    ULONG micRate;
    USHORT micStreamChannels;
    USHORT micChannels;
    ULONG referenceRate;
    USHORT referenceStreamChannels;
    USHORT referenceChannels;
    ULONG beamforming;
    ULONG echoCancellation;
    ULONG noiseReduction;
    USHORT beamAngle;            // degrees
    USHORT micSpacing;           // mm
    USHORT echoDelay;            // samples at the reference rate
    SHORT echoDelay2;
    ULONG noiseLevel;
    ULONG testRequest;           // 0 none, 1 silence, 2 tone
    ULONG highPass;
};
static_assert(sizeof(MicEnhConfig) == 52);

enum class MicEnhParam : ULONG {
    Log = 0,
    DebugPipes = 1,
    Beamforming = 2,
    EchoCancellation = 3,
    NoiseReduction = 4,
    TestRequest = 7,
    Restart = 8,
    EchoDelay = 9,
    NoiseMeasure = 12,
    EchoMeasure = 13,
    EchoMeasureFarOnly = 14,
    Format = 15,
    Geometry = 16,
    NoiseLevel = 17,
    HighPass = 18,
};

enum class MicEnhReading : ULONG {
    NoiseAttenuation = 2,        // dB Q16
    EchoAttenuation = 3,         // dB Q16
    ResidualEchoOverNoise = 4,   // dB Q16
    Clip = 5,                    // cleared by the read
};

class AudioMicEnh {
public:
    static constexpr ULONG kTestTone = 4097;
    static constexpr ULONG kBlock48 = 192;                    // 48 kHz frames of one 4 ms block
    static constexpr ULONG kWork48 = kBlock48 + 8;            // with room for a 44.1 kHz block's rounding
    static constexpr ULONG kRing = 2 * kVoiceBlock;
    static constexpr ULONG kPipes = 6;

    static ULONG GetStateSize() { return DspStateSize<AudioMicEnh>(); }

    void Init();
    // 1 for the ids of MicEnhParam, 0 otherwise; a changed value is applied at the next Process.
    int SetParam(ULONG id, const void* data, ULONG bytes);
    // One 32-bit reading and *outLength = 4, returns 1; 0 (nothing written) for another id or no reading.
    int GetParam(ULONG id, void* out, ULONG reserved, ULONG* outLength);
    // sampleCount interleaved samples of the microphone stream into out (which may be micIn). reference
    // may be null; *referenceCount holds the reference samples available and returns those consumed.
    void Process(const float* micIn, float* out, ULONG sampleCount, const float* reference, ULONG* referenceCount);
    void OpenPipes();
    void ClosePipes();

    MicEnhConfig config;
    ULONG changed;
    ULONG dirty;

    VoiceEngine engine;

    ULONG micBlockLength;        // stream samples of one block
    ULONG micFill;
    ULONG referenceBlockLength;
    ULONG referenceFill;
    const RateAdapterOps* micOps;
    const RateAdapterOps* referenceOps;
    ULONG bypassRoute;           // the output routine is the stepping form
    ULONG echoActive;            // echo cancellation takes reference samples in this call
    ULONG testPending;
    ULONG testMode;              // 0, 1 (silence) or kTestTone
    ULONG toneFrames;
    ULONG calls;
    RateAdapter micAdapter[2];
    RateAdapter outAdapter;
    RateAdapter referenceAdapter;
    PolyphaseResampler micDecimator;
    PolyphaseResampler referenceDecimator;
    PolyphaseResampler interpolator;
    const float* decimatorRows[1];
    const float* interpolatorRows[kVoiceRatio];
    ULONG micWrite;              // floats written into mic16
    ULONG referenceWrite;
    ULONG ringWrite;
    ULONG ringRead;
    ULONG outFill;               // 48 kHz output samples waiting for the output routine
    alignas(16) float micHistory[4 * kVoiceDecimatorTaps];
    alignas(16) float referenceHistory[2 * kVoiceDecimatorTaps];
    alignas(16) float interpolatorHistory[2 * kVoiceInterpolatorTaps];
    alignas(16) float mic48[2 * kWork48];
    alignas(16) float reference48[kWork48];
    alignas(16) float out48[kWork48 + 8];
    alignas(16) float mic16[2 * kVoiceBlock + 8];
    alignas(16) float reference16[kVoiceBlock + 4];
    alignas(16) float ring[kRing + kVoiceBlock];   // the first block mirrored after the end
    DebugPipes<kPipes> pipes;

private:
    void Log(ULONG id, const void* data, ULONG bytes);
    void ApplyChanges();
    void Configure();
    void InitReferencePath();
    void SelectOutputPath();
    void UpdateBlockLengths();
    void ProcessBlock(ULONG frames48, ULONG referenceFrames48);
    void CheckStartup();
    void ReplaceOutput(const float* in, float* out, ULONG samples);
    template <class T>
    int Store(T* field, const void* data, ULONG bytes, ULONG dirtyBits);
};
