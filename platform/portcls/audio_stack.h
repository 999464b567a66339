#pragma once
// The Windows side that a program's sound reaches the driver through: it lists the subdevices that
// port-class registered, opens one as a filter (holding its port), reads its pins and data ranges,
// chooses a pin and a format by intersection, opens a pin, and answers node properties through the
// same dispatcher the port uses.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "portcls/ks_pin.h"
#include "portcls/port_base.h"
#include "portcls/property_dispatcher.h"

namespace sim {

class Context;
class PortWavePci;

// A client range for PCM: channels up to `channels`, the bit and rate bounds given.
KSDATARANGE_AUDIO PcmRange(ULONG channels, ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate);
// KSDATAFORMAT_WAVEFORMATEX for PCM (82 bytes).
std::vector<BYTE> PcmFormat(WORD channels, WORD bits, DWORD rate);

class KsFilter {
public:
    // Takes the caller's reference on the port and the open file object of the filter (closed with it).
    KsFilter(PUNKNOWN port, PortBase& base, std::u16string name, PFILE_OBJECT file);
    ~KsFilter();
    KsFilter(const KsFilter&) = delete;
    KsFilter& operator=(const KsFilter&) = delete;

    const std::u16string& Name() const { return m_name; }
    const PCFILTER_DESCRIPTOR& Descriptor() const { return *m_base.Filter(); }
    ULONG PinCount() const { return Descriptor().PinCount; }
    // The first pin that clients instantiate (a sink) with the given data flow.
    std::optional<ULONG> FindStreamingPin(KSPIN_DATAFLOW flow) const;
    bool IsWave() const { return m_wave != nullptr; }

    NTSTATUS Intersect(ULONG pin, const KSDATARANGE& range, std::vector<BYTE>* format);
    // Wave filters only (STATUS_INVALID_DEVICE_REQUEST otherwise).
    NTSTATUS OpenPin(ULONG pin, std::span<const BYTE> format, std::unique_ptr<KsPin>* out);
    NTSTATUS OpenPinWithRange(ULONG pin, const KSDATARANGE& range, std::unique_ptr<KsPin>* out);

    PropertyResult Property(const PropertyCall& call) const;
    PropertyResult NodeChannel(ULONG node, const GUID& set, ULONG id, ULONG verb, LONG channel,
                               std::span<BYTE> value) const;
    PortBase& Port() { return m_base; }

    // The mixer's side of a topology filter. The first node of the type (and name, when given).
    std::optional<ULONG> FindNode(const GUID& type, const GUID* name = nullptr) const;
    // Basic support of a KSPROPSETID_Audio node property as Windows' mixer asks it: with room for the
    // description first, then again with the DescriptionSize it reports; `answer` gets the bytes returned.
    PropertyResult NodeBasicSupport(ULONG node, ULONG id, LONG channel, std::vector<BYTE>* answer) const;
    PropertyResult GetNodeChannel(ULONG node, ULONG id, LONG channel, LONG* value) const;
    PropertyResult SetNodeChannel(ULONG node, ULONG id, LONG channel, LONG value) const;

private:
    PUNKNOWN m_port;        // referenced
    PortBase& m_base;
    PFILE_OBJECT m_file;    // the filter as the I/O manager opened it
    PortWavePci* m_wave;    // the same object, when it is a WavePci port
    std::u16string m_name;
};

class AudioStack {
public:
    explicit AudioStack(Context& context) : m_context(context) {}
    Context& Machine() const { return m_context; }

    struct FilterInfo {
        PDEVICE_OBJECT device = nullptr;
        std::u16string name;
    };
    std::vector<FilterInfo> Filters() const;   // every subdevice of every port-class device
    // Opens "<device>\<name>" through the I/O manager (a create that reaches the driver's dispatch and
    // port-class), then holds the port. STATUS_OBJECT_NAME_NOT_FOUND when no device registered the name.
    NTSTATUS OpenFilter(std::u16string_view name, std::unique_ptr<KsFilter>* filter);

private:
    Context& m_context;
};

}  // namespace sim
