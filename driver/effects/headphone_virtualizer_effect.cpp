#include "effects/headphone_virtualizer_effect.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "effects/dsp/db_q16.h"

namespace {

constexpr ULONG kFrontLeft = 0;
constexpr ULONG kFrontRight = 1;
constexpr ULONG kCentre = 2;
constexpr ULONG kLowFrequency = 3;
constexpr ULONG kBackLeft = 4;
constexpr ULONG kBackRight = 5;

constexpr LONG kSilentDb = LONG(0x80000000u);        // -32768 dB, the smallest gain: silence
constexpr LONG kMinus3Db = -3 * 65536;
constexpr LONG kPlus6Db = 6 * 65536;

struct GainPair {
    ULONG channel;
    LONG gain;                                        // dB Q16
};
constexpr GainPair kDirectGains[HeadphoneVirtualizerEffect::kSixChannels] = {
    { 0, kSilentDb }, { 1, kMinus3Db }, { 2, kSilentDb }, { 3, kMinus3Db }, { 4, kMinus3Db }, { 5, kMinus3Db },
};

}  // namespace

NTSTATUS CreateHeadphoneVirtualizerEffect(EffectHost& host, EffectModule** slot)
{
    return CreateEffect<HeadphoneVirtualizerEffect>(host, EffectClass::HeadphoneVirtualizer, slot);
}

HeadphoneVirtualizerEffect::HeadphoneVirtualizerEffect(EffectHost& host, ULONG poolTag) : EffectCommon(host, poolTag)
{
    m_host.InitializeSpinLock(&m_ownLock);
}

HeadphoneVirtualizerEffect::~HeadphoneVirtualizerEffect()
{
    for (void* block : m_converterBlocks) {
        if (block != nullptr) {
            m_host.FreePool(block, m_poolTag);
        }
    }
    if (m_virtualizer != nullptr) {
        m_virtualizer->~VirtualizerEngine();
        m_host.FreePool(m_virtualizer, kTagVirtualizerEngine);
    }
    m_directDelay.Free();
}

NTSTATUS HeadphoneVirtualizerEffect::Init(const EffectFormat* format, AdapterServices* adapter, void* /*extra*/)
{
    if (format == nullptr || adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    InitCommon(*format, adapter);
    m_positionLock = nullptr;
    m_mode = kModeBinaural;
    SrcModule** converters[] = { &m_inputConverter, &m_outputConverter, &m_directConverter };
    for (ULONG i = 0; i < std::size(converters); ++i) {
        if (m_converterBlocks[i] == nullptr) {
            m_converterBlocks[i] = m_host.AllocateNonPaged(SrcModule::GetStateSize(), m_poolTag);
            if (m_converterBlocks[i] == nullptr) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            std::memset(m_converterBlocks[i], 0, SrcModule::GetStateSize());
            *converters[i] = AttachDspState<SrcModule>(m_converterBlocks[i], SrcModule::GetStateSize());
        }
    }
    // The engine and the delay line get their storage here only: later resets run at DISPATCH_LEVEL.
    // Without an engine the effect still runs, folding down or silent.
    if (m_virtualizer == nullptr) {
        if (void* block = m_host.AllocateNonPaged(sizeof(VirtualizerEngine), kTagVirtualizerEngine); block != nullptr) {
            m_virtualizer = new (block) VirtualizerEngine();
        }
    }
    m_directDelay.Init(m_host, kProcessingRate, kDirectDelayMs);
    EffectLockGuard own(m_host, &m_ownLock);
    Reset(*format);
    return STATUS_SUCCESS;
}

void HeadphoneVirtualizerEffect::Reset(const EffectFormat& format)
{
    m_roomIndex = 1;
    m_setFamily = 80;
    m_frontEndOn = 1;
    m_blockCount = 0;
    m_frontEndResetPending = 0;
    m_reselectPending = 0;
    m_centreRoute = 0;
    m_surroundDelayFrames = format.InputRate / 100;
    m_surroundWaiting = 1;
    m_surroundRead = m_surroundWrite = 0;
    for (Fifo* fifo : { &m_inputFifo, &m_outputFifo }) {
        fifo->write = fifo->read = fifo->fill = 0;
    }
    m_outputStarted = 0;
    if (m_virtualizer != nullptr) {
        m_virtualizer->Init();
    }
    m_frontEndResetPending = 0;

    m_options = FrontEndOptions {};
    for (ULONG c = 0; c < kFrontEndChannels; ++c) {
        m_frontEndInputs[c] = m_frontEndBuffers[c];
        m_frontEndOutputs[c] = m_frontEndBuffers[c];
        m_frontEndStrides[c] = 1;
        m_frontEndZeroWords[c] = 0;
    }
    m_frontEndParams = { .size = 12, .inputs = m_frontEndInputs, .inputStrides = m_frontEndStrides,
                         .reserved1 = m_frontEndZeroWords, .outputs = m_frontEndOutputs,
                         .outputStrides = m_frontEndStrides, .reserved2 = &m_frontEndZeroWord,
                         .stepCount = SHORT(kFrontEndSteps), .outputGain = m_options.outputGain };
    RestartFrontEnd();
    ApplyFormat(format);
}

void HeadphoneVirtualizerEffect::RestartFrontEnd()
{
    const FrontEndOptions& o = m_options;
    m_frontEndParams.modeWord = USHORT(((o.rateIndex << 7 | o.decodingMode) << 5) | o.outputConfiguration);
    m_frontEndParams.optionWord = USHORT(o.balanceFixed | o.surroundShelf << 1 | o.rightSurroundInversion << 2 |
                                         o.option3 << 3 | o.centreWidth << 4 | o.dimension << 8 | o.option12 << 12);
    m_frontEndParams.outputGain = o.outputGain;
    m_command = { .type = SHORT(VirtualizerControl::RestartFrontEnd), .params = &m_frontEndParams };
    if (m_virtualizer != nullptr) {
        m_virtualizer->Control(m_command);
    }
}

NTSTATUS HeadphoneVirtualizerEffect::SetFormat(const EffectFormat* format)
{
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    return ApplyFormat(*format);
}

NTSTATUS HeadphoneVirtualizerEffect::ApplyFormat(const EffectFormat& format)
{
    m_format = format;
    if (format.OutputContainerBits != format.InputContainerBits) {
        return STATUS_INVALID_PARAMETER;
    }
    // The effect works in place, so both halves name the same ring; a count the block buffers cannot
    // hold is refused rather than processed out of bounds.
    if (format.InputChannels != format.OutputChannels || format.InputChannels == 0 ||
        format.InputChannels > kMaxChannels || format.InputRate == 0 || format.OutputRate == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < std::size(m_converterBlocks); ++i) {
        if (m_converterBlocks[i] != nullptr) {
            std::memset(m_converterBlocks[i], 0, SrcModule::GetStateSize());
        }
    }
    m_inputConverter = AttachDspState<SrcModule>(m_converterBlocks[0], SrcModule::GetStateSize());
    m_outputConverter = AttachDspState<SrcModule>(m_converterBlocks[1], SrcModule::GetStateSize());
    m_directConverter = AttachDspState<SrcModule>(m_converterBlocks[2], SrcModule::GetStateSize());
    m_inputStep = format.InputChannels;
    m_outputStep = format.OutputChannels;
    m_resync = true;
    m_processingRate = kProcessingRate;
    m_options.rateIndex = 2;

    if (m_inputConverter != nullptr && m_outputConverter != nullptr && m_directConverter != nullptr) {
        m_inputConverter->Init();
        m_outputConverter->Init();
        m_directConverter->Init();
        m_inputConverter->SetFormat({ .inputRate = format.InputRate, .inputChannels = format.InputChannels,
                                      .inputStride = format.InputChannels, .outputRate = kProcessingRate,
                                      .outputChannels = format.OutputChannels, .outputStride = format.OutputChannels });
        m_outputConverter->SetFormat({ .inputRate = kProcessingRate, .inputChannels = format.InputChannels,
                                       .inputStride = format.InputChannels, .outputRate = format.OutputRate,
                                       .outputChannels = format.OutputChannels, .outputStride = format.OutputChannels });
        m_directConverter->SetFormat({ .inputRate = kProcessingRate, .inputChannels = kSixChannels,
                                       .inputStride = kSixChannels, .outputRate = kProcessingRate,
                                       .outputChannels = kSixChannels, .outputStride = kSixChannels });
        m_directConverter->SetParam(ULONG(SrcParam::GainsDb), kDirectGains, sizeof(kDirectGains));
        const ULONG add = 1;
        m_directConverter->SetParam(ULONG(SrcParam::AddFlag), &add, sizeof(add));
        ApplyOutputGains();
    }

    m_dataSetIndex = 1;
    m_frontEndResetPending = 1;
    if (m_virtualizer != nullptr) {
        m_virtualizer->SelectDataSet(m_dataSetIndex, kProcessingRate);
    }
    if (m_directDelay.Slots() != 0) {
        m_directDelay.Init(m_host, kProcessingRate, kDirectDelayMs);      // same size: keeps its storage
    }
    return STATUS_SUCCESS;
}

void HeadphoneVirtualizerEffect::ApplyOutputGains()
{
    if (m_outputConverter == nullptr) {
        return;
    }
    const LONG gain = m_mode == kModeBinaural ? kPlus6Db : 0;
    const GainPair gains[2] = { { 0, gain }, { 1, gain } };
    m_outputConverter->SetParam(ULONG(SrcParam::GainsDb), gains, sizeof(gains));
}

NTSTATUS HeadphoneVirtualizerEffect::Request(ULONG id, ULONG value, ULONG /*value2*/, void* pointer)
{
    switch (HeadphoneVirtualizerRequest(id)) {
    case HeadphoneVirtualizerRequest::PositionLock: {
        EffectLockGuard own(m_host, &m_ownLock);
        m_positionLock = static_cast<EffectSpinLock*>(pointer);
        return STATUS_SUCCESS;
    }
    case HeadphoneVirtualizerRequest::Mode: {
        EffectLockGuard own(m_host, &m_ownLock);
        m_mode = value;
        ApplyOutputGains();
        return STATUS_SUCCESS;
    }
    case HeadphoneVirtualizerRequest::RestartSurround: {
        EffectLockGuard own(m_host, &m_ownLock);
        m_surroundWaiting = 1;
        m_surroundRead = m_surroundWrite = 0;
        return STATUS_SUCCESS;
    }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS HeadphoneVirtualizerEffect::SyncInputPosition(ULONGLONG)
{
    return STATUS_SUCCESS;
}

NTSTATUS HeadphoneVirtualizerEffect::SyncOutputPosition(ULONGLONG)
{
    m_resync = true;
    return STATUS_SUCCESS;
}

NTSTATUS HeadphoneVirtualizerEffect::SetEnabled(ULONG flag)
{
    m_enabled = flag;
    if (flag == 1) {
        m_resync = true;
    }
    return STATUS_SUCCESS;
}

NTSTATUS HeadphoneVirtualizerEffect::OnBufferState(BufferRole role, ULONG state)
{
    if (role == BufferRole::Capture) {
        m_bufferState[1] = state;
    } else if (role == BufferRole::RenderMix) {
        m_bufferState[0] = state;
        if (state == ULONG(BufferState::Stopped)) {
            m_resetPending = 1;                   // run by the next Process, under the own lock
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS HeadphoneVirtualizerEffect::Process()
{
    if (m_engine == nullptr) {
        return STATUS_SUCCESS;
    }
    EffectLockGuard own(m_host, &m_ownLock);
    if (m_resetPending.exchange(0) != 0) {
        Reset(m_format);
    }
    ULONGLONG counter = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (!EnterRenderWindow(GetInputRole(), &counter, &status)) {
        return status;
    }
    const ULONGLONG bound = counter - counter % m_inputStep;
    if (bound <= m_inputPosition || m_inputBuffer == nullptr) {
        return status;
    }
    NTSTATUS result = status;
    EffectLockGuard ring(m_host, m_positionLock);
    ULONGLONG words = bound - m_inputPosition;
    if (words > kMaxWordsPerCall) {
        words = kMaxWordsPerCall;
        result = STATUS_MORE_PROCESSING_REQUIRED;
    }
    words -= words % m_inputStep;
    const ULONG index = ULONG(m_inputPosition % m_inputLength);
    const ULONG first = ULONG(std::min<ULONGLONG>(words, m_inputLength - index));
    ProcessPiece(m_inputBuffer + index, first / m_inputStep);
    ProcessPiece(m_inputBuffer, ULONG(words - first) / m_inputStep);
    m_outputPosition += words;
    m_inputPosition += words;
    return result;
}

void HeadphoneVirtualizerEffect::FoldDown(float* frames, ULONG count) const
{
    for (ULONG i = 0; i < count; ++i) {
        float* f = frames + kSixChannels * i;
        const float common = 0.7f * f[kCentre] + 0.5f * f[kLowFrequency];
        f[kFrontLeft] += common + 0.5f * f[kBackLeft];
        f[kFrontRight] += common + 0.5f * f[kBackRight];
    }
}

void HeadphoneVirtualizerEffect::ProcessPiece(float* samples, ULONG frames)
{
    if (frames == 0) {
        return;
    }
    const ULONG channels = m_inputStep;
    if (m_enabled == 0) {
        if (channels == kSixChannels) {
            FoldDown(samples, frames);
        }
        return;
    }
    if (frames > m_format.InputRate / 100 || m_inputConverter == nullptr) {
        return;                                       // too long a piece for the buffers: passes unchanged
    }
    const ULONG words = frames * channels;
    if (m_format.InputRate == kProcessingRate) {
        Append(m_inputFifo, samples, words);
    } else {
        ULONG in = words;
        ULONG out = kConvertWords - kConvertWords % channels;
        m_inputConverter->Process(samples, &in, m_convertBuffer, &out);
        Append(m_inputFifo, m_convertBuffer, out);
    }
    RunBlocks();

    const ULONG needed = m_outputConverter->InputFramesFor(frames) * channels;
    if (m_outputStarted != 0 && needed <= kConvertWords) {
        std::memset(m_convertBuffer, 0, sizeof(m_convertBuffer));
        const bool holding = m_format.InputRate == 44100 && m_blockCount <= kStartBlocks44k;
        if (!holding && m_outputFifo.fill >= needed) {
            const ULONG first = std::min(needed, kFifoWords - m_outputFifo.read);
            std::memcpy(m_convertBuffer, m_outputFifo.words + m_outputFifo.read, first * sizeof(float));
            std::memcpy(m_convertBuffer + first, m_outputFifo.words, (needed - first) * sizeof(float));
            m_outputFifo.read = (m_outputFifo.read + needed) % kFifoWords;
            m_outputFifo.fill -= needed;
            ULONG in = needed;
            ULONG out = words;
            m_outputConverter->Process(m_convertBuffer, &in, samples, &out);
            std::memset(samples + out, 0, (words - out) * sizeof(float));
            return;
        }
    }
    std::memset(samples, 0, words * sizeof(float));
}

void HeadphoneVirtualizerEffect::Append(Fifo& fifo, const float* words, ULONG count)
{
    if (count >= kFifoWords) {
        return;
    }
    const ULONG first = std::min(count, kFifoWords - fifo.write);
    std::memcpy(fifo.words + fifo.write, words, first * sizeof(float));
    std::memcpy(fifo.words, words + first, (count - first) * sizeof(float));
    fifo.write = (fifo.write + count) % kFifoWords;
    fifo.fill = std::min(fifo.fill + count, kFifoWords);
}

void HeadphoneVirtualizerEffect::RunBlocks()
{
    const ULONG blockWords = kBlockFrames * m_inputStep;
    while (m_inputFifo.fill >= blockWords) {
        ++m_blockCount;
        float* block = m_inputFifo.words + m_inputFifo.read;
        if (m_inputFifo.read + blockWords > kFifoWords) {
            const ULONG first = kFifoWords - m_inputFifo.read;
            std::memcpy(m_blockCopy, block, first * sizeof(float));
            std::memcpy(m_blockCopy + first, m_inputFifo.words, (blockWords - first) * sizeof(float));
            block = m_blockCopy;
        }
        m_inputFifo.read = (m_inputFifo.read + blockWords) % kFifoWords;
        m_inputFifo.fill -= blockWords;
        BlockStep(block);
        Append(m_outputFifo, block, blockWords);
        m_outputStarted = 1;
    }
}

void HeadphoneVirtualizerEffect::BlockStep(float* block)
{
    const ULONG channels = m_inputStep;
    if (m_mode == kModeMixdown || m_mode == kModeFoldDown) {
        if (channels != kSixChannels) {
            return;
        }
        if (m_mode == kModeFoldDown) {
            FoldDown(block, kBlockFrames);
            return;
        }
        for (ULONG i = 0; i < kBlockFrames; ++i) {
            float* f = block + kSixChannels * i;
            const float centre = 0.707f * f[kCentre];
            const float lfe = 0.343f * f[kLowFrequency];
            f[kFrontLeft] = 0.64f * (f[kFrontLeft] + centre + f[kBackLeft]) + lfe;
            f[kFrontRight] = 0.64f * (f[kFrontRight] + centre + f[kBackRight]) + lfe;
        }
        return;
    }
    if (m_virtualizer == nullptr) {
        std::memset(block, 0, kBlockFrames * channels * sizeof(float));
        return;
    }
    std::memset(m_frontEndBuffers, 0, sizeof(m_frontEndBuffers));
    std::memset(m_blockFrames, 0, sizeof(m_blockFrames));
    const bool six = channels == kSixChannels;
    if (m_frontEndOn != 0 && channels >= 2) {
        if (m_frontEndResetPending.exchange(0) == 1) {
            RestartFrontEnd();
        }
        for (ULONG half = 0; half < 2; ++half) {
            float* frames = block + half * kHalfFrames * channels;
            if (six) {
                SixChannelHalf(frames, half);
            } else {
                StereoHalf(frames, half);
            }
        }
    }
    for (ULONG i = 0; i < kBlockFrames; ++i) {
        const float* s = m_blockFrames + kSixChannels * i;
        float* e = m_engineInput + VirtualizerEngine::kChannels * i;
        e[0] = s[0] + s[5];
        e[1] = s[1];
        e[2] = s[2] + s[5];
        e[3] = s[3];
        e[4] = s[4];
    }
    m_virtualizer->ProcessBlock(m_engineInput, m_engineOutput);
    // Six channels: the pair doubled, the others silent. Other counts: the pair as it is.
    const float scale = six ? 2.0f : 1.0f;
    for (ULONG i = 0; i < kBlockFrames; ++i) {
        float* f = block + channels * i;
        std::fill(f, f + channels, 0.0f);
        f[0] = scale * m_engineOutput[2 * i];
        if (channels >= 2) {
            f[1] = scale * m_engineOutput[2 * i + 1];
        }
    }
}

void HeadphoneVirtualizerEffect::SixChannelHalf(float* frames, ULONG half)
{
    for (ULONG i = 0; i < kHalfFrames; ++i) {
        float* f = frames + kSixChannels * i;
        m_frontEndBuffers[0][i] = f[kFrontLeft];
        m_frontEndBuffers[2][i] = f[kFrontRight];
        // The frame becomes front left, centre, centre, back left, back right, low frequency.
        const float centre = f[kCentre];
        const float lfe = f[kLowFrequency];
        const float backLeft = f[kBackLeft];
        const float backRight = f[kBackRight];
        f[1] = centre;
        f[2] = centre;
        f[3] = backLeft;
        f[4] = backRight;
        f[5] = lfe;
    }
    m_directDelay.Delay(reinterpret_cast<RingFrame*>(frames), kHalfFrames);
    m_frontEndParams.stepCount = SHORT(kFrontEndSteps);
    m_command = { .type = SHORT(VirtualizerControl::RunFrontEnd), .params = &m_frontEndParams };
    m_virtualizer->Control(m_command);
    for (ULONG i = 0; i < kHalfFrames; ++i) {
        SurroundFrame(half * kHalfFrames + i);
    }
    // Centre, back left, back right and low frequency, delayed as the front end delays the pair, at -3 dB
    // into slots 1, 3, 4 and 5.
    ULONG in = kHalfFrames * kSixChannels;
    ULONG out = in;
    m_directConverter->Process(frames, &in, m_blockFrames + half * kHalfFrames * kSixChannels, &out);
}

void HeadphoneVirtualizerEffect::StereoHalf(const float* frames, ULONG half)
{
    const ULONG channels = m_inputStep;
    for (ULONG i = 0; i < kHalfFrames; ++i) {
        m_frontEndBuffers[0][i] = frames[channels * i];
        m_frontEndBuffers[2][i] = frames[channels * i + 1];
    }
    m_frontEndParams.stepCount = SHORT(kFrontEndSteps);
    m_command = { .type = SHORT(VirtualizerControl::RunFrontEnd), .params = &m_frontEndParams };
    m_virtualizer->Control(m_command);
    for (ULONG i = 0; i < kHalfFrames; ++i) {
        SurroundFrame(half * kHalfFrames + i);
    }
}

// Slots 0-2 of a block frame from the front end's left, centre and right; slots 3 and 4 its surrounds,
// SurroundDelayFrames behind (silent until the delay has filled).
void HeadphoneVirtualizerEffect::SurroundFrame(ULONG frame)
{
    const ULONG i = frame % kHalfFrames;
    float* slots = m_blockFrames + kSixChannels * frame;
    slots[0] = float(m_frontEndBuffers[0][i]);
    slots[1] = float(m_frontEndBuffers[1][i]);
    slots[2] = float(m_frontEndBuffers[2][i]);
    if (m_surroundWaiting != 0 && m_surroundWrite == m_surroundDelayFrames) {
        m_surroundWaiting = 0;
        m_surroundRead = 0;
    }
    m_surroundDelay[0][m_surroundWrite] = m_frontEndBuffers[3][i];
    m_surroundDelay[1][m_surroundWrite] = m_frontEndBuffers[4][i];
    m_surroundWrite = (m_surroundWrite + 1) % kSurroundDelayLength;
    if (m_surroundWaiting != 0) {
        slots[3] = slots[4] = 0.0f;
    } else {
        slots[3] = float(m_surroundDelay[0][m_surroundRead]);
        slots[4] = float(m_surroundDelay[1][m_surroundRead]);
        m_surroundRead = (m_surroundRead + 1) % kSurroundDelayLength;
    }
    slots[5] = float(m_frontEndBuffers[5][i]);
}
