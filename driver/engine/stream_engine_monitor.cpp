// The input monitor path of kinds 3 to 5: the gain stages that the topology's line-in and microphone
// volumes set (through the adapter's gain words, which the stages start from), and the state requests
// that their mutes and the jack code make. The path exists when Init enabled it; every operation is
// accepted without effect otherwise.
#include <cstring>

#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "codec/jack_record.h"
#include "effects/dsp/volume_adjust.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine.h"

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

}  // namespace

// The path's set-up. The input buffers, the input DMA channels, the converters and the sample ring are
// still to come; the gain stages and the enable words are here.
NTSTATUS StreamEngine::InitGainStages()
{
    PAGED_CODE();
    if (m_monitorEnabled == 0 || m_adapter == nullptr) {
        return STATUS_SUCCESS;
    }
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

    m_monitorInputActive[0] = m_monitorInputActive[1] = 0;
    m_monitorActive = 0;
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
    return STATUS_SUCCESS;
}

void StreamEngine::ReleaseMonitorPath()
{
    for (ULONG i = 0; i < kGainStageCount; ++i) {
        m_gainStages[i] = nullptr;
        FreeEngineMemory(m_gainStageBlocks[i]);
        m_gainStageBlocks[i] = nullptr;
    }
}

BOOLEAN StreamEngine::IsMonitorActive() const { return m_monitorEnabled != 0 && m_monitorActive != 0 ? TRUE : FALSE; }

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
