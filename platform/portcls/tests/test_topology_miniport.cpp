#include "test_topology_miniport.h"

#include <cstring>

namespace sim::test {

struct TopologyTables {
    static constexpr KSDATARANGE kBridgeRange = { { { .FormatSize = sizeof(KSDATARANGE),
                                                      .MajorFormat = KSDATAFORMAT_TYPE_AUDIO,
                                                      .SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG,
                                                      .Specifier = KSDATAFORMAT_SPECIFIER_NONE } } };
    static inline const PKSDATARANGE kBridgeRanges[] = { const_cast<PKSDATARANGE>(&kBridgeRange) };
    static inline const PCPIN_DESCRIPTOR kPins[] = {
        { .KsPinDescriptor = { .DataRangesCount = 1, .DataRanges = kBridgeRanges, .DataFlow = KSPIN_DATAFLOW_IN,
                               .Communication = KSPIN_COMMUNICATION_NONE, .Category = &KSCATEGORY_AUDIO } },
        { .KsPinDescriptor = { .DataRangesCount = 1, .DataRanges = kBridgeRanges, .DataFlow = KSPIN_DATAFLOW_OUT,
                               .Communication = KSPIN_COMMUNICATION_NONE, .Category = &KSCATEGORY_AUDIO } },
    };
    static inline const PCPROPERTY_ITEM kVolumeItems[] = {
        { &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
          KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, &TestTopologyMiniport::HandleVolume },
    };
    static inline const PCPROPERTY_ITEM kMuteItems[] = {
        { &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
          &TestTopologyMiniport::HandleMute },
    };
    static inline const PCAUTOMATION_TABLE kVolumeTable = { .PropertyItemSize = sizeof(PCPROPERTY_ITEM),
                                                            .PropertyCount = 1, .Properties = kVolumeItems };
    static inline const PCAUTOMATION_TABLE kMuteTable = { .PropertyItemSize = sizeof(PCPROPERTY_ITEM),
                                                          .PropertyCount = 1, .Properties = kMuteItems };
    static inline const PCNODE_DESCRIPTOR kNodes[] = {
        { .AutomationTable = &kVolumeTable, .Type = &KSNODETYPE_VOLUME, .Name = &KSAUDFNAME_MASTER_VOLUME },
        { .AutomationTable = &kMuteTable, .Type = &KSNODETYPE_MUTE, .Name = &KSAUDFNAME_MASTER_MUTE },
    };
    static inline const PCCONNECTION_DESCRIPTOR kConnections[] = {
        { PCFILTER_NODE, 0, kTestVolumeNode, 1 },
        { kTestVolumeNode, 0, kTestMuteNode, 1 },
        { kTestMuteNode, 0, PCFILTER_NODE, 1 },
    };
};
static_assert(std::size(TopologyTables::kNodes) == kTestTopologyNodeCount);

TestTopologyMiniport::TestTopologyMiniport(PUNKNOWN outer) : CUnknown(outer)
{
    m_filter = { .PinSize = sizeof(PCPIN_DESCRIPTOR), .PinCount = ULONG(std::size(TopologyTables::kPins)),
                 .Pins = TopologyTables::kPins, .NodeSize = sizeof(PCNODE_DESCRIPTOR),
                 .NodeCount = ULONG(std::size(TopologyTables::kNodes)), .Nodes = TopologyTables::kNodes,
                 .ConnectionCount = ULONG(std::size(TopologyTables::kConnections)),
                 .Connections = TopologyTables::kConnections };
}

NTSTATUS TestTopologyMiniport::Create(PUNKNOWN* miniport)
{
    auto* object = new (NonPagedPool, PoolTag("TsTp")) TestTopologyMiniport(nullptr);
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->AddRef();
    *miniport = static_cast<IMiniportTopology*>(object);
    return STATUS_SUCCESS;
}

NTSTATUS TestTopologyMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object != nullptr && (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportTopology))) {
        *object = static_cast<IMiniportTopology*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS TestTopologyMiniport::GetDescription(PPCFILTER_DESCRIPTOR* Description)
{
    *Description = &m_filter;
    return STATUS_SUCCESS;
}

NTSTATUS TestTopologyMiniport::Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY Port)
{
    if (Port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    m_initialized = true;   // the port is not kept: nothing here needs it later
    return STATUS_SUCCESS;
}

TestTopologyMiniport* TestTopologyMiniport::From(PPCPROPERTY_REQUEST request)
{
    return static_cast<TestTopologyMiniport*>(static_cast<PMINIPORTTOPOLOGY>(request->MajorTarget));
}

NTSTATUS TestTopologyMiniport::Record(PPCPROPERTY_REQUEST request, LONG* channel)
{
    TopologyRequestRecord record { .node = request->Node, .id = request->PropertyItem->Id, .verb = request->Verb,
                                   .instanceSize = request->InstanceSize, .valueSize = request->ValueSize,
                                   .majorTargetIsMiniport = request->MajorTarget == static_cast<PMINIPORTTOPOLOGY>(this) };
    if (request->InstanceSize >= sizeof(LONG)) {
        std::memcpy(&record.channel, request->Instance, sizeof(LONG));
    }
    m_requests.push_back(record);
    *channel = record.channel;
    if (request->InstanceSize < sizeof(LONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (record.channel < 0 || ULONG(record.channel) >= kChannels) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

NTSTATUS TestTopologyMiniport::HandleVolume(PPCPROPERTY_REQUEST request)
{
    TestTopologyMiniport* self = From(request);
    LONG channel = 0;
    if (request->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        self->Record(request, &channel);
        constexpr ULONG kFull = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                                sizeof(KSPROPERTY_STEPPING_LONG);
        if (request->ValueSize < kFull) {
            request->ValueSize = kFull;
            return STATUS_BUFFER_OVERFLOW;
        }
        auto* bytes = static_cast<BYTE*>(request->Value);
        const KSPROPERTY_DESCRIPTION description { .AccessFlags = 0x203, .DescriptionSize = kFull,
                                                   .PropTypeSet = { { { KSPROPTYPESETID_General, VT_I4, 0 } } },
                                                   .MembersListCount = 1 };
        const KSPROPERTY_MEMBERSHEADER header { KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1,
                                                KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL };
        KSPROPERTY_STEPPING_LONG stepping { .SteppingDelta = kStep, .Reserved = 0, .Bounds = {} };
        stepping.Bounds.SignedMinimum = kMinimum;
        stepping.Bounds.SignedMaximum = 0;
        std::memcpy(bytes, &description, sizeof description);
        std::memcpy(bytes + sizeof description, &header, sizeof header);
        std::memcpy(bytes + sizeof description + sizeof header, &stepping, sizeof stepping);
        request->ValueSize = kFull;
        return STATUS_SUCCESS;
    }
    NTSTATUS status = self->Record(request, &channel);
    if (!NT_SUCCESS(status)) {
        request->ValueSize = 0;
        return status;
    }
    if (request->ValueSize < sizeof(LONG)) {
        request->ValueSize = sizeof(LONG);
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (request->Verb == KSPROPERTY_TYPE_GET) {
        std::memcpy(request->Value, &self->m_volume[channel], sizeof(LONG));
    } else {
        LONG value;
        std::memcpy(&value, request->Value, sizeof value);
        self->m_volume[channel] = value < kMinimum ? kMinimum : value > 0 ? 0 : value;
    }
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

NTSTATUS TestTopologyMiniport::HandleMute(PPCPROPERTY_REQUEST request)
{
    TestTopologyMiniport* self = From(request);
    LONG channel = 0;
    NTSTATUS status = self->Record(request, &channel);
    if (!NT_SUCCESS(status)) {
        request->ValueSize = 0;
        return status;
    }
    if (request->ValueSize < sizeof(LONG)) {
        request->ValueSize = sizeof(LONG);
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (request->Verb == KSPROPERTY_TYPE_GET) {
        std::memcpy(request->Value, &self->m_mute[channel], sizeof(LONG));
    } else {
        std::memcpy(&self->m_mute[channel], request->Value, sizeof(LONG));
    }
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

}  // namespace sim::test
