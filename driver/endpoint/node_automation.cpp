#include "endpoint/node_automation.h"

#include <iterator>

#include "portcls/ks_guids.h"

namespace qhda {
namespace {

constexpr ULONG kGet = PCPROPERTY_ITEM_FLAG_GET;
constexpr ULONG kGetSet = PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET;
constexpr ULONG kGetSetBasic = kGetSet | PCPROPERTY_ITEM_FLAG_BASICSUPPORT;

constexpr PCPROPERTY_ITEM Audio(ULONG id, ULONG flags, PCPFNPROPERTY_HANDLER handler)
{
    return { .Set = &KSPROPSETID_Audio, .Id = id, .Flags = flags, .Handler = handler };
}

template <size_t N>
constexpr PCAUTOMATION_TABLE Table(const PCPROPERTY_ITEM (&items)[N])
{
    return { .PropertyItemSize = sizeof(PCPROPERTY_ITEM), .PropertyCount = ULONG(N), .Properties = items,
             .MethodItemSize = sizeof(PCMETHOD_ITEM), .MethodCount = 0, .Methods = nullptr,
             .EventItemSize = sizeof(PCEVENT_ITEM), .EventCount = 0, .Events = nullptr, .Reserved = 0 };
}

// Wave nodes.
constexpr PCPFNPROPERTY_HANDLER kWave = WaveNodePropertyHandler;

constexpr PCPROPERTY_ITEM kDacItems[] = {
    Audio(KSPROPERTY_AUDIO_CHANNEL_CONFIG, kGetSet, kWave),
    Audio(KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, kGetSet, kWave),
    Audio(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, kWave),
};
constexpr PCPROPERTY_ITEM kWaveCpuItems[] = {
    Audio(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, kWave),
};
constexpr PCPROPERTY_ITEM kWaveVolumeItems[] = {
    Audio(KSPROPERTY_AUDIO_VOLUMELEVEL, kGetSetBasic, kWave),
    Audio(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, kWave),
};
constexpr PCPROPERTY_ITEM kSrcItems[] = {
    Audio(KSPROPERTY_AUDIO_SAMPLING_RATE, kGetSetBasic, kWave),
    Audio(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, kWave),
};

constexpr PCPROPERTY_ITEM Buffer3d(ULONG id)
{
    return { .Set = &KSPROPSETID_DirectSound3DBuffer, .Id = id, .Flags = kGetSetBasic, .Handler = kWave };
}
constexpr PCPROPERTY_ITEM Listener3d(ULONG id)
{
    return { .Set = &KSPROPSETID_DirectSound3DListener, .Id = id, .Flags = kGetSetBasic, .Handler = kWave };
}

constexpr PCPROPERTY_ITEM k3dItems[] = {
    Buffer3d(0), Buffer3d(1), Buffer3d(2), Buffer3d(3), Buffer3d(4), Buffer3d(5), Buffer3d(6), Buffer3d(7), Buffer3d(8),
    Listener3d(0), Listener3d(8), Listener3d(1), Listener3d(2), Listener3d(3), Listener3d(4), Listener3d(5),
    Listener3d(6), Listener3d(7),
    Audio(KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, kGetSetBasic, kWave),
    Audio(KSPROPERTY_AUDIO_CHANNEL_CONFIG, kGetSetBasic, kWave),
    Audio(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, kWave),
};

constexpr PCAUTOMATION_TABLE kDacTable = Table(kDacItems);
constexpr PCAUTOMATION_TABLE kWaveCpuTable = Table(kWaveCpuItems);
constexpr PCAUTOMATION_TABLE kWaveVolumeTable = Table(kWaveVolumeItems);
constexpr PCAUTOMATION_TABLE kSrcTable = Table(kSrcItems);
constexpr PCAUTOMATION_TABLE k3dTable = Table(k3dItems);

constexpr WaveNodeType kWaveNodeTypes[] = {
    { .type = &KSNODETYPE_DAC, .name = WaveNodeName::RenderOrCaptureDac, .automation = &kDacTable },
    { .type = &KSNODETYPE_ADC, .name = WaveNodeName::Adc, .automation = &kWaveCpuTable },
    { .type = &KSNODETYPE_SPDIF_INTERFACE, .name = WaveNodeName::Type, .automation = nullptr },
    { .type = &KSNODETYPE_SUM, .name = WaveNodeName::Type, .automation = &kWaveCpuTable },
    { .type = &KSNODETYPE_VOLUME, .name = WaveNodeName::Type, .automation = &kWaveVolumeTable },
    { .type = &KSNODETYPE_SUPERMIX, .name = WaveNodeName::Type, .automation = &kWaveCpuTable },
    { .type = &KSNODETYPE_SRC, .name = WaveNodeName::Type, .automation = &kSrcTable },
    { .type = &KSNODETYPE_3D_EFFECTS, .name = WaveNodeName::Type, .automation = &k3dTable },
};

// Topology nodes.
constexpr PCPFNPROPERTY_HANDLER kTopo = TopologyNodePropertyHandler;

constexpr PCPROPERTY_ITEM kVolumeItems[] = {
    Audio(KSPROPERTY_AUDIO_VOLUMELEVEL, kGetSetBasic, kTopo),
    Audio(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, kTopo),
};
constexpr PCPROPERTY_ITEM kMuteItems[] = {
    Audio(KSPROPERTY_AUDIO_MUTE, kGetSetBasic, kTopo),
    Audio(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, kTopo),
};
constexpr PCPROPERTY_ITEM kMuxItems[] = {
    Audio(KSPROPERTY_AUDIO_MUX_SOURCE, kGetSet, kTopo),
    Audio(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, kTopo),
};
constexpr PCPROPERTY_ITEM kAgcItems[] = {
    Audio(KSPROPERTY_AUDIO_AGC, kGetSet, kTopo),
    Audio(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, kTopo),
};
constexpr PCPROPERTY_ITEM kLoudnessItems[] = {
    Audio(KSPROPERTY_AUDIO_LOUDNESS, kGetSet, kTopo),
    Audio(KSPROPERTY_AUDIO_CPU_RESOURCES, kGet, kTopo),
};

constexpr PCAUTOMATION_TABLE kVolumeTable = Table(kVolumeItems);
constexpr PCAUTOMATION_TABLE kMuteTable = Table(kMuteItems);
constexpr PCAUTOMATION_TABLE kMuxTable = Table(kMuxItems);
constexpr PCAUTOMATION_TABLE kAgcTable = Table(kAgcItems);
constexpr PCAUTOMATION_TABLE kLoudnessTable = Table(kLoudnessItems);

constexpr TopologyNodeType kTopologyNodeTypes[] = {
    { .type = &KSNODETYPE_VOLUME, .automation = &kVolumeTable },
    { .type = &KSNODETYPE_MUTE, .automation = &kMuteTable },
    { .type = &KSNODETYPE_MUX, .automation = &kMuxTable },
    { .type = &KSNODETYPE_SUM, .automation = nullptr },
    { .type = &KSNODETYPE_AGC, .automation = &kAgcTable },
    { .type = &KSNODETYPE_LOUDNESS, .automation = &kLoudnessTable },
};

template <class Row, size_t N>
const Row* FindType(const Row (&rows)[N], const GUID& type)
{
    for (const Row& row : rows) {
        if (*row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

const WaveNodeType* FindWaveNodeType(const GUID& type) { return FindType(kWaveNodeTypes, type); }
const TopologyNodeType* FindTopologyNodeType(const GUID& type) { return FindType(kTopologyNodeTypes, type); }

}  // namespace qhda
