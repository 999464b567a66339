#pragma once
// A small topology miniport: a bridge pin from the wave filter, a line-out bridge pin, a stereo volume
// node (VOLUMELEVEL get, set and basic support, -48..0 dB in 1.5 dB steps) and a mute node (MUTE get and
// set; basic support is left to the port). Every handler call is recorded as the handler saw it.
#include <array>
#include <vector>

#include "portcls/portcls.h"

namespace sim::test {

enum TestTopologyNode : ULONG { kTestVolumeNode = 0, kTestMuteNode = 1, kTestTopologyNodeCount };

struct TopologyRequestRecord {
    ULONG node = 0;
    ULONG id = 0;
    ULONG verb = 0;
    LONG channel = 0;
    ULONG instanceSize = 0;
    ULONG valueSize = 0;
    bool majorTargetIsMiniport = false;
};

class TestTopologyMiniport : public IMiniportTopology, public CUnknown {
public:
    explicit TestTopologyMiniport(PUNKNOWN outer);

    DECLARE_STD_UNKNOWN()

    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override
    {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) override;

    static NTSTATUS Create(PUNKNOWN* miniport);
    static constexpr ULONG kChannels = 2;
    static constexpr LONG kMinimum = -48 * 65536;
    static constexpr LONG kStep = 0x18000;   // 1.5 dB

    LONG Volume(ULONG channel) const { return m_volume[channel]; }
    LONG Mute(ULONG channel) const { return m_mute[channel]; }
    std::vector<TopologyRequestRecord> Requests() const { return m_requests; }
    bool Initialized() const { return m_initialized; }

private:
    static NTSTATUS HandleVolume(PPCPROPERTY_REQUEST request);
    static NTSTATUS HandleMute(PPCPROPERTY_REQUEST request);
    static TestTopologyMiniport* From(PPCPROPERTY_REQUEST request);
    NTSTATUS Record(PPCPROPERTY_REQUEST request, LONG* channel);

    PCFILTER_DESCRIPTOR m_filter {};
    std::array<LONG, kChannels> m_volume {};
    std::array<LONG, kChannels> m_mute {};
    std::vector<TopologyRequestRecord> m_requests;
    bool m_initialized = false;

    friend struct TopologyTables;
};

}  // namespace sim::test
