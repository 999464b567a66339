// The topology nodes' side of the input monitor path of kinds 3 to 5: the line-in and microphone
// volumes feed its gain stages, their mutes its switches. The words live in the adapter; the monitor
// path's thread and timer DPC read them, so each is written whole and nothing here takes a lock.
#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "codec/jack_record.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/endpoint_settings.h"
#include "endpoint/topology_miniport.h"
#include "endpoint/topology_node_rules.h"
#include "engine/stream_engine.h"
#include "models/codec_model.h"

namespace qhda {

bool TopologyMiniport::BridgeStageOf(ULONG role, BridgeStage* stage) const
{
    if (!HasInputMonitor()) {
        return false;
    }
    if (m_endpoint->IsRenderKind()) {
        if (role == kRoleLineInVolume || role == kRoleMicVolume) {
            *stage = role == kRoleLineInVolume ? BridgeStage::A : BridgeStage::B;
            return true;
        }
        return false;
    }
    *stage = BridgeStage::C;
    return role == kCaptureRoleMicVolume;
}

void TopologyMiniport::StoreBridgeGain(ULONG role, ULONG channel, LONG level) const
{
    BridgeStage stage {};
    if (BridgeStageOf(role, &stage)) {
        m_adapter->SetBridgeGain(stage, channel, level);
    }
}

void TopologyMiniport::SendBridgeGain(ULONG role, ULONG channel, LONG level) const
{
    BridgeStage stage {};
    StreamEngine* engine = m_adapter->ReadyEngine();
    if (engine == nullptr || !BridgeStageOf(role, &stage)) {
        return;
    }
    switch (stage) {
    case BridgeStage::A:
        (void)engine->SetBridgeGainA(channel, level);
        break;
    case BridgeStage::B:
        (void)engine->SetBridgeGainB(channel, level);
        break;
    default:
        (void)engine->SetBridgeGainC(channel, level);
        break;
    }
}

void TopologyMiniport::StoreMonitorMute(ULONG role, LONG mute) const
{
    if (HasInputMonitor() && (role == kRoleMicMute || role == kRoleLineInMute)) {
        m_adapter->SetBridgeSwitch(role == kRoleMicMute ? BridgeSwitch::MicMute : BridgeSwitch::LineInMute, ULONG(mute));
    }
}

bool TopologyMiniport::SetMonitorMute(ULONG role, ULONG channel, LONG mute) const
{
    if (!HasInputMonitor() || !m_endpoint->IsRenderKind() || (role != kRoleLineInMute && role != kRoleMicMute)) {
        return false;
    }
    // The mixer sets both channels of a stereo mute in turn; the second one moves the monitor.
    if (channel == 0) {
        return true;
    }
    CodecFunctionGroup* group = m_adapter->FunctionGroup();
    if (role == kRoleLineInMute) {
        m_adapter->SetBridgeSwitch(BridgeSwitch::LineInMonitor, mute == 0 ? 1 : 0);
    } else {
        // A microphone on port C is monitored through the line-in input as well.
        const bool micOnPortC = group != nullptr && group->CountJacks(kJackMicIn, kPortCPin) != 0;
        m_adapter->SetBridgeSwitch(BridgeSwitch::MicMute, ULONG(mute));
        ULONG micMonitor = 0;
        if (mute == 0) {
            SettingsSnapshot settings {};
            micMonitor = 1;
            if (ReadEndpointSettings(m_adapter, &settings) && (settings.Flags5 & kFlags5MicMonitorByJack) != 0) {
                const ULONG pin = group != nullptr ? group->FindMicInPin() : 0;
                CodecModel* model = m_adapter->Model();
                micMonitor = pin != 0 && model != nullptr && model->IsPinJackEnabled(pin) ? 1 : 0;
            }
        }
        if (micOnPortC) {
            m_adapter->SetBridgeSwitch(BridgeSwitch::LineInMonitor, mute == 0 ? 1 : 0);
        }
        m_adapter->SetBridgeSwitch(BridgeSwitch::MicMonitor, micMonitor);
    }
    if (StreamEngine* engine = m_adapter->ReadyEngine()) {
        (void)engine->WakeBridge();
    }
    return true;
}

}  // namespace qhda
