/*
 * Mirrors one HD Audio codec node in memory: its parameters, verb-controlled settings, connection
 * list and amplifier gains, so that getters other than GetPinSense answer without a verb. Init
 * fills the mirror in a fixed order (parameters, states, connections, gains), because each stage
 * is selected or sized by what an earlier one stored. Tables choose which parameters and states
 * apply to the node's type and capability bits. Most setters merge a new field into the cached
 * value and hand it to Write with a rule, while amplifier gains go through SetAmpGain.
 * RestoreState replays the caches to the node, and Destroy releases the arrays.
 */
#include "codec/codec_widget.h"

#include <atomic>
#include <numeric>

#include "codec/codec_command.h"
#include "codec/codec_function_group.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "kernel/wdm.h"

namespace qhda {

namespace {

// The gain caches are shared by the ramp thread, the queue path (under the queue's spin lock) and direct
// writers without a common lock: each amplifier byte is loaded and stored whole.
USHORT LoadGain(const USHORT& entry)
{
    // Relaxed order is enough because only a torn value must be ruled out. Nothing else is
    // published through a gain entry.
    return std::atomic_ref<const USHORT>(entry).load(std::memory_order_relaxed);
}

// Left and right are separate stores, so a concurrent reader may see the new left gain beside the
// old right one.
void StoreGain(USHORT& entry, USHORT value)
{
    std::atomic_ref<USHORT>(entry).store(value, std::memory_order_relaxed);
}

// Audio Widget Capabilities bits.
constexpr ULONG kCapStereo = 1u << 0;
constexpr ULONG kCapInAmp = 1u << 1;
constexpr ULONG kCapOutAmp = 1u << 2;
constexpr ULONG kCapAmpOverride = 1u << 3;
constexpr ULONG kCapFormatOverride = 1u << 4;
constexpr ULONG kCapProcessing = 1u << 6;
constexpr ULONG kCapUnsol = 1u << 7;
constexpr ULONG kCapConnList = 1u << 8;
constexpr ULONG kCapDigital = 1u << 9;
constexpr ULONG kCapPowerControl = 1u << 10;
constexpr ULONG kCapLrSwap = 1u << 11;

// Pin Capabilities bits.
constexpr ULONG kPinImpedance = 1u << 0;
constexpr ULONG kPinPresence = 1u << 2;
constexpr ULONG kPinHeadphone = 1u << 3;
constexpr ULONG kPinOutput = 1u << 4;
constexpr ULONG kPinBalanced = 1u << 6;
constexpr ULONG kPinEapd = 1u << 16;

// Builds a bit mask from widget type numbers as returned by Type(), so membership is one AND.
// Types({ 0, 1 }) gives 0x03, the two converter types, and Types({ 4 }) gives 0x10, pins only.
constexpr ULONG Types(std::initializer_list<ULONG> types)
{
    ULONG mask = 0;
    for (ULONG t : types) {
        mask |= 1u << t;
    }
    return mask;
}
// Covers types 0 to 7 only. A node of type 8 to 15, such as a vendor-defined widget (15), matches
// no row in either table, so ReadParameters finds nothing for it and Init fails.
constexpr ULONG kAnyType = 0xFF;

// Which parameters a widget caches: its type must be in the mask and, when given, the capability bit
// set. With the shared bit clear the group's value is taken instead of asking the node.
struct ParameterRule {
    // Zero matches no type, which is how a row is switched off.
    ULONG types;
    ULONG capability;
    ULONG ownWhen;   // capability bit that makes the node answer for itself; 0: always the node
};
// The row number is the index into m_parameters, and row i is read as parameter 0x09 + i, so rows
// can't be reordered or dropped.
constexpr ParameterRule kParameterRules[kWidgetParameterCount] = {
    { 0, 0, 0 },                                          // 0 capabilities: given at creation
    { Types({ 0, 1 }), 0, kCapFormatOverride },           // 1 PCM sizes and rates
    { Types({ 0, 1 }), 0, kCapFormatOverride },           // 2 stream formats
    { Types({ 4 }), 0, 0 },                               // 3 pin capabilities
    { Types({ 1, 2, 3, 4 }), kCapInAmp, kCapAmpOverride },  // 4 input amplifier
    { kAnyType, kCapConnList, 0 },                        // 5 connection list length
    { kAnyType, kCapPowerControl, 0 },                    // 6 supported power states
    { kAnyType, kCapProcessing, 0 },                      // 7 processing capabilities
    { 0, 0, 0 },                                          // 8 GPIO count: never
    { Types({ 0, 2, 3, 4, 7 }), kCapOutAmp, kCapAmpOverride },  // 9 output amplifier
    { Types({ 6 }), 0, 0 },                               // 10 volume knob
};

// Conditions that the type, capability and pin masks can't express. ReadState interprets them.
enum class StateExtra : UCHAR { None, ConnectionListAboveOne, OrPowerWidget, OrLrSwapCapability };

// Which states apply, how each is read and what RestoreState writes back (up to four set verbs, one
// byte each for 12-bit verbs, the whole 16-bit value for a 4-bit one).
struct StateRule {
    // Complete get verb with an empty payload. Init copies it into CachedValue::command, and Write
    // uses that copy for its read-back.
    ULONG get;
    ULONG types;
    ULONG capability;  // required unless 0 (with OrPowerWidget: either this or type 5)
    ULONG pinCaps;     // any of these in cached Pin Capabilities, unless 0
    StateExtra extra;
    // Ends at the first zero. An all-zero row is cached but never written back, as with the
    // read-only pin sense.
    ULONG restore[4];
};
// Rows must stay in the order of the WidgetState enum, since the setters reach m_state through
// those names while ReadState and RestoreState go by row number.
constexpr StateRule kStateRules[kWidgetStateCount] = {
    { 0xF0100, Types({ 1, 3, 4 }), kCapConnList, 0, StateExtra::ConnectionListAboveOne, { 0x70100 } },
    { 0xF0300, kAnyType, kCapProcessing, 0, StateExtra::None, {} },
    { 0xD0000, kAnyType, kCapProcessing, 0, StateExtra::None, { 0x50000 } },
    { 0xC0000, kAnyType, kCapProcessing, 0, StateExtra::None, { 0x40000 } },
    { 0xA0000, Types({ 0, 1 }), 0, 0, StateExtra::None, { 0x20000 } },
    { 0xF0D00, Types({ 0, 1 }), kCapDigital, 0, StateExtra::None, { 0x70D00, 0x70E00 } },
    { 0xF0500, kAnyType, kCapPowerControl, 0, StateExtra::OrPowerWidget, { 0x70500 } },
    { 0xF0600, Types({ 0, 1 }), 0, 0, StateExtra::None, { 0x70600 } },
    { 0xF0400, Types({ 0, 1 }), 0, 0, StateExtra::None, { 0x70400 } },
    { 0xF0700, Types({ 4 }), 0, 0, StateExtra::None, { 0x70700 } },
    { 0xF0800, kAnyType, kCapUnsol, 0, StateExtra::None, { 0x70800 } },
    { 0xF0900, kAnyType, 0, kPinImpedance, StateExtra::None, {} },
    { 0xF0C00, kAnyType, 0, kPinBalanced | kPinEapd, StateExtra::OrLrSwapCapability, { 0x70C00 } },
    { 0xF0F00, Types({ 6 }), 0, 0, StateExtra::None, { 0x70F00 } },
    { 0xF1C00, Types({ 4 }), 0, 0, StateExtra::None, { 0x71C00, 0x71D00, 0x71E00, 0x71F00 } },
};

// Looks at bits 19:16 of the verb. 12-bit verbs start with 7 (set) or F (get) there and carry 8
// payload bits, and other values mean a 4-bit verb with 16 payload bits. So 0x20000 gives 2 and
// counts as four-bit, while 0x70600 gives 7 and doesn't.
constexpr bool IsFourBitVerb(ULONG verb) { return ((verb >> 16) & 0xF) != 7 && ((verb >> 16) & 0xF) != 0xF; }

// The common write rule: the set verb (and a second one carrying bits 15:8), the get verb that reads it
// back, the bits compared, the bits cached without a read-back, and the status of a difference.
}  // namespace

// Stays outside the unnamed namespace because the header forward-declares it for Write. Inside, it
// would be a different type and the definition of Write would no longer match its declaration.
struct WidgetWriteRule {
    ULONG state;
    ULONG set;
    ULONG secondSet;
    ULONG compare;
    ULONG cacheMask;
    NTSTATUS mismatch;
};


// One row per setter.
namespace {
constexpr WidgetWriteRule kSelect { kStateConnectionSelect, 0x70100, 0, 0xFF, 0xFF, STATUS_UNSUCCESSFUL };
constexpr WidgetWriteRule kStream { kStateStreamChannel, 0x70600, 0, 0xFF, 0xFF, STATUS_UNSUCCESSFUL };
constexpr WidgetWriteRule kPower { kStatePower, 0x70500, 0, 0x0F, 0xFF, STATUS_UNSUCCESSFUL };   // PS-Act (7:4) follows the set
constexpr WidgetWriteRule kPinControl { kStatePinControl, 0x70700, 0, 0xFF, 0xFF, STATUS_UNSUCCESSFUL };
constexpr WidgetWriteRule kUnsolicited { kStateUnsolicited, 0x70800, 0, 0xFF, 0xFF, STATUS_UNSUCCESSFUL };
// Shared by SetEapd and SetLrSwap, which each own part of the same three-bit field.
constexpr WidgetWriteRule kEapd { kStateEapd, 0x70C00, 0, 0x07, 0x07, STATUS_UNSUCCESSFUL };
constexpr WidgetWriteRule kDigital { kStateDigitalControl, 0x70D00, 0, 0x35, 0x35, STATUS_UNSUCCESSFUL };
// Compares only bits 14:7, the generation level and category code that SetDigitalCategory changes.
// The low control bits are resent but not checked.
constexpr WidgetWriteRule kCategory { kStateDigitalControl, 0x70D00, 0x70E00, 0x7F80, 0x7FB5, STATUS_UNSUCCESSFUL };
// A node that settles on another format isn't treated as an error here. The cache still takes the
// value read back, so GetSampleRate shows what the node accepted.
constexpr WidgetWriteRule kRate { kStateFormat, 0x20000, 0, 0xFFFF, 0xFFFF, STATUS_SUCCESS };
// Unlike a rate, a refused sample size reaches the caller as not supported.
constexpr WidgetWriteRule kBits { kStateFormat, 0x20000, 0, 0xFFFF, 0xFFFF, STATUS_NOT_SUPPORTED };
// A compare mask of zero means that no read-back can count as a mismatch.
constexpr WidgetWriteRule kChannels { kStateFormat, 0x20000, 0, 0, 0xFFFF, STATUS_SUCCESS };

// The position is the bit number in the PCM parameter: 48000 is entry 6 and so bit 6. Adding or
// moving an entry shifts the meaning of those after it.
constexpr ULONG kRates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 384000 };
// The position serves twice: plus 16 it is the support bit in the PCM parameter, and as it stands
// it is the size code in bits 6:4 of the stream format. For 24 bits, position 3 gives support bit
// 19 and format code 3.
constexpr ULONG kBitDepths[] = { 8, 16, 20, 24, 32 };
}  // namespace

ULONG CodecWidget::Send(ULONG verb, ULONG payload) { return m_group->SendVerb(verb, m_node, payload); }

// Prepares the get command of each cache slot, stores the identity and capabilities, then reads
// the node. A failure part way leaves any arrays allocated so far in place, to be freed by
// Destroy.
NTSTATUS CodecWidget::Init(ULONG codecAddress, ULONG node, CodecFunctionGroup* group, ULONG capabilities)
{
    PAGED_CODE();
    for (ULONG i = 0; i < kWidgetParameterCount; ++i) {
        m_parameters[i] = { kVerbGetParameter | (0x09 + i), 0, 0 };
    }
    for (ULONG i = 0; i < kWidgetStateCount; ++i) {
        m_state[i] = { kStateRules[i].get, 0, 0 };
    }
    if (group == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    m_codecAddress = codecAddress;
    m_node = node;
    m_group = group;
    // Must be set before ReadParameters, as Type() and the capability tests in both tables are
    // taken from this word.
    m_capabilities = capabilities;
    m_parameters[0].valid = 1;
    m_parameters[0].value = capabilities;
    NTSTATUS status = ReadParameters();
    // ReadState comes second because it tests the cached pin capabilities and connection list
    // length.
    return NT_SUCCESS(status) ? ReadState() : status;
}

// Clears each pointer and count after freeing, so a second call finds nothing to free and index
// checks made against the counts fail from then on.
void CodecWidget::Destroy()
{
    for (AmpGainPair** array : { &m_outApplied, &m_inApplied, &m_outRequested, &m_inRequested }) {
        if (*array != nullptr) {
            ExFreePoolWithTag(*array, kTagWidget);
            *array = nullptr;
        }
    }
    if (m_connections != nullptr) {
        ExFreePoolWithTag(m_connections, kTagWidget);
        m_connections = nullptr;
    }
    m_connectionCount = m_outAmpCount = m_inAmpCount = 0;
}

// Walks the rule table and caches each parameter that applies. If no row applies, as for a beep
// generator (type 7) without capability bits, it returns STATUS_NOT_SUPPORTED and Init passes that
// on.
NTSTATUS CodecWidget::ReadParameters()
{
    const ULONG type = Type();
    bool any = false;
    for (ULONG i = 1; i < kWidgetParameterCount; ++i) {
        const ParameterRule& rule = kParameterRules[i];
        if ((rule.types & (1u << type)) == 0 || (rule.capability != 0 && (m_capabilities & rule.capability) == 0)) {
            continue;
        }
        any = true;
        // With the override bit clear, the node uses the function group's default, so that value
        // is cached as if it were the node's own and later code needn't tell the two apart.
        const bool fromGroup = rule.ownWhen != 0 && (m_capabilities & rule.ownWhen) == 0;
        m_parameters[i].value = fromGroup ? m_group->GetParameter(i) : Send(kVerbGetParameter, 0x09 + i);
        m_parameters[i].valid = 1;
    }
    return any ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

// Reads the current value of each state whose row applies. A slot left invalid makes the setters
// that depend on it refuse, so this loop also decides which controls the widget offers.
NTSTATUS CodecWidget::ReadState()
{
    const ULONG type = Type();
    for (ULONG i = 0; i < kWidgetStateCount; ++i) {
        const StateRule& rule = kStateRules[i];
        bool applies = (rule.types & (1u << type)) != 0;
        bool capability = rule.capability == 0 || (m_capabilities & rule.capability) != 0;
        switch (rule.extra) {
        // A power widget (type 5) has a power state by nature, even without the capability bit.
        case StateExtra::OrPowerWidget: capability = capability || type == 5; break;
        case StateExtra::ConnectionListAboveOne:
            // With a single connection there is nothing to select, so the state stays invalid and
            // SelectConnection refuses. The low 7 bits of parameter 5 are the length and bit 7 is
            // the long-form flag.
            capability = capability && ParameterCached(5) && (m_parameters[5].value & 0x7F) > 1;
            break;
        default: break;
        }
        bool pin = true;
        if (rule.pinCaps != 0) {
            // The channel swap bit shares this register with the EAPD and balanced bits, so the
            // capability alone is enough. Requiring cached pin capabilities limits the case to
            // pins.
            pin = PinCaps(rule.pinCaps) ||
                  (rule.extra == StateExtra::OrLrSwapCapability && ParameterCached(3) && (m_capabilities & kCapLrSwap));
        }
        if (applies && capability && pin) {
            m_state[i].value = Send(rule.get, 0);
            m_state[i].valid = 1;
        }
    }
    // Has to run before ReadAmpGains, which sizes its arrays from m_connectionCount.
    if (m_capabilities & kCapConnList) {
        NTSTATUS status = ReadConnectionList();
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return (m_capabilities & (kCapInAmp | kCapOutAmp)) ? ReadAmpGains() : STATUS_SUCCESS;
}

// Fetches the list in one batch of verbs and unpacks it into one ULONG per entry. The batch is
// freed on success and failure alike, and m_connectionCount changes only once the array is filled.
NTSTATUS CodecWidget::ReadConnectionList()
{
    if (!ParameterCached(5)) {
        return STATUS_UNSUCCESSFUL;
    }
    // An existing list means Destroy hasn't run since the last Init. Going on would lose the old
    // array.
    if (m_connections != nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const ULONG length = m_parameters[5].value & 0x7F;
    const bool longForm = (m_parameters[5].value & 0x80) != 0;
    // One 32-bit response packs two 16-bit entries in long form or four 8-bit entries in short
    // form.
    const ULONG per = longForm ? 2 : 4;
    const ULONG width = longForm ? 16 : 8;
    // Rounds up so that a partly filled last response is fetched too: 5 short entries need 2
    // responses, and 5 long entries need 3.
    const ULONG responses = length / per + (length % per != 0 ? 1 : 0);
    // An empty list on a widget that claims to have one is an error, and ReadState passes it up to
    // Init.
    if (responses == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    auto* batch = NewPoolArray<HDAUDIO_CODEC_TRANSFER>(NonPagedPool, responses, kTagWidget);
    if (batch == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG k = 0; k < responses; ++k) {
        // The payload is the index of the first entry wanted, so it advances by whole responses:
        // 0, 4, 8 in short form and 0, 2, 4 in long form.
        batch[k].Output.Command = EncodeCodecVerb(m_codecAddress, m_node, kVerbGetConnectionList, k * per, 0);
    }
    NTSTATUS status = m_group->TransferVerbs(responses, batch, nullptr, nullptr);
    if (NT_SUCCESS(status)) {
        m_connections = NewPoolArray<ULONG>(NonPagedPool, length, kTagWidget);
        status = m_connections == nullptr ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
    }
    if (NT_SUCCESS(status)) {
        const ULONG mask = longForm ? 0xFFFF : 0xFF;
        for (ULONG k = 0; k < length; ++k) {
            // Entry 5 in short form is in batch[1], shifted right by 8 * 1. In long form it is in
            // batch[2], shifted by 16 * 1.
            m_connections[k] = (batch[k / per].Input.Response >> (width * (k % per))) & mask;
        }
        m_connectionCount = length;
    }
    ExFreePoolWithTag(batch, kTagWidget);
    return status;
}

// Allocates both copies for one direction, reads the applied gains from the node and starts the
// requested copy equal to them, so the two agree until a caller asks for a change. Either both
// arrays exist on return or neither does.
NTSTATUS CodecWidget::ReadGainArray(ULONG direction, AmpGainPair** applied, AmpGainPair** requested, ULONG count)
{
    *applied = NewPoolArray<AmpGainPair>(NonPagedPool, count, kTagWidget);
    if (*applied == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // In the get verb, bit 15 picks the output amplifier, bit 13 the left side, and the low bits
    // the index. Hence 0xA000 is output left, 0x8000 output right, 0x2000 input left and 0 input
    // right.
    const ULONG leftBits = direction == kAmpDirOutput ? 0xA000 : 0x2000;
    const ULONG rightBits = direction == kAmpDirOutput ? 0x8000 : 0x0000;
    for (ULONG i = 0; i < count; ++i) {
        (*applied)[i].left = USHORT(Send(kVerbGetAmpGain, leftBits | i));
        if (m_capabilities & kCapStereo) {
            (*applied)[i].right = USHORT(Send(kVerbGetAmpGain, rightBits | i));
        }
    }
    *requested = NewPoolArray<AmpGainPair>(NonPagedPool, count, kTagWidget);
    if (*requested == nullptr) {
        ExFreePoolWithTag(*applied, kTagWidget);
        *applied = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; i < count; ++i) {
        (*requested)[i] = (*applied)[i];
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::ReadAmpGains()
{
    // One entry per connection, or a single entry for a widget without a list. The same count is
    // used for both directions.
    const ULONG count = m_connectionCount != 0 ? m_connectionCount : 1;
    if (m_capabilities & kCapOutAmp) {
        NTSTATUS status = ReadGainArray(kAmpDirOutput, &m_outApplied, &m_outRequested, count);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // Set only once both arrays exist, so a nonzero count implies usable pointers.
        m_outAmpCount = count;
    }
    if (m_capabilities & kCapInAmp) {
        NTSTATUS status = ReadGainArray(kAmpDirInput, &m_inApplied, &m_inRequested, count);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        m_inAmpCount = count;
    }
    return STATUS_SUCCESS;
}

// Writes the cached values back to the node, for use after it has lost its settings. Nothing is
// read back or compared. The applied gains are replayed, not the requested ones, so the node
// returns to the level it last had.
NTSTATUS CodecWidget::RestoreState()
{
    PAGED_CODE();
    for (ULONG i = 0; i < kWidgetStateCount; ++i) {
        if (!StateCached(i)) {
            continue;
        }
        // Each further verb takes the next higher byte. A configuration default of 0x12345678 goes
        // out as 0x78, 0x56, 0x34 and 0x12 through four verbs, while a four-bit verb sends its 16
        // bits at once.
        for (ULONG k = 0; k < 4 && kStateRules[i].restore[k] != 0; ++k) {
            const ULONG verb = kStateRules[i].restore[k];
            const ULONG value = m_state[i].value;
            (void)Send(verb, IsFourBitVerb(verb) ? (value & 0xFFFF) : ((value >> (8 * k)) & 0xFF));
        }
    }
    const bool stereo = (m_capabilities & kCapStereo) != 0;
    // The set payload differs from the get one: bit 15 is output, bit 14 input, bit 13 left and
    // bit 12 right. So 0xA000 and 0x9000 address output left and right, and 0x6000 and 0x5000
    // input left and right.
    for (ULONG i = 0; m_outApplied != nullptr && i < m_outAmpCount; ++i) {
        (void)Send(kVerbSetAmpGain, 0xA000 | i << 8 | (LoadGain(m_outApplied[i].left) & 0xFF));
        if (stereo) {
            (void)Send(kVerbSetAmpGain, 0x9000 | i << 8 | (LoadGain(m_outApplied[i].right) & 0xFF));
        }
    }
    for (ULONG i = 0; m_inApplied != nullptr && i < m_inAmpCount; ++i) {
        (void)Send(kVerbSetAmpGain, 0x6000 | (i & 0xF) << 8 | (LoadGain(m_inApplied[i].left) & 0xFF));
        if (stereo) {
            (void)Send(kVerbSetAmpGain, 0x5000 | (i & 0xF) << 8 | (LoadGain(m_inApplied[i].right) & 0xFF));
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::GetCachedParameter(ULONG index, PULONG value) const
{
    // The range test must come first, because ParameterCached indexes the array with this value.
    if (index >= kWidgetParameterCount || !ParameterCached(index) || value == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *value = m_parameters[index].value;
    return STATUS_SUCCESS;
}

// Looks the rate up by exact value, so a rate absent from kRates is unsupported whatever the node
// reports.
NTSTATUS CodecWidget::SupportsSampleRate(ULONG rate) const
{
    if (!ParameterCached(1)) {
        return STATUS_NOT_SUPPORTED;
    }
    for (ULONG bit = 0; bit < std::size(kRates); ++bit) {
        if (kRates[bit] == rate) {
            return (m_parameters[1].value & (1u << bit)) ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
        }
    }
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS CodecWidget::SupportsBitDepth(ULONG bits) const
{
    if (!ParameterCached(1)) {
        return STATUS_NOT_SUPPORTED;
    }
    for (ULONG k = 0; k < std::size(kBitDepths); ++k) {
        if (kBitDepths[k] == bits) {
            return (m_parameters[1].value & (1u << (16 + k))) ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
        }
    }
    return STATUS_NOT_SUPPORTED;
}

// The common write rule: send, then read back and compare when validation is on, else cache the value.
NTSTATUS CodecWidget::Write(const WidgetWriteRule& rule, ULONG value)
{
    (void)Send(rule.set, IsFourBitVerb(rule.set) ? (value & 0xFFFF) : (value & 0xFF));
    if (rule.secondSet != 0) {
        (void)Send(rule.secondSet, (value >> 8) & 0x7F);
    }
    // From here on the cache is updated whatever the outcome. With validation it holds what the
    // node reports, even after a mismatch, and otherwise the part of the sent value that the rule
    // lets through.
    CachedValue& state = m_state[rule.state];
    if (m_group->IsWriteValidationOn()) {
        state.value = Send(state.command, 0);
        // XOR leaves the differing bits and the mask drops those outside this setter's concern.
        // For power, sending 0x03 and reading back 0x13 is no mismatch, as 0x10 falls outside
        // 0x0F.
        return ((state.value ^ value) & rule.compare) != 0 ? rule.mismatch : STATUS_SUCCESS;
    }
    state.value = value & rule.cacheMask;
    return STATUS_SUCCESS;
}

// Shared gate of SetAmpGain and CacheAmpGain: it checks that the amplifiers, the right side, the
// index and the gain step exist, so both can index their arrays afterwards without further tests.
NTSTATUS CodecWidget::CheckAmpRequest(ULONG directionMask, ULONG sideMask, ULONG index, ULONG gain) const
{
    const bool input = (directionMask & 1) != 0;
    const bool output = (directionMask & 2) != 0;
    if ((input && !(m_capabilities & kCapInAmp)) || (output && !(m_capabilities & kCapOutAmp)) ||
        ((sideMask & 2) && !(m_capabilities & kCapStereo))) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG inputEntries = m_connectionCount != 0 ? m_connectionCount : m_inAmpCount;
    if ((input && index >= inputEntries) || (output && index >= m_outAmpCount)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Step 0 is accepted before the step limits are looked up, so muting or using the lowest step
    // works even when no amplifier parameter is cached.
    if (gain == 0) {
        return STATUS_SUCCESS;
    }
    ULONG inputSteps = 0;
    if (input) {
        // Bits 14:8 hold the highest step number, so a field of 0x1F accepts gains 0 to 31.
        inputSteps = ParameterCached(4) ? (m_parameters[4].value >> 8) & 0x7F : 0;
        if (gain > inputSteps) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    if (output) {
        // Without its own parameter, the output borrows the input limit, which is 0 when the
        // request doesn't include the input, and then only gain 0 passes.
        const ULONG outputSteps = ParameterCached(9) ? (m_parameters[9].value >> 8) & 0x7F : inputSteps;
        if (gain > outputSteps) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    return STATUS_SUCCESS;
}

// Sends one set verb that can cover both directions and both sides, then updates the applied cache
// entry by entry. The requested copy isn't touched; CacheAmpGain maintains that one.
NTSTATUS CodecWidget::SetAmpGain(ULONG directionMask, ULONG sideMask, ULONG index, ULONG gain, ULONG mute)
{
    NTSTATUS status = CheckAmpRequest(directionMask, sideMask, index, gain);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const bool input = (directionMask & 1) != 0;
    const bool output = (directionMask & 2) != 0;
    const USHORT byte = USHORT((mute ? 0x80 : 0) | (gain & 0x7F));
    // Output, both sides, gain 0x20, not muted: 0x8000 + 0x2000 + 0x1000 + 0x20 = 0xB020.
    ULONG payload = (output ? 0x8000 : 0) | (input ? 0x4000 : 0) | ((sideMask & 1) ? 0x2000 : 0) |
                    ((sideMask & 2) ? 0x1000 : 0) | byte;
    // The index field selects among the input amplifiers. For output-only requests it is filled in
    // on pins alone.
    if (input || (Type() == 4 && output)) {
        payload |= (index & 0xF) << 8;
    }
    (void)Send(kVerbSetAmpGain, payload);
    const bool validate = m_group->IsWriteValidationOn() != 0;
    bool mismatch = false;
    // Verifies one side at a time, since a get verb returns a single amplifier's value. On a
    // mismatch the node's value is kept in the cache, and the remaining sides are still read.
    auto record = [&](USHORT& entry, ULONG readBack) {
        if (validate) {
            const USHORT read = USHORT(Send(kVerbGetAmpGain, readBack));
            StoreGain(entry, read);
            mismatch = mismatch || (read & 0xFF) != byte;
        } else {
            StoreGain(entry, byte);
        }
    };
    if (output) {
        if (sideMask & 1) record(m_outApplied[index].left, 0xA000);      // an output amplifier has no index
        if (sideMask & 2) record(m_outApplied[index].right, 0x8000);
    }
    if (input) {
        if (sideMask & 1) record(m_inApplied[index].left, 0x2000 | index);
        if (sideMask & 2) record(m_inApplied[index].right, index);
    }
    return mismatch ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

// Records a target gain without sending a verb, so GetRequestedAmpGain and GetAppliedAmpGain can
// differ until something calls SetAmpGain.
NTSTATUS CodecWidget::CacheAmpGain(ULONG directionMask, ULONG sideMask, ULONG index, ULONG gain, ULONG mute)
{
    NTSTATUS status = CheckAmpRequest(directionMask, sideMask, index, gain);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const USHORT byte = USHORT((mute ? 0x80 : 0) | (gain & 0x7F));
    // A direction outside the mask becomes null and is skipped.
    for (AmpGainPair* array : { (directionMask & 2) ? m_outRequested : nullptr, (directionMask & 1) ? m_inRequested : nullptr }) {
        if (array != nullptr) {
            if (sideMask & 1) StoreGain(array[index].left, byte);
            if (sideMask & 2) StoreGain(array[index].right, byte);
        }
    }
    return STATUS_SUCCESS;
}

// Common reader for both copies; arrays[0] is the input array and arrays[1] the output array. It
// takes exactly one direction and one side, so a combined mask such as 3 is refused.
NTSTATUS CodecWidget::GetAmpGain(const AmpGainPair* const* arrays, ULONG direction, ULONG side, ULONG index,
                                 PULONG gain, PULONG mute) const
{
    const bool input = direction == kAmpDirInput && (m_capabilities & kCapInAmp);
    const bool output = direction == kAmpDirOutput && (m_capabilities & kCapOutAmp);
    const bool sideOk = side == kAmpSideLeft || (side == kAmpSideRight && (m_capabilities & kCapStereo));
    const ULONG count = input ? m_inAmpCount : m_outAmpCount;
    const AmpGainPair* array = input ? arrays[0] : arrays[1];
    if (!(input || output) || !sideOk || index >= count || array == nullptr || gain == nullptr || mute == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const USHORT byte = LoadGain(side == kAmpSideLeft ? array[index].left : array[index].right);
    *gain = byte & 0x7F;
    *mute = (byte >> 7) & 1;
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::GetAppliedAmpGain(ULONG direction, ULONG side, ULONG index, PULONG gain, PULONG mute) const
{
    const AmpGainPair* arrays[2] = { m_inApplied, m_outApplied };
    return GetAmpGain(arrays, direction, side, index, gain, mute);
}

NTSTATUS CodecWidget::GetRequestedAmpGain(ULONG direction, ULONG side, ULONG index, PULONG gain, PULONG mute) const
{
    const AmpGainPair* arrays[2] = { m_inRequested, m_outRequested };
    return GetAmpGain(arrays, direction, side, index, gain, mute);
}

NTSTATUS CodecWidget::SetStreamId(ULONG stream)
{
    if (!StateCached(kStateStreamChannel) || stream > 15) {
        return STATUS_INVALID_PARAMETER;
    }
    // The stream number is in bits 7:4 and the channel in bits 3:0, and both go out in one byte,
    // so the cached channel is merged in. Stream 5 with channel 2 is sent as 0x52.
    return Write(kStream, (m_state[kStateStreamChannel].value & 0x0F) | stream << 4);
}

NTSTATUS CodecWidget::SetChannelId(ULONG channel)
{
    if (!StateCached(kStateStreamChannel) || channel > 14) {
        return STATUS_INVALID_PARAMETER;
    }
    return Write(kStream, (m_state[kStateStreamChannel].value & 0xF0) | channel);
}

NTSTATUS CodecWidget::GetStreamId(PULONG stream) const
{
    if (!StateCached(kStateStreamChannel) || stream == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *stream = (m_state[kStateStreamChannel].value & 0xFF) >> 4;
    return STATUS_SUCCESS;
}

// Encodes the rate as a base of 48 or 44.1 kHz times a multiplier and over a divisor, keeping the
// other format fields from the cache.
NTSTATUS CodecWidget::SetSampleRate(ULONG rate)
{
    if (Type() > 1 || !StateCached(kStateFormat)) {
        return STATUS_NOT_SUPPORTED;
    }
    if (!NT_SUCCESS(SupportsSampleRate(rate))) {
        return STATUS_UNSUCCESSFUL;
    }
    // Separates the families: 44100 and its relatives divide evenly by 11025, while the 8000-based
    // rates in kRates leave a remainder.
    const bool base44 = rate % 11025 == 0;
    const ULONG unit = base44 ? 11025 : 8000;
    const ULONG steps = rate / unit;
    const ULONG per = (base44 ? 44100 : 48000) / unit;
    // Reduces the fraction, since multiplier and divisor are stored minus one in 3 bits each. For
    // 32000: steps 4, per 6, gcd 2, so multiplier 2 and divisor 3, stored as 1 and 2, which gives
    // format bits 0x0A00. For 96000: 12 over 6 becomes 2 over 1, giving 0x0800.
    const ULONG g = std::gcd(per, steps);
    const ULONG mult = steps / g - 1;
    const ULONG div = per / g - 1;
    // The mask clears bits 14:8 (base, multiplier, divisor) and keeps bit 15, the sample size and
    // the channel count.
    const ULONG format = (m_state[kStateFormat].value & 0x80FF) | (base44 ? 1u << 14 : 0) | (mult & 7) << 11 |
                         (div & 7) << 8;
    return Write(kRate, format);
}

NTSTATUS CodecWidget::SetBitDepth(ULONG bits)
{
    if (!StateCached(kStateFormat)) {
        return STATUS_UNSUCCESSFUL;
    }
    for (ULONG code = 0; code < std::size(kBitDepths); ++code) {
        if (kBitDepths[code] == bits) {
            // Replaces only bits 6:4. For 24 bits the code is 3, so 0x30 is merged in.
            return Write(kBits, (m_state[kStateFormat].value & 0xFF8F & 0xFFFF) | code << 4);
        }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CodecWidget::SetChannelCount(ULONG count)
{
    if (!StateCached(kStateFormat) || count < 1 || count > 16) {
        return STATUS_INVALID_PARAMETER;
    }
    // The field holds the count minus one, so 1 to 16 channels fit in 4 bits and stereo is stored
    // as 1.
    return Write(kChannels, (m_state[kStateFormat].value & 0xFFF0) | (count - 1));
}

NTSTATUS CodecWidget::GetSampleRate(PULONG rate) const
{
    if (!StateCached(kStateFormat) || rate == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG format = m_state[kStateFormat].value;
    // Reverses the encoding of SetSampleRate. Dividing before multiplying loses nothing for the
    // rates that method writes: 0x0A00 gives 48000 / 3 * 2 = 32000.
    const ULONG div = (format >> 8) & 7;
    const ULONG mult = (format >> 11) & 7;
    *rate = ((format & (1u << 14)) ? 44100 : 48000) / (div + 1) * (mult + 1);
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::GetBitDepth(PULONG bits) const
{
    const ULONG code = (m_state[kStateFormat].value >> 4) & 7;
    // Codes 5 to 7 have no entry in kBitDepths, so a node reporting one fails here instead of
    // reading past the table.
    if (!StateCached(kStateFormat) || code >= std::size(kBitDepths) || bits == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *bits = kBitDepths[code];
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::GetChannelCount(PULONG count) const
{
    if (!StateCached(kStateFormat) || count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = (m_state[kStateFormat].value & 0xF) + 1;
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::SetDigitalControl(ULONG digitalEnable, ULONG copyProtected, ULONG nonAudio)
{
    if (!(m_capabilities & kCapDigital) || !StateCached(kStateDigitalControl)) {
        return STATUS_NOT_SUPPORTED;
    }
    // Clears bits 5, 4 and 0 and sets them anew. Bit 4 is inverted: it is set when copying is not
    // restricted, so copyProtected leaves it clear.
    const ULONG byte = (m_state[kStateDigitalControl].value & 0xCE) | (nonAudio ? 1u << 5 : 0) |
                       (copyProtected ? 0 : 1u << 4) | (digitalEnable ? 1 : 0);
    return Write(kDigital, byte);
}

NTSTATUS CodecWidget::SetDigitalCategory(ULONG generationLevel, ULONG categoryCode)
{
    if (!(m_capabilities & kCapDigital) || !StateCached(kStateDigitalControl)) {
        return STATUS_NOT_SUPPORTED;
    }
    const ULONG byte = (generationLevel ? 0x80 : 0) | (m_state[kStateDigitalControl].value & 0x7F);
    // The low byte is resent with the category because the first verb of the rule overwrites it
    // whole. With 0x01 cached, generation level on and category 0x02, the value is 0x0281: 0x81
    // goes out first, then 0x02.
    return Write(kCategory, byte | (categoryCode & 0x7F) << 8);
}

NTSTATUS CodecWidget::SetPinControl(ULONG headphone, ULONG output, ULONG vref, ULONG input)
{
    // Only the reference voltage codes 0, 1, 2, 4 and 5 are accepted. Headphone and output drive
    // must be backed by the matching pin capability.
    if (Type() != 4 || !StateCached(kStatePinControl) || !ParameterCached(3) ||
        (headphone && !PinCaps(kPinHeadphone)) || (output && !PinCaps(kPinOutput)) ||
        !(vref == 0 || vref == 1 || vref == 2 || vref == 4 || vref == 5)) {
        return STATUS_NOT_SUPPORTED;
    }
    // Output wins over input when both are asked for. Headphone plus output gives 0xC0, and input
    // with reference code 4 gives 0x24.
    const ULONG byte = (headphone ? 0x80 : 0) | (output ? 0x40 : 0) | ((input && !output) ? 0x20 : 0) | (vref & 7);
    return Write(kPinControl, byte);
}

NTSTATUS CodecWidget::GetPinControl(PULONG headphone, PULONG output, PULONG vref, PULONG input) const
{
    if (Type() != 4 || !StateCached(kStatePinControl)) {
        return STATUS_NOT_SUPPORTED;
    }
    const ULONG value = m_state[kStatePinControl].value;
    *headphone = (value >> 7) & 1;
    *output = (value >> 6) & 1;
    *vref = value & 7;
    if (input != nullptr) {
        *input = (value >> 5) & 1;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::SetEapd(ULONG eapd, ULONG btl)
{
    if (Type() != 4 || !StateCached(kStateEapd) || !PinCaps(kPinBalanced | kPinHeadphone | kPinOutput)) {
        return STATUS_NOT_SUPPORTED;
    }
    // Carries over bit 2, which belongs to SetLrSwap, just as that method carries over bits 1:0.
    return Write(kEapd, (m_state[kStateEapd].value & 4) | (eapd ? 2 : 0) | (btl ? 1 : 0));
}

NTSTATUS CodecWidget::GetEapd(PULONG eapd, PULONG btl) const
{
    if (Type() != 4 || !StateCached(kStateEapd) || !PinCaps(kPinBalanced | kPinHeadphone | kPinOutput)) {
        return STATUS_NOT_SUPPORTED;
    }
    *eapd = (m_state[kStateEapd].value >> 1) & 1;
    *btl = m_state[kStateEapd].value & 1;
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::SetLrSwap(ULONG swap)
{
    if (!(m_capabilities & kCapLrSwap) || !StateCached(kStateEapd)) {
        return STATUS_NOT_SUPPORTED;
    }
    return Write(kEapd, (swap ? 4 : 0) | (m_state[kStateEapd].value & 3));
}

NTSTATUS CodecWidget::SetUnsolicitedResponse(ULONG enable, ULONG tag)
{
    if (!(m_capabilities & kCapUnsol) || !StateCached(kStateUnsolicited) || tag >= 64) {
        return STATUS_NOT_SUPPORTED;
    }
    // Bit 7 enables the responses and bits 5:0 are the tag, so enabling with tag 5 sends 0x85.
    // Since the whole byte is replaced, the tag must be passed again when disabling.
    return Write(kUnsolicited, (enable ? 0x80 : 0) | (tag & 0x3F));
}

// Asks the node each time, because a plug can be inserted or pulled without any write from this
// side. Outputs the pin can't report are left untouched, so callers should set them beforehand.
NTSTATUS CodecWidget::GetPinSense(PULONG presence, PULONG impedance)
{
    if (Type() != 4 || !PinCaps(kPinPresence | kPinImpedance)) {
        return STATUS_NOT_SUPPORTED;
    }
    const ULONG response = Send(kVerbGetPinSense, 0);
    if (PinCaps(kPinPresence) && presence != nullptr) {
        *presence = response >> 31;
    }
    // Bit 31 is the presence flag, so the impedance is the remaining 31 bits.
    if (PinCaps(kPinImpedance) && impedance != nullptr) {
        *impedance = response & 0x7FFFFFFF;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::GetConfigDefault(PULONG value) const
{
    if (Type() != 4 || !StateCached(kStateConfigDefault)) {
        return STATUS_NOT_SUPPORTED;
    }
    *value = m_state[kStateConfigDefault].value;
    return STATUS_SUCCESS;
}

// Takes a position in the connection list, not a node number. FindConnectionIndex translates one
// into the other.
NTSTATUS CodecWidget::SelectConnection(ULONG index)
{
    if (!ParameterCached(5) || !StateCached(kStateConnectionSelect) || index >= m_connectionCount) {
        return STATUS_INVALID_PARAMETER;
    }
    return Write(kSelect, index);
}

NTSTATUS CodecWidget::GetConnectionSelect(PULONG index) const
{
    if (!ParameterCached(5) || !StateCached(kStateConnectionSelect)) {
        return STATUS_INVALID_PARAMETER;
    }
    *index = m_state[kStateConnectionSelect].value;
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::FindConnectionIndex(ULONG node, PULONG index) const
{
    // The first match wins if a node is listed twice. With a list of 0x0C and 0x0D, node 0x0D
    // gives index 1.
    for (ULONG k = 0; m_connections != nullptr && k < m_connectionCount; ++k) {
        if (m_connections[k] == node) {
            *index = k;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS CodecWidget::GetConnectionCount(PULONG count) const
{
    // Reports the number of input amplifier entries, so it needs an input amplifier.
    // ConnectionListLength gives the list length for other widgets.
    if (!(m_capabilities & kCapInAmp)) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = m_inAmpCount;
    return STATUS_SUCCESS;
}

NTSTATUS CodecWidget::SetPowerState(ULONG state)
{
    // States are numbered from 1, so state 4 (D3) needs bit 3 of the supported power states. The
    // range test precedes the shift, which state 0 would make invalid.
    if (!ParameterCached(6) || !StateCached(kStatePower) || state < 1 || state > 4 ||
        !(m_parameters[6].value & (1u << (state - 1)))) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG psSet = state - 1;
    const ULONG flags5 = m_group->OemFlags5();
    // Turns a request for D2 or D3 into D3cold (setting 4) when the group allows it, its flags
    // have bit 22 set and bit 23 clear, and the widget lists that state in bit 4. The pin control
    // must also be cached with its input enable (0x20) off, so widgets other than pins and pins in
    // use as inputs keep the plain state.
    if (state >= 3 && m_group->AllowsD3Cold() != 0 && (flags5 & (1u << 22)) && !(flags5 & (1u << 23)) &&
        (m_parameters[6].value & (1u << 4)) && StateCached(kStatePinControl) &&
        !(m_state[kStatePinControl].value & 0x20)) {
        psSet = 4;
    }
    // The upper four bits are the state the node reports, not a request. They are carried along
    // from the cache, and kPower leaves them out of the comparison.
    return Write(kPower, (m_state[kStatePower].value & 0xF0) | psSet);
}

}  // namespace qhda
