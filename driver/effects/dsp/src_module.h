#pragma once
// Sample-rate, channel-layout, gain and PCM-format converter of the effects, the stream engine, the wave
// streams, the bridge and the panel's test-sound player.
//
// Interleaved float frames go in at one rate and layout and come out at another, each converted channel
// scaled by its gain and either written or added into the output. Calls may be of any size: Process
// converts as much as both buffers allow and reports what it consumed and produced. A DSP module
// (dsp_module.h): Init, then SetParam(Format) before the first Process; Process is real-time safe.
#include "base/ntstatus.h"
#include "base/types.h"
#include "effects/dsp/dsp_module.h"
#include "effects/dsp/src_fifo.h"
#include "effects/dsp/src_stage.h"

// The record of SetParam(SrcParam::Format).
struct SrcFormat {
    ULONG inputRate;       // Hz
    ULONG inputChannels;   // channels taken from each input frame, 1-8
    ULONG inputStride;     // words per input frame, at least inputChannels
    ULONG outputRate;      // Hz
    ULONG outputChannels;  // channels written per output frame, 1-8
    ULONG outputStride;    // words per output frame, at least outputChannels
};
static_assert(sizeof(SrcFormat) == 24);

enum class SrcParam : ULONG {
    Format = 2,            // SrcFormat
    InputStride = 3,       // u32, at least the input channels
    GainsQ15 = 4,          // int16 per channel from channel 0, value x 2^-15, up to 8
    GainsDb = 5,           // pairs { u32 channel, dB Q16 }; channels above 7 are ignored
    AddFlag = 6,           // u32: 0 writes the output, any other value adds into it
};

// What SetParam(Format) chose, for diagnostics and tests.
struct SrcStageChoice {
    SrcStageKind kind;
    SrcSet set;
    ULONG taps;
    ULONG period;
    ULONG step;
    ULONG inputStep;
    ULONG advance;
    ULONG phase;
};
struct SrcStagesView {
    bool resampling;
    bool twoStages;
    SrcStageChoice stage[2];
};

class SrcModule {
public:
    static constexpr ULONG kMaxChannels = SrcFifo::kMaxChannels;
    static constexpr ULONG kChunkFrames = 64;

    static ULONG GetStateSize() { return DspStateSize<SrcModule>(); }
    // 48000 Hz stereo in and out, packed, unity gains, writing. Builds the shared row tables on first use.
    void Init();
    // 1 when the id is known and the value accepted, else 0 (nothing changes).
    int SetParam(ULONG id, const void* data, ULONG bytes);

    // Typed forms of SetParam. A refused format keeps the previous one.
    bool SetFormat(const SrcFormat& format);
    bool SetInputStride(ULONG stride);
    void SetGain(ULONG channel, float gain);     // channels above 7 are ignored
    void SetAdd(bool add);

    // *inputWords and *outputWords: the words offered in, the words consumed and produced out. When the
    // input is what limits the call, every whole input frame is taken (into the input FIFO as far as it
    // has room: a caller offers at most its free space, InputFramesFor tells how much is needed).
    // Returns STATUS_SUCCESS. Real-time safe; sets the floating-point mode for its duration.
    NTSTATUS Process(const float* input, ULONG* inputWords, float* output, ULONG* outputWords);

    // Input frames still needed to produce outputFrames, given what the FIFOs hold.
    ULONG InputFramesFor(ULONG outputFrames) const;
    // Output frames that inputFrames more input frames allow; recorded as the frames of the current call.
    ULONG OutputFramesFrom(ULONG inputFrames);

    SrcFormat Format() const { return m_format; }
    SrcStagesView Stages() const;
    float Gain(ULONG channel) const { return channel < kMaxChannels ? m_gains[channel] : 0.0f; }

    // Integer PCM of 8 (unsigned), 16, 24 (packed) or 32 bits, little-endian, and the engine's floats.
    // False for any other width (nothing is written).
    static bool PcmToFloat(const BYTE* pcm, float* out, ULONG count, ULONG bits);
    // Clamped to the width's range, NaN as 0. 16 bits round to nearest in groups of eight from the first
    // 16-byte aligned input address and truncate the samples before it and after the last group; the
    // other widths truncate.
    static bool FloatToPcm(const float* in, BYTE* pcm, ULONG count, ULONG bits);

private:
    void ChooseStages();
    void TakeInput(const float* input, ULONG frames, SrcFifo* fifo);
    void TakeInputToChunk(const float* input, ULONG frames);
    void WriteOutput(float* output, ULONG frames) const;
    ULONG Channels() const;                      // channels converted: the smaller of the two counts

    SrcFormat m_format;
    float m_gains[kMaxChannels];
    ULONG m_add;
    SrcStage m_stage1;
    SrcStage m_stage2;
    bool m_resampling;
    bool m_twoStages;
    ULONG m_framesThisCall;
    SrcFifo m_fifoA;                             // input of stage 1
    SrcFifo m_fifoB;                             // between the stages
    alignas(16) float m_chunk[kMaxChannels][kChunkFrames];   // FIFO C: a chunk of stage output, planar
};
static_assert(DspModule<SrcModule>);
