#pragma once
// What a codec file says about one codec: its identity, its audio function group and one entry per
// widget node. This is the static description; the mutable state lives in sim::Codec.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "hdaudio/codec_verbs.h"

namespace sim {

// A bank of vendor registers behind one set verb and its get verb on one node. With an index
// field, the payload's bits above indexShift select the register and the bits below carry the
// value; without one (indexShift 0) the bank is a single register. A get answers the register's
// value in the low bits of the response.
struct VendorRegisterBank {
    USHORT setVerb = 0;
    USHORT getVerb = 0;
    UCHAR indexShift = 0;                    // 0: one register; 8: index in the high byte; 12: in 15:12
    std::map<USHORT, USHORT> initialValues;  // register index (0 for a single register) -> value
    bool keepOnReset = false;                // a function reset leaves the bank alone; only a power loss clears it
};

// A verb the codec answers with a fixed response, matched on the whole 20-bit verb and payload.
struct FixedAnswer {
    ULONG verbAndPayload = 0;
    ULONG response = 0;
};

struct NodeDescription {
    UCHAR node = 0;
    hda::WidgetType type = hda::WidgetType::VendorDefined;
    std::array<std::optional<ULONG>, hda::kParamCount> parameters;   // 0x09..0x13 as given or derived
    std::vector<USHORT> connections;                                 // entries as the list holds them
    bool longForm = false;
    ULONG configDefault = 0;
    bool present = false;                                            // a plug is in at power-on
    ULONG impedance = 0;
    std::vector<VendorRegisterBank> registerBanks;
    std::vector<FixedAnswer> answers;
    int line = 0;                                                    // where the file declared it

    ULONG Parameter(UCHAR id) const { return id < parameters.size() && parameters[id] ? *parameters[id] : 0; }
    ULONG Caps() const { return Parameter(hda::kParamWidgetCaps); }
};

struct FunctionGroupDescription {
    UCHAR node = 1;
    std::array<std::optional<ULONG>, hda::kParamCount> parameters;   // 0x05, 0x08, 0x0A..0x13
    ULONG configDefault = 0;
    ULONG subsystemId = 0;
    UCHAR gpioInputs = 0;      // levels of the GPIO input lines at power-on, one bit per line
    std::vector<VendorRegisterBank> registerBanks;
    std::vector<FixedAnswer> answers;

    ULONG Parameter(UCHAR id) const { return id < parameters.size() && parameters[id] ? *parameters[id] : 0; }
};

struct CodecDescription {
    std::string name;          // a label for listings
    std::string source;        // the file it came from, for messages
    USHORT vendorId = 0;
    USHORT deviceId = 0;
    ULONG revisionId = 0;
    UCHAR address = 0;         // the SDATA_IN line the codec answers on
    FunctionGroupDescription functionGroup;
    std::vector<NodeDescription> widgets;   // consecutive node ids, in node order

    UCHAR FirstWidgetNode() const { return widgets.empty() ? 0 : widgets.front().node; }
    const NodeDescription* Widget(UCHAR node) const
    {
        const UCHAR first = FirstWidgetNode();
        return node >= first && size_t(node - first) < widgets.size() ? &widgets[node - first] : nullptr;
    }
};

}  // namespace sim
