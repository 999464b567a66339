#include "portcls/audio_stack.h"

#include <algorithm>
#include <cstring>

#include "kernel/io_manager.h"
#include "portcls/data_range_intersection.h"
#include "portcls/ks_guids.h"
#include "portcls/port_wave_pci.h"
#include "portcls/portcls_machine.h"
#include "sim/context.h"

namespace sim {

KSDATARANGE_AUDIO PcmRange(ULONG channels, ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate)
{
    KSDATARANGE_AUDIO range {};
    range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    range.MaximumChannels = channels;
    range.MinimumBitsPerSample = minBits;
    range.MaximumBitsPerSample = maxBits;
    range.MinimumSampleFrequency = minRate;
    range.MaximumSampleFrequency = maxRate;
    return range;
}

std::vector<BYTE> PcmFormat(WORD channels, WORD bits, DWORD rate)
{
    KSDATAFORMAT_WAVEFORMATEX format {};
    format.DataFormat.FormatSize = kKsDataFormatWaveFormatExSize;
    format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    format.WaveFormatEx.wFormatTag = WAVE_FORMAT_PCM;
    format.WaveFormatEx.nChannels = channels;
    format.WaveFormatEx.nSamplesPerSec = rate;
    format.WaveFormatEx.wBitsPerSample = bits;
    format.WaveFormatEx.nBlockAlign = WORD(bits / 8 * channels);
    format.WaveFormatEx.nAvgBytesPerSec = rate * format.WaveFormatEx.nBlockAlign;
    format.DataFormat.SampleSize = format.WaveFormatEx.nBlockAlign;
    std::vector<BYTE> bytes(kKsDataFormatWaveFormatExSize);
    std::memcpy(bytes.data(), &format, bytes.size());
    return bytes;
}

KsFilter::KsFilter(PUNKNOWN port, PortBase& base, std::u16string name, PFILE_OBJECT file)
    : m_port(port), m_base(base), m_file(file), m_wave(dynamic_cast<PortWavePci*>(&base)), m_name(std::move(name))
{
}

KsFilter::~KsFilter()
{
    m_port->Release();
    if (m_file != nullptr) {
        RequireContext("KsFilter").Service<IoManager>().Close(m_file);
    }
}

std::optional<ULONG> KsFilter::FindStreamingPin(KSPIN_DATAFLOW flow) const
{
    for (ULONG pin = 0; pin < PinCount(); ++pin) {
        const KSPIN_DESCRIPTOR& ks = PinAt(Descriptor(), pin)->KsPinDescriptor;
        if (ks.DataFlow == flow &&
            (ks.Communication == KSPIN_COMMUNICATION_SINK || ks.Communication == KSPIN_COMMUNICATION_BOTH)) {
            return pin;
        }
    }
    return std::nullopt;
}

NTSTATUS KsFilter::Intersect(ULONG pin, const KSDATARANGE& range, std::vector<BYTE>* format)
{
    return m_wave != nullptr ? m_wave->Intersect(pin, range, format)
                             : IntersectPinRange(m_base.Miniport(), Descriptor(), pin, range, format);
}

NTSTATUS KsFilter::OpenPin(ULONG pin, std::span<const BYTE> format, std::unique_ptr<KsPin>* out)
{
    if (m_wave == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PortWavePciStream* stream = nullptr;
    NTSTATUS status = m_wave->OpenPinWithFormat(pin, format, &stream);
    if (NT_SUCCESS(status)) {
        *out = std::make_unique<KsPin>(stream);
    }
    return status;
}

NTSTATUS KsFilter::OpenPinWithRange(ULONG pin, const KSDATARANGE& range, std::unique_ptr<KsPin>* out)
{
    std::vector<BYTE> format;
    NTSTATUS status = Intersect(pin, range, &format);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return OpenPin(pin, format, out);
}

PropertyResult KsFilter::Property(const PropertyCall& call) const
{
    if (m_base.Miniport() == nullptr) {
        return { STATUS_DEVICE_REMOVED, 0 };
    }
    return PropertyDispatcher(m_base.Miniport(), Descriptor()).Dispatch(call);
}

PropertyResult KsFilter::NodeChannel(ULONG node, const GUID& set, ULONG id, ULONG verb, LONG channel,
                                     std::span<BYTE> value) const
{
    if (m_base.Miniport() == nullptr) {
        return { STATUS_DEVICE_REMOVED, 0 };
    }
    return PropertyDispatcher(m_base.Miniport(), Descriptor()).NodeChannel(node, set, id, verb, channel, value);
}

std::optional<ULONG> KsFilter::FindNode(const GUID& type, const GUID* name) const
{
    for (ULONG i = 0; i < Descriptor().NodeCount; ++i) {
        const PCNODE_DESCRIPTOR* node = NodeAt(Descriptor(), i);
        if (node == nullptr || node->Type == nullptr || *node->Type != type) {
            continue;
        }
        if (name == nullptr || (node->Name != nullptr && *node->Name == *name)) {
            return i;
        }
    }
    return std::nullopt;
}

PropertyResult KsFilter::NodeBasicSupport(ULONG node, ULONG id, LONG channel, std::vector<BYTE>* answer) const
{
    answer->assign(sizeof(KSPROPERTY_DESCRIPTION), 0);
    PropertyResult result = NodeChannel(node, KSPROPSETID_Audio, id, KSPROPERTY_TYPE_BASICSUPPORT, channel, *answer);
    ULONG needed = 0;
    if (NT_SUCCESS(result.status) && result.valueSize == sizeof(KSPROPERTY_DESCRIPTION)) {
        KSPROPERTY_DESCRIPTION description;
        std::memcpy(&description, answer->data(), sizeof description);
        needed = description.DescriptionSize;
    } else if (result.status == STATUS_BUFFER_OVERFLOW) {
        needed = result.valueSize;
    }
    if (needed > sizeof(KSPROPERTY_DESCRIPTION)) {
        answer->assign(needed, 0);
        result = NodeChannel(node, KSPROPSETID_Audio, id, KSPROPERTY_TYPE_BASICSUPPORT, channel, *answer);
    }
    answer->resize(NT_SUCCESS(result.status) ? std::min<size_t>(result.valueSize, answer->size()) : 0);
    return result;
}

PropertyResult KsFilter::GetNodeChannel(ULONG node, ULONG id, LONG channel, LONG* value) const
{
    return NodeChannel(node, KSPROPSETID_Audio, id, KSPROPERTY_TYPE_GET, channel,
                       { reinterpret_cast<BYTE*>(value), sizeof *value });
}

PropertyResult KsFilter::SetNodeChannel(ULONG node, ULONG id, LONG channel, LONG value) const
{
    return NodeChannel(node, KSPROPSETID_Audio, id, KSPROPERTY_TYPE_SET, channel,
                       { reinterpret_cast<BYTE*>(&value), sizeof value });
}

std::vector<AudioStack::FilterInfo> AudioStack::Filters() const
{
    PortClsMachine& portcls = m_context.Service<PortClsMachine>();
    std::vector<FilterInfo> filters;
    for (PDEVICE_OBJECT device : portcls.Devices()) {
        if (PortClsDevice* entry = portcls.FindDevice(device)) {
            for (const SubdeviceEntry& subdevice : entry->subdevices->Subdevices()) {
                filters.push_back({ device, subdevice.name });
            }
        }
    }
    return filters;
}

NTSTATUS AudioStack::OpenFilter(std::u16string_view name, std::unique_ptr<KsFilter>* filter)
{
    if (filter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PortClsMachine& portcls = m_context.Service<PortClsMachine>();
    IoManager& io = m_context.Service<IoManager>();
    for (PDEVICE_OBJECT device : portcls.Devices()) {
        PortClsDevice* entry = portcls.FindDevice(device);
        if (entry == nullptr || entry->subdevices->Find(name) == nullptr) {
            continue;
        }
        PFILE_OBJECT file = nullptr;
        NTSTATUS status = io.Open(io.DeviceName(device) + u"\\" + std::u16string(name), GENERIC_READ | GENERIC_WRITE,
                                  KernelMode, &file);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        PUNKNOWN port = entry->subdevices->Find(name);
        PVOID unregister = nullptr;
        if (port == nullptr || !NT_SUCCESS(port->QueryInterface(IID_IUnregisterSubdevice, &unregister))) {
            io.Close(file);
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        auto* base = static_cast<PortBase*>(static_cast<IUnregisterSubdevice*>(unregister));
        // The filter keeps this reference (on the port's identity) until it is closed.
        *filter = std::make_unique<KsFilter>(static_cast<IUnregisterSubdevice*>(unregister), *base,
                                             entry->subdevices->NameOf(port), file);
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

}  // namespace sim
