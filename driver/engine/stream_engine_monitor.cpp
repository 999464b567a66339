// The input monitor path of kinds 3 to 5: the gain stages that the topology's line-in and microphone
// volumes set (through the adapter's gain words, which the stages start from), and the state requests
// that their mutes and the jack code make. The path exists when Init enabled it; every operation is
// accepted without effect otherwise.
#include <cstring>

#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "codec/jack_record.h"
#include "effects/dsp/src_module.h"
#include "effects/dsp/volume_adjust.h"
#include "engine/dma_channel.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_pass_shared.h"

namespace qhda {
namespace {

constexpr ULONG kPortBPin = 23;
constexpr ULONG kPortCPin = 24;
constexpr BridgeStage kStages[] = { BridgeStage::A, BridgeStage::B, BridgeStage::C };
static_assert(std::size(kStages) == 3);

bool JackOnPin(const AudioAdapter* adapter, ULONG deviceKind, ULONG pin)
{
    const CodecFunctionGroup* group = adapter != nullptr ? adapter->FunctionGroup() : nullptr;
    return group != nullptr && group->CountJacks(deviceKind, pin) != 0;
}

LONG ModelKindOf(const AudioAdapter* adapter)
{
    const CodecFunctionGroup* group = adapter != nullptr ? adapter->FunctionGroup() : nullptr;
    return group != nullptr ? group->ModelKind() : -1;
}

void SetGain(VolumeAdjust* stage, ULONG channel, LONG gain)
{
    const VolumeAdjust::GainPair pair { .slot = channel, .gain = gain };
    (void)stage->SetParam(VolumeAdjust::GainPairs, &pair, ULONG(sizeof pair));
}

// A float buffer of `floats` samples, 16-byte aligned inside a block with 16 bytes to spare.
float* AllocateFloats(ULONG floats, PVOID* block)
{
    *block = AllocateEngineMemory(SIZE_T(floats) * sizeof(float) + 16);
    return *block != nullptr ? reinterpret_cast<float*>((ULONG_PTR(*block) + 15) & ~ULONG_PTR(15)) : nullptr;
}

SrcModule* CreateSrcModule(PVOID* block)
{
    const ULONG size = SrcModule::GetStateSize();
    *block = AllocateEngineMemory(size);
    if (*block == nullptr) {
        return nullptr;
    }
    SrcModule* module = AttachDspState<SrcModule>(*block, size);
    module->Init();
    return module;
}

// in -> out at unity gain on every channel, adding into the output.
void ProgramSrc(SrcModule* module, const HDAUDIO_STREAM_FORMAT& in, const HDAUDIO_STREAM_FORMAT& out)
{
    const SrcFormat format { .inputRate = in.SampleRate, .inputChannels = in.NumberOfChannels,
                             .inputStride = in.NumberOfChannels, .outputRate = out.SampleRate,
                             .outputChannels = out.NumberOfChannels, .outputStride = out.NumberOfChannels };
    (void)module->SetFormat(format);
    for (ULONG channel = 0; channel < 8; ++channel) {
        module->SetGain(channel, 1.0f);
    }
    module->SetAdd(true);
}

}  // namespace

// The path's set-up, last in Init: buffers, the two input DMA channels over the capture format, the
// input mixer, the gain stages, the enable words, the sample ring and the output converter. A failure
// leaves what was made for ReleaseMonitorPath; every later step tests its pointers.
NTSTATUS StreamEngine::InitGainStages()
{
    PAGED_CODE();
    if (m_monitorEnabled == 0 || m_adapter == nullptr) {
        return STATUS_SUCCESS;
    }
    m_monitorBufferFloats = m_capture.ringBytes / sizeof(float);
    m_monitorMixFloats = m_analog.ringBytes / sizeof(float);
    for (ULONG input = 0; input < 2; ++input) {
        m_monitorInput[input] = AllocateFloats(m_monitorBufferFloats, &m_monitorInputBlock[input]);
        if (m_monitorInput[input] == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    m_monitorMix = AllocateFloats(m_monitorMixFloats, &m_monitorMixBlock);
    if (m_monitorMix == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Input B first, then input A: each records on its own converter.
    for (ULONG input : { 1u, 0u }) {
        m_monitorFormat[input] = m_capture.format;
        m_monitorFormat[input].Callback = nullptr;
        m_monitorFormat[input].CallbackContext = nullptr;
        const NTSTATUS status = CreateChannel(&m_monitorChannel[input], &m_monitorFormat[input], &m_monitorBuffer[input]);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    m_monitorMixer = CreateSrcModule(&m_monitorMixerBlock);
    if (m_monitorMixer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ProgramSrc(m_monitorMixer, m_capture.format.Stream, m_capture.format.Stream);

    const ULONG size = VolumeAdjust::GetStateSize();
    for (ULONG i = 0; i < kGainStageCount; ++i) {
        m_gainStageBlocks[i] = AllocateEngineMemory(size);
        if (m_gainStageBlocks[i] == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        m_gainStages[i] = AttachDspState<VolumeAdjust>(m_gainStageBlocks[i], size);
        m_gainStages[i]->Init();
        m_gainStages[i]->Reset();
        for (ULONG channel : { 0u, 1u }) {
            SetGain(m_gainStages[i], channel, m_adapter->BridgeGain(kStages[i], channel));
        }
    }
    const bool kind3 = ModelKindOf(m_adapter) == 3;
    const bool micOnPortC = JackOnPin(m_adapter, kJackMicIn, kPortCPin);
    if (kind3 && micOnPortC) {
        // Input A carries the port-C microphone: it plays at the microphone's gain.
        for (ULONG channel : { 0u, 1u }) {
            SetGain(m_gainStages[0], channel, m_adapter->BridgeGain(BridgeStage::B, channel));
        }
    }

    WriteShared(m_monitorInputActive[0], LONG(0));
    WriteShared(m_monitorInputActive[1], LONG(0));
    WriteShared(m_monitorActive, LONG(0));
    const ULONG lineInMute = m_adapter->BridgeSwitchState(BridgeSwitch::LineInMute);
    const ULONG micMute = m_adapter->BridgeSwitchState(BridgeSwitch::MicMute);
    ULONG inputA = lineInMute == 0 ? 1 : 0;
    ULONG inputB = micMute == 0 ? 1 : 0;
    if (kind3 && micOnPortC) {
        inputA = micMute == 0 ? 1 : 0;
    }
    if (kind3 && JackOnPin(m_adapter, kJackLineIn, kPortBPin)) {
        inputB = lineInMute == 0 ? 1 : 0;
    }
    m_adapter->SetBridgeSwitch(BridgeSwitch::LineInMonitor, inputA);
    m_adapter->SetBridgeSwitch(BridgeSwitch::MicMonitor, inputB);
    if (inputA != 0 || inputB != 0) {
        RequestMonitorState();
    }

    if (SampleRing::Allocate(&m_monitorRing, m_capture.ringBytes) == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_monitorConverter = CreateSrcModule(&m_monitorConverterBlock);
    if (m_monitorConverter == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    (void)ProgramMonitorConverters();
    m_monitorInitialised = 1;
    return STATUS_SUCCESS;
}

// Both converters from the current capture and analog formats; the pull starts over and the ring empties.
NTSTATUS StreamEngine::ProgramMonitorConverters()
{
    m_monitorRead[0] = m_monitorRead[1] = 0;
    m_monitorResync = 1;
    if (m_monitorMixer != nullptr) {
        ProgramSrc(m_monitorMixer, m_capture.format.Stream, m_capture.format.Stream);
    }
    if (m_monitorConverter != nullptr) {
        ProgramSrc(m_monitorConverter, m_capture.format.Stream, m_analog.format.Stream);
    }
    m_monitorRing.Read = m_monitorRing.Write = m_monitorRing.Start;
    return STATUS_SUCCESS;
}

void StreamEngine::ReleaseMonitorPath()
{
    m_monitorInitialised = 0;
    for (DmaChannel*& channel : m_monitorChannel) {
        if (channel != nullptr) {
            channel->Destroy(kDmaChannelFree);
            channel = nullptr;
        }
    }
    for (ULONG i = 0; i < kGainStageCount; ++i) {
        m_gainStages[i] = nullptr;
        FreeEngineMemory(m_gainStageBlocks[i]);
        m_gainStageBlocks[i] = nullptr;
    }
    for (PVOID* block : { &m_monitorInputBlock[0], &m_monitorInputBlock[1], &m_monitorMixBlock, &m_monitorMixerBlock,
                          &m_monitorConverterBlock }) {
        FreeEngineMemory(*block);
        *block = nullptr;
    }
    m_monitorInput[0] = m_monitorInput[1] = m_monitorMix = nullptr;
    m_monitorMixer = m_monitorConverter = nullptr;
    SampleRing::Free(&m_monitorRing);
}

BOOLEAN StreamEngine::IsMonitorActive() const
{
    return m_monitorEnabled != 0 && ReadShared(m_monitorActive) != 0 ? TRUE : FALSE;
}

void StreamEngine::RequestMonitorState()
{
    if (InterlockedExchange(&m_monitorStateRequest, 1) == 0) {
        (void)KeSetEvent(&m_monitorThread.wake, IO_NO_INCREMENT, FALSE);
    }
}

NTSTATUS StreamEngine::WakeBridge()
{
    if (m_monitorEnabled != 0) {
        RequestMonitorState();
    }
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::SetStageGain(ULONG stage, ULONG channel, LONG gain)
{
    if (m_monitorEnabled == 0 || m_adapter == nullptr) {
        return STATUS_SUCCESS;
    }
    m_adapter->SetBridgeGain(kStages[stage], channel, gain);
    SpinLockGuard guard(&m_gainLock);
    if (m_gainStages[stage] != nullptr) {
        SetGain(m_gainStages[stage], channel, gain);
    }
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::SetBridgeGainA(ULONG channel, LONG gain) { return SetStageGain(0, channel, gain); }
NTSTATUS StreamEngine::SetBridgeGainC(ULONG channel, LONG gain) { return SetStageGain(2, channel, gain); }

NTSTATUS StreamEngine::SetBridgeGainB(ULONG channel, LONG gain)
{
    (void)SetStageGain(1, channel, gain);
    // A microphone on port C also plays through input A.
    if (m_monitorEnabled != 0 && JackOnPin(m_adapter, kJackMicIn, kPortCPin)) {
        (void)SetBridgeGainA(channel, gain);
    }
    return STATUS_SUCCESS;
}

}  // namespace qhda
