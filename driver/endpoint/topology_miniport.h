#pragma once
// Serves one endpoint's topology filter to the port-class topology port. Right after the subdevice is
// registered the installer calls BuildTopology through the private interface: every topology node
// channel goes to its saved value (or its default, which is then saved) and towards the codec. Saved
// values live under the driver key, "<kind prefix>Node%03d" / "Chan%03d", REG_DWORD, the node value as a
// signed number.
//
// PASSIVE_LEVEL throughout. BuildTopology waits 20 ms (virtual time) before each channel.
#include "adapter/codec_event.h"
#include "portcls/portcls.h"

namespace qhda {

class AudioAdapter;
class CodecWidget;
enum class BridgeStage : ULONG;
struct AudioEndpoint;
struct EndpointNode;

// The miniport's interface table: the topology miniport's operations followed by the private one.
class IMiniportTopologyPrivate : public IMiniportTopology {
public:
    virtual NTSTATUS BuildTopology() = 0;
};

class TopologyMiniport final : public IMiniportTopologyPrivate, public CUnknown {
public:
    explicit TopologyMiniport(PUNKNOWN outer);

    DECLARE_STD_UNKNOWN()

    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override;
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTTOPOLOGY port) override;
    NTSTATUS BuildTopology() override;

    // KSPROPSETID_Audio requests on the topology nodes, by property id.
    NTSTATUS HandleProperty(PPCPROPERTY_REQUEST request);
    NTSTATUS HandleVolume(PPCPROPERTY_REQUEST request);
    NTSTATUS HandleMute(PPCPROPERTY_REQUEST request);
    NTSTATUS HandleMuxSource(PPCPROPERTY_REQUEST request);
    NTSTATUS HandleAgc(PPCPROPERTY_REQUEST request);
    NTSTATUS HandleLoudness(PPCPROPERTY_REQUEST request);
    NTSTATUS HandleLoudnessBoost(PPCPROPERTY_REQUEST request);
    NTSTATUS HandleLoudnessJack(PPCPROPERTY_REQUEST request);
    NTSTATUS GetCpuResources(PPCPROPERTY_REQUEST request);
    NTSTATUS DescribeVolume(PPCPROPERTY_REQUEST request);
    NTSTATUS DescribeMute(PPCPROPERTY_REQUEST request);

    void SaveNodeValue(ULONG row, ULONG channel, LONG value);
    NTSTATUS LoadVolumePercentages();
    NTSTATUS ApplyLoudnessBoost();

    AudioEndpoint* Endpoint() const { return m_endpoint; }
    AudioAdapter* Adapter() const { return m_adapter; }
    LONG ModelKind() const { return m_modelKind; }

private:
    friend NTSTATUS CreateTopologyMiniport(PUNKNOWN*, const PCFILTER_DESCRIPTOR*, AudioEndpoint*);

    bool ReadNodeValue(ULONG row, ULONG channel, LONG* value);
    NTSTATUS ApplyVolume(ULONG row, EndpointNode& node, ULONG channel, const LONG* saved, LONG* value);
    NTSTATUS ApplyMute(ULONG row, EndpointNode& node, ULONG channel, const LONG* saved, LONG* value);
    NTSTATUS ApplyMux(EndpointNode& node, const LONG* saved, LONG* value);
    NTSTATUS ApplyAgc(ULONG row, const LONG* saved, LONG* value);
    NTSTATUS ApplyLoudness(ULONG row, EndpointNode& node, ULONG channel, const LONG* saved, LONG* value);
    CodecWidget* WidgetOfNode(ULONG node, CodecWidget* fallback) const;

    // Shared by the restore above and the SET handlers.
    ULONG NodeRole(ULONG row) const;
    // The widget and amplifier index a node event names: an input converter's input amplifier stands for
    // the active converter at the model's capture route, a mixer's input amplifier at its render route.
    CodecWidget* EventTarget(ULONG row, CodecWidget* widget, ULONG direction, ULONG* index) const;
    // The gain field for a scaled level: the beep volume's boost step, else the amplifier's own step.
    ULONG GainStep(ULONG role, ULONG caps, LONG scaled, LONG* reached) const;
    CodecEvent NodeEvent(ULONG row, ULONG role, const CodecWidget& target, LONG level, ULONG direction,
                         ULONG channel, ULONG side, ULONG index, ULONG step, ULONG mute) const;
    // A mute's paired volume for `channel`, scaled by its widget's capabilities, and its step; without a
    // widget the stored value as it is when `rawWithoutWidget`, else nothing.
    bool PartnerVolumeLevel(ULONG row, const EndpointNode& node, ULONG channel, bool rawWithoutWidget,
                            LONG* level, ULONG* step) const;

    // The volume and mute SET paths.
    CodecWidget* VolumeWidget(const EndpointNode& node, ULONG role, ULONG channel, ULONG* side, ULONG* index) const;
    NTSTATUS SetVolumeChannel(ULONG row, EndpointNode& node, ULONG channel, LONG value);
    NTSTATUS SetMuteChannel(ULONG row, EndpointNode& node, ULONG channel, LONG value);
    // A whole-node value on every channel of a capture microphone volume.
    NTSTATUS ApplyNodeVolume(EndpointNode& node, ULONG row, LONG value);

    // The loudness nodes, shared by the restore and the handlers. Switch B: the endpoint's switch and
    // the jack selection it stands for (STATUS_NOT_IMPLEMENTED without a function group).
    NTSTATUS SetLoudnessJack(LONG on);
    // One amplifier of a loudness write: firstSide, then the other side; one request for both when
    // firstSide names both. The last request's status.
    NTSTATUS WriteLoudnessGain(ULONG node, ULONG direction, ULONG index, ULONG gain, ULONG firstSide) const;

    // Kinds 3 to 5 monitor the line-in and microphone inputs in software (the stream engine's input
    // monitor path); their volumes and mutes also drive its gain stages and switches.
    bool HasInputMonitor() const { return m_modelKind >= 3 && m_modelKind <= 5; }
    // The monitor gain stage a volume role of this endpoint feeds; false for a role that feeds none.
    bool BridgeStageOf(ULONG role, BridgeStage* stage) const;
    // The restore's write of a volume level into the adapter's gain words.
    void StoreBridgeGain(ULONG role, ULONG channel, LONG level) const;
    // A volume SET's stepped level, handed to the engine's gain stage (which keeps the gain words).
    void SendBridgeGain(ULONG role, ULONG channel, LONG level) const;
    // The restore's write of a line-in or microphone mute into the adapter's mute switches.
    void StoreMonitorMute(ULONG role, LONG mute) const;
    // A line-in or microphone mute SET of a render endpoint: the monitor switches follow and the engine's
    // monitor is woken. True when the role is one of them, which then sends no codec event.
    bool SetMonitorMute(ULONG role, ULONG channel, LONG mute) const;

    PCFILTER_DESCRIPTOR m_filter {};
    AudioEndpoint* m_endpoint = nullptr;
    AudioAdapter* m_adapter = nullptr;
    LONG m_modelKind = 0;
};

// One reference on success; the descriptor is copied when given.
NTSTATUS CreateTopologyMiniport(PUNKNOWN* miniport, const PCFILTER_DESCRIPTOR* descriptor, AudioEndpoint* endpoint);

}  // namespace qhda
