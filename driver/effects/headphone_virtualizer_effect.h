#pragma once
// The render chain's headphone virtualizer, in place on the render mix ring. It converts the stream to
// 48 kHz, collects 512-frame blocks, derives five loudspeaker channels from each (the stereo pair
// through the engine's matrix front end, centre and surrounds of a six-channel stream added directly
// behind a matching 5 ms delay), renders them to two ears with VirtualizerEngine and converts the
// result back to the stream's rate: binaural stereo in the front pair, the other channels silent.
// Disabled, or in modes 0 and 2, it folds a six-channel stream down to the front pair instead.
//
// Locking: the own spin lock guards everything Process reads that a request or SetFormat changes (the
// converters, the FIFOs, the engine, the mode, the surround delay); Process takes it before the
// position lock that Request 200 hands over. A stopped render buffer only marks a reset, which the next
// Process runs, since that notice comes under the engine's chain lock. Nothing is allocated after Init.
#include <atomic>

#include "effects/dsp/src_module.h"
#include "effects/dsp/virtualizer_engine.h"
#include "effects/effect_common.h"
#include "effects/frame_ring.h"

constexpr ULONG kTagVirtualizerEngine = EffectPoolTag("PcNw");

class HeadphoneVirtualizerEffect final : public EffectCommon {
public:
    static constexpr ULONG kProcessingRate = 48000;
    static constexpr ULONG kBlockFrames = VirtualizerEngine::kBlockFrames;
    static constexpr ULONG kHalfFrames = kBlockFrames / 2;
    static constexpr ULONG kMaxChannels = 8;
    static constexpr ULONG kSixChannels = 6;
    static constexpr ULONG kFifoWords = 57600;
    static constexpr ULONG kConvertWords = 2880;
    static constexpr ULONG kSurroundDelayLength = 3840;
    static constexpr ULONG kMaxWordsPerCall = 256;
    static constexpr ULONG kDirectDelayMs = 5;
    static constexpr ULONG kFrontEndSteps = kHalfFrames / kFrontEndStepSamples;
    static constexpr ULONG kStartBlocks44k = 5;      // at 44.1 kHz reading starts after the sixth block
    static constexpr ULONG kModeFoldDown = 0;          // 0.7 centre, 0.5 low frequency and back
    static constexpr ULONG kModeBinaural = 1;
    static constexpr ULONG kModeMixdown = 2;           // 0.64 (front + 0.707 centre + back) + 0.343 low frequency

    HeadphoneVirtualizerEffect(EffectHost& host, ULONG poolTag);
    ~HeadphoneVirtualizerEffect() override;

    NTSTATUS Init(const EffectFormat* format, AdapterServices* adapter, void* extra) override;
    NTSTATUS Request(ULONG id, ULONG value, ULONG value2, void* pointer) override;
    NTSTATUS SyncInputPosition(ULONGLONG position) override;       // nothing: Process restarts itself
    NTSTATUS SyncOutputPosition(ULONGLONG position) override;      // sets Resync
    NTSTATUS Process() override;                                   // DISPATCH_LEVEL
    // Refuses container bits that differ, and channel counts that differ or lie outside 1-8.
    NTSTATUS SetFormat(const EffectFormat* format) override;
    NTSTATUS SetEnabled(ULONG flag) override;
    BufferRole GetInputRole() override { return GetOutputRole(); }
    NTSTATUS OnBufferState(BufferRole role, ULONG state) override;

    // Read-back for tests and diagnostics.
    ULONG VirtualizerMode() const { return m_mode; }
    ULONG BlockCount() const { return m_blockCount; }
    bool OutputStarted() const { return m_outputStarted != 0; }
    bool HasEngine() const { return m_virtualizer != nullptr; }
    const VirtualizerEngine* Engine() const { return m_virtualizer; }
    ULONG SurroundDelayFrames() const { return m_surroundDelayFrames; }
    ULONG BufferStateOf(ULONG slot) const { return m_bufferState[slot]; }
    ULONG DataSetIndex() const { return m_dataSetIndex; }
    // The last block's six slots per frame before the engine: left, centre, right, left surround, right
    // surround, low frequency.
    const float* LastBlockSlots() const { return m_blockFrames; }

private:
    struct Fifo {
        float words[kFifoWords];
        ULONG write;
        ULONG read;
        ULONG fill;
    };
    struct FrontEndOptions {
        USHORT outputConfiguration = 7;
        USHORT dimension = 7;
        USHORT decodingMode = 7;
        USHORT balanceFixed = 0;
        USHORT surroundShelf = 0;
        USHORT rightSurroundInversion = 1;
        USHORT option3 = 0;
        USHORT centreWidth = 0;
        USHORT option12 = 0;
        USHORT rateIndex = 2;
        double outputGain = 1.0;
    };

    // All of these with the own lock held.
    void Reset(const EffectFormat& format);
    NTSTATUS ApplyFormat(const EffectFormat& format);
    void ApplyOutputGains();
    void RestartFrontEnd();
    void ProcessPiece(float* samples, ULONG frames);
    void RunBlocks();
    void BlockStep(float* block);
    void SixChannelHalf(float* frames, ULONG half);
    void StereoHalf(const float* frames, ULONG half);
    void SurroundFrame(ULONG frame);
    void FoldDown(float* frames, ULONG count) const;

    static void Append(Fifo& fifo, const float* words, ULONG count);

    ULONG m_bufferState[2] {};                       // device roles 0 and 2
    EffectSpinLock* m_positionLock = nullptr;
    ULONG m_processingRate = kProcessingRate;
    ULONG m_roomIndex = 1;
    ULONG m_setFamily = 80;
    std::atomic<ULONG> m_frontEndResetPending { 0 };
    std::atomic<ULONG> m_reselectPending { 0 };
    std::atomic<ULONG> m_resetPending { 0 };
    ULONG m_dataSetIndex = 0;
    ULONG m_mode = kModeBinaural;
    ULONG m_centreRoute = 0;
    ULONG m_frontEndOn = 1;
    FrontEndOptions m_options {};
    FrontEndParams m_frontEndParams {};
    VirtualizerCommand m_command {};
    alignas(16) double m_frontEndBuffers[kFrontEndChannels][kHalfFrames] {};
    const double* m_frontEndInputs[kFrontEndChannels] {};
    double* m_frontEndOutputs[kFrontEndChannels] {};
    SHORT m_frontEndStrides[kFrontEndChannels] {};
    USHORT m_frontEndZeroWords[kFrontEndChannels] {};
    ULONGLONG m_frontEndZeroWord = 0;
    Fifo m_inputFifo {};
    Fifo m_outputFifo {};
    ULONG m_outputStarted = 0;
    ULONG m_blockCount = 0;
    SrcModule* m_inputConverter = nullptr;
    SrcModule* m_outputConverter = nullptr;
    SrcModule* m_directConverter = nullptr;
    void* m_converterBlocks[3] {};
    alignas(16) float m_convertBuffer[kConvertWords] {};
    VirtualizerEngine* m_virtualizer = nullptr;
    double m_surroundDelay[2][kSurroundDelayLength] {};
    ULONG m_surroundRead = 0;
    ULONG m_surroundWrite = 0;
    ULONG m_surroundDelayFrames = 0;
    ULONG m_surroundWaiting = 1;
    FrameRing m_directDelay {};
    alignas(16) float m_blockFrames[kBlockFrames * kSixChannels] {};
    alignas(16) float m_engineInput[kBlockFrames * VirtualizerEngine::kChannels] {};
    alignas(16) float m_engineOutput[kBlockFrames * 2] {};
    alignas(16) float m_blockCopy[kBlockFrames * kMaxChannels] {};
};

NTSTATUS CreateHeadphoneVirtualizerEffect(EffectHost& host, EffectModule** slot);
