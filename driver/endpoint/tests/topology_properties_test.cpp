// The topology filter's node properties as Windows' mixer reaches them, on the kind-1 notebook.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec_widget.h"
#include "endpoint/amp_caps.h"
#include "endpoint/audio_endpoint.h"
#include "endpoint/node_automation.h"
#include "hdaudio/codec.h"
#include "models/codec_model.h"
#include "portcls/audio_stack.h"
#include "portcls/ks_guids.h"
#include "testing/endpoint_machine.h"
#include "testing/kind1_machine.h"

namespace {

using qhda::AudioEndpoint;
using qhda::EndpointNode;

// Levels are 16.16 fixed-point decibels, the unit of the volume property. Db(-10) is -655360 and
// Db(-7.5) is -491520; a fraction finer than 1/65536 dB is cut toward zero.
constexpr LONG Db(double db) { return LONG(db * 65536); }

// Reads what a SET on the render endpoint left in the registry. The result is empty when the value
// is missing or is not four bytes long, so a test can tell "nothing saved" from a saved 0.
std::optional<LONG> Saved(etest::EndpointMachine& m, ULONG row, ULONG channel)
{
    char16_t node[8];
    char16_t chan[8];
    // Fills the three digits from the last one backwards. Row 12 puts '2' in node[2], '1' in
    // node[1] and '0' in node[0], which names the key Node012. A number above 999 would lose its
    // upper digits.
    for (int i = 0; i < 3; ++i) {
        node[2 - i] = char16_t(u'0' + (row / (i == 0 ? 1 : i == 1 ? 10 : 100)) % 10);
        chan[2 - i] = char16_t(u'0' + (channel / (i == 0 ? 1 : i == 1 ? 10 : 100)) % 10);
    }
    // The strings below are built from plain character pointers, so both buffers need their
    // terminator.
    node[3] = chan[3] = 0;
    std::optional<sim::RegistryValue> v =
        m.Value(u"GlobalSettings\\RearLineOut\\Node" + std::u16string(node), u"Chan" + std::u16string(chan));
    // The size test comes before the copy because the memcpy below reads four bytes whatever the
    // value holds.
    if (!v || v->data.size() != 4) {
        return std::nullopt;
    }
    LONG value = 0;
    std::memcpy(&value, v->data.data(), sizeof value);
    return value;
}

// The fixture of the render tests: a booted kind-1 machine with the RearLineOutTopo filter open on
// it. Boot and open are checked with EXPECT, because gtest's ASSERT macros return from the
// function and cannot be used in a constructor.
struct Mixer {
    Mixer() : m({}, "kind1.codec", etest::ModelSource::Production), stack(m.Ctx())
    {
        EXPECT_TRUE(m.booted);
        EXPECT_EQ(stack.OpenFilter(u"RearLineOutTopo", &filter), STATUS_SUCCESS);
    }
    ~Mixer()
    {
        // The destructor body runs before the members are destroyed, so without this reset the
        // filter would still be open while the machine's removal is checked.
        filter.reset();
        EXPECT_TRUE(m.RemovesCleanly());
    }
    AudioEndpoint& Render() { return m.Render(); }
    // The row of a render role: the master volume (0) and mute (1) share their names with other rows.
    ULONG Row(ULONG role)
    {
        // The model's map turns the role into a row. Tests use that row both as the node id of a
        // request and as an index into topologyNodes, hence the bound check here.
        const ULONG row = m.Adapter()->Model()->MapPin(qhda::kMapRenderRow, role);
        EXPECT_LT(row, filter->Descriptor().NodeCount) << role;
        return row;
    }
    // Sends a request with the caller's own buffers. Their lengths go through unchanged, which is
    // how the tests below present short instances and short values; only the property set is
    // fixed.
    sim::PropertyResult Call(ULONG node, ULONG id, ULONG verb, std::span<BYTE> instance, std::span<BYTE> value)
    {
        return filter->Property({ .node = node, .set = KSPROPSETID_Audio, .id = id, .verb = verb,
                                  .instance = instance, .value = value });
    }

    // The order of these members matters: the stack is constructed from the machine's context, so
    // the machine must come first, and destruction in reverse order ends the filter and the stack
    // before it.
    etest::EndpointMachine m;
    sim::AudioStack stack;
    std::unique_ptr<sim::KsFilter> filter;
};

// The amplifier capabilities behind one channel of a node, from which the tests work out the
// ranges and steps they expect. Channels may sit on different widgets, so the widget is looked up
// per channel; a channel without one gives 0.
ULONG CapsOf(const EndpointNode& node, ULONG channel)
{
    ULONG side = 0;
    ULONG index = 0;
    qhda::CodecWidget* widget = node.FindChannelWidget(channel, &side, &index);
    ULONG caps = 0;
    // Input and output amplifiers have separate capability parameters; direction 1 selects the
    // input one and every other direction the output one.
    if (widget != nullptr) {
        (void)widget->GetCachedParameter(node.AmpDirection() == 1 ? qhda::kParamInAmpCaps : qhda::kParamOutAmpCaps, &caps);
    }
    return caps;
}

// The master volume's SET reaches the amplifier at its stepped gain, the mute SET mutes it; both are
// stored, read back and saved.
TEST(TopologyProperties, MasterVolumeAndMuteReachTheAmplifierAndAreSaved)
{
    Mixer x;
    const ULONG volume = x.Row(qhda::kRoleMasterVolume);
    const ULONG mute = x.Row(qhda::kRoleMasterMute);
    const EndpointNode& node = x.Render().topologyNodes[volume];

    std::vector<BYTE> support;
    ASSERT_EQ(x.filter->NodeBasicSupport(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, &support).status, STATUS_SUCCESS);
    // The answer is a 40-byte description, a 16-byte members header and one 16-byte stepping range
    // per channel. Six channels therefore make 56 + 96 = 152 bytes.
    ASSERT_EQ(support.size(), 56 + 16 * node.GetChannelCount());
    for (ULONG i = 0; i < node.GetChannelCount(); ++i) {
        KSPROPERTY_STEPPING_LONG expected {};
        // The expected range is computed from the channel's own amplifier, so the check holds for
        // whatever capabilities the codec reports instead of fixed numbers.
        qhda::AmpCapsToRange(CapsOf(node, i), &expected);
        KSPROPERTY_STEPPING_LONG range;
        std::memcpy(&range, support.data() + 56 + 16 * i, sizeof range);
        EXPECT_EQ(range.SteppingDelta, expected.SteppingDelta) << i;
        EXPECT_EQ(range.Bounds.SignedMinimum, expected.Bounds.SignedMinimum) << i;
        EXPECT_EQ(range.Bounds.SignedMaximum, expected.Bounds.SignedMaximum) << i;
    }

    // The count before the SET is also the index of the first event the SET adds.
    const ULONG first = x.m.Events().Count();
    ASSERT_EQ(x.filter->SetNodeChannel(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, Db(-10)).status, STATUS_SUCCESS);
    LONG read = 0;
    ASSERT_EQ(x.filter->GetNodeChannel(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, &read).status, STATUS_SUCCESS);
    EXPECT_EQ(read, Db(-10));
    EXPECT_EQ(Saved(x.m, volume, 0), Db(-10));
    ASSERT_GT(x.m.Events().Count(), first);
    // Kept as a copy, because its step is compared again after the mute SET has added further
    // events.
    const CodecEvent sent = *x.m.Events().Recorded(first);
    EXPECT_EQ(sent.EndpointNode, volume);
    EXPECT_EQ(sent.Side, 1u);
    EXPECT_EQ(sent.Mute, 0u);
    LONG reached = 0;
    LONG scaled = 0;
    // The level takes two stages on its way to the codec: the node scales the requested value for
    // the channel, then the capabilities turn the scaled value into a step. The event must carry
    // the scaled value, while the property reads back and saves the unscaled -10 dB.
    ASSERT_EQ(node.ScaleChannelValue(CapsOf(node, 0), 0, Db(-10), &scaled), STATUS_SUCCESS);
    EXPECT_EQ(sent.RequestedGain, scaled);
    EXPECT_EQ(sent.Step, qhda::AmpCapsToStep(CapsOf(node, 0), scaled, &reached));
    // The event says which amplifier it addressed: Flags 1 is the input amplifier, otherwise the
    // output one is read back.
    const auto direction = sent.Flags == 1 ? sim::AmpDirection::Input : sim::AmpDirection::Output;
    const UCHAR amp = x.m.Codec().Amp(UCHAR(sent.NodeId), direction, sim::AmpSide::Left);
    // In an HD Audio amplifier byte the low seven bits are the gain step and bit 7 is the mute, so
    // the two are checked with separate masks.
    EXPECT_EQ(amp & 0x7F, sent.Step);
    EXPECT_EQ(amp & 0x80, 0);

    ASSERT_EQ(x.filter->SetNodeChannel(mute, KSPROPERTY_AUDIO_MUTE, 0, 1).status, STATUS_SUCCESS);
    ASSERT_EQ(x.filter->GetNodeChannel(mute, KSPROPERTY_AUDIO_MUTE, 0, &read).status, STATUS_SUCCESS);
    EXPECT_EQ(read, 1);
    EXPECT_EQ(Saved(x.m, mute, 0), 1);
    // Besides the node's value, the master mute also keeps a state on the endpoint, which has to
    // follow the SET.
    EXPECT_EQ(x.Render().masterMuteState, 1u);
    const CodecEvent muted = *x.m.Events().Recorded(x.m.Events().Count() - 1);
    EXPECT_EQ(muted.Mute, 1u);
    EXPECT_EQ(muted.RequestedGain, scaled);         // the paired volume's level: the gain does not move
    const UCHAR after = x.m.Codec().Amp(UCHAR(muted.NodeId), muted.Flags == 1 ? sim::AmpDirection::Input
                                                                               : sim::AmpDirection::Output,
                                        sim::AmpSide::Left);
    // Only bit 7 may differ from the earlier read: the step that the volume SET programmed has to
    // survive the mute, or unmuting would come back at another level.
    EXPECT_EQ(after & 0x80, 0x80);
    EXPECT_EQ(after & 0x7F, sent.Step);
}

// Every refusal leaves the node value and the registry as they were; a short instance is refused before
// anything is read.
TEST(TopologyProperties, RefusalsChangeNothing)
{
    Mixer x;
    const ULONG volume = x.Row(qhda::kRoleMasterVolume);
    const ULONG mute = x.Row(qhda::kRoleMasterMute);
    const ULONG channels = x.Render().topologyNodes[volume].GetChannelCount();
    // One refused request: the byte lengths of instance and value are given separately from the
    // channel, so that a row can cut either buffer short while the rest of the request stays
    // valid.
    struct Case {
        const char* what;
        ULONG node;
        ULONG id;
        ULONG verb;
        size_t instance;
        LONG channel;
        size_t value;
        NTSTATUS status;
    };
    const ULONG V = KSPROPERTY_AUDIO_VOLUMELEVEL;
    const ULONG M = KSPROPERTY_AUDIO_MUTE;
    const ULONG S = KSPROPERTY_TYPE_SET;
    const ULONG G = KSPROPERTY_TYPE_GET;
    // Channel -1 addresses the whole node and is not supported on these rows, whereas -2 and
    // anything from the channel count upward is an invalid parameter. With six channels, 0 to 5
    // are valid and 6 is the first refused one. A value shorter than a LONG is reported as too
    // small.
    const Case cases[] = {
        { "volume get -1", volume, V, G, 8, -1, 4, STATUS_NOT_SUPPORTED },
        { "volume set -1", volume, V, S, 8, -1, 4, STATUS_NOT_SUPPORTED },
        { "volume set -2", volume, V, S, 8, -2, 4, STATUS_INVALID_PARAMETER },
        { "volume set count", volume, V, S, 8, LONG(channels), 4, STATUS_INVALID_PARAMETER },
        { "volume get beyond", volume, V, G, 8, LONG(channels) + 5, 4, STATUS_INVALID_PARAMETER },
        { "volume short value", volume, V, S, 8, 0, 3, STATUS_BUFFER_TOO_SMALL },
        { "volume short instance", volume, V, S, 2, 0, 4, STATUS_INVALID_PARAMETER },
        { "volume no instance", volume, V, S, 0, 0, 4, STATUS_INVALID_PARAMETER },
        { "mute set -1", mute, M, S, 8, -1, 4, STATUS_NOT_SUPPORTED },
        { "mute set -2", mute, M, S, 8, -2, 4, STATUS_INVALID_PARAMETER },
        { "mute set count", mute, M, S, 8, LONG(channels), 4, STATUS_INVALID_PARAMETER },
        { "mute short value", mute, M, S, 8, 0, 2, STATUS_BUFFER_TOO_SMALL },
        { "mute short instance", mute, M, S, 2, 0, 4, STATUS_INVALID_PARAMETER },
        { "mute short instance get", mute, M, G, 2, 0, 4, STATUS_INVALID_PARAMETER },
    };
    for (const Case& c : cases) {
        const EndpointNode& node = x.Render().topologyNodes[c.node];
        // The node is held by reference and changes in place, so its values are copied before the
        // request to have something to compare with.
        std::vector<LONG> before(node.values, node.values + node.GetChannelCount());
        const std::optional<LONG> saved0 = Saved(x.m, c.node, 0);
        const ULONG events = x.m.Events().Count();
        std::vector<BYTE> instance(c.instance, 0);
        // The channel fills the first four bytes of the instance and the rest stays 0. An instance
        // of 2 bytes gets only the low half of the channel, and an empty one is skipped because
        // its data pointer may be null.
        if (!instance.empty()) {
            std::memcpy(instance.data(), &c.channel, std::min<size_t>(c.instance, sizeof c.channel));
        }
        std::vector<BYTE> value(c.value, 0);
        // A buffer that can hold a LONG gets an acceptable value, -20 dB or mute on, so the
        // refusal can only come from the channel or the instance.
        if (c.value >= 4) {
            const LONG v = c.id == V ? Db(-20) : 1;
            std::memcpy(value.data(), &v, sizeof v);
        }
        const sim::PropertyResult result = x.Call(c.node, c.id, c.verb, instance, value);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(std::vector<LONG>(node.values, node.values + node.GetChannelCount()), before) << c.what;
        EXPECT_EQ(Saved(x.m, c.node, 0), saved0) << c.what;
        // A refused SET must not reach the codec either, so the number of events stays the same.
        EXPECT_EQ(x.m.Events().Count(), events) << c.what;
    }

    // What the dispatch refuses before any handler: no request, another set, a node at or beyond the
    // descriptor's count; an id without a handler is not supported.
    EXPECT_EQ(qhda::TopologyNodePropertyHandler(nullptr), STATUS_INVALID_PARAMETER);
    struct Dispatch {
        const GUID* set;
        ULONG id;
        ULONG node;
        NTSTATUS status;
    };
    // Valid nodes run from 0 to count - 1, so count itself is the first that must be refused.
    const ULONG count = x.filter->Descriptor().NodeCount;
    for (const Dispatch& d : { Dispatch { &KSPROPSETID_Pin, V, volume, STATUS_INVALID_PARAMETER },
                               Dispatch { &KSPROPSETID_Audio, V, count, STATUS_INVALID_PARAMETER },
                               Dispatch { &KSPROPSETID_Audio, V, count + 7, STATUS_INVALID_PARAMETER },
                               Dispatch { &KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, volume, STATUS_NOT_SUPPORTED } }) {
        // The request is built by hand and passed straight to the handler, without going through
        // the filter object. Everything but the fields taken from d is valid, so each status has
        // one possible cause.
        PCPROPERTY_ITEM item { .Set = d.set, .Id = d.id, .Flags = S, .Handler = qhda::TopologyNodePropertyHandler };
        LONG channel = 0;
        LONG level = Db(-30);
        PCPROPERTY_REQUEST request {};
        request.MajorTarget = x.filter->Port().Miniport();
        request.Node = d.node;
        request.PropertyItem = &item;
        request.Verb = S;
        request.InstanceSize = sizeof channel;
        request.Instance = &channel;
        request.ValueSize = sizeof level;
        request.Value = &level;
        EXPECT_EQ(qhda::TopologyNodePropertyHandler(&request), d.status) << d.node << " " << d.id;
    }
}

}  // namespace

namespace {

// Basic support by buffer size, for the six-channel master volume, a stereo volume and a mute. Bytes
// the answer reports are the handler's: a mute's bytes beyond its description read 0, not the pattern
// of the buffer the port hands over.
TEST(TopologyProperties, BasicSupportBySize)
{
    Mixer x;
    const ULONG master = x.Row(qhda::kRoleMasterVolume);
    const ULONG stereo = x.Row(2);
    const ULONG mute = x.Row(qhda::kRoleMasterMute);
    ASSERT_EQ(x.Render().topologyNodes[stereo].GetChannelCount(), 2u);
    struct Row {
        ULONG row;
        ULONG id;
    };
    for (const Row& r : { Row { master, KSPROPERTY_AUDIO_VOLUMELEVEL }, Row { stereo, KSPROPERTY_AUDIO_VOLUMELEVEL },
                          Row { mute, KSPROPERTY_AUDIO_MUTE } }) {
        const bool volume = r.id == KSPROPERTY_AUDIO_VOLUMELEVEL;
        const ULONG m = x.Render().topologyNodes[r.row].GetChannelCount();
        // Only a volume carries member data after the header: 152 bytes for six channels and 88
        // for two. A mute's description ends with the header at 56.
        const ULONG full = volume ? 56 + 16 * m : 56;
        struct Case {
            ULONG size;
            NTSTATUS status;
            ULONG answered;
        };
        // A volume answers in three stages: 4 bytes of access flags, the 40-byte description, or
        // everything once the buffer reaches the full size; a size between two stages gets the
        // smaller one, so 56 bytes still yield 40. A mute answers as many bytes as the buffer has,
        // up to 56. Size 0 asks for the length, and a volume then reports 72, which is room for
        // one member, whatever its channel count.
        const std::vector<Case> cases = {
            { 0, STATUS_BUFFER_OVERFLOW, volume ? 72u : 56u },
            { 3, STATUS_BUFFER_TOO_SMALL, 0 },
            { 4, STATUS_SUCCESS, 4 },
            { 39, STATUS_SUCCESS, volume ? 4u : 39u },
            { 40, STATUS_SUCCESS, 40 },
            { 48, STATUS_SUCCESS, volume ? 40u : 48u },
            { 55, STATUS_SUCCESS, volume ? 40u : 55u },
            { 56, STATUS_SUCCESS, volume ? 40u : 56u },
            { full - 1, STATUS_SUCCESS, volume ? 40u : full - 1 },
            { full, STATUS_SUCCESS, full },
        };
        for (const Case& c : cases) {
            LONG channel = 0;
            // The fill pattern makes writes visible: a byte that still reads 0x5A after the call
            // was not touched by the handler.
            std::vector<BYTE> value(c.size, 0x5A);
            const sim::PropertyResult result =
                x.Call(r.row, r.id, KSPROPERTY_TYPE_BASICSUPPORT, { reinterpret_cast<BYTE*>(&channel), sizeof channel }, value);
            SCOPED_TRACE(testing::Message() << "row " << r.row << " size " << c.size);
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.valueSize, c.answered);
            if (!NT_SUCCESS(result.status)) {
                continue;
            }
            ULONG access = 0;
            std::memcpy(&access, value.data(), sizeof access);
            // 0x203 combines the GET (1), SET (2) and basic support (0x200) flags.
            EXPECT_EQ(access, 0x203u);
            for (ULONG i = c.answered; i < c.size; ++i) {
                EXPECT_EQ(value[i], 0x5A) << "byte " << i << " beyond the answer was written";
            }
            // Below 40 bytes there is no complete description to decode. A mute may still have
            // answered up to 39 bytes, and those after the access flags must be 0.
            if (c.answered < 40) {
                for (ULONG i = 4; i < c.answered; ++i) {
                    EXPECT_EQ(value[i], 0) << "byte " << i;
                }
                continue;
            }
            KSPROPERTY_DESCRIPTION description;
            std::memcpy(&description, value.data(), sizeof description);
            // The description gives the full length even when the buffer was too small for it, so
            // a caller with 40 bytes learns from it how much to allocate.
            EXPECT_EQ(description.DescriptionSize, full);
            EXPECT_EQ(description.PropTypeSet.Set, KSPROPTYPESETID_General);
            // The type ids are the variant types VT_I4 (3) for a level and VT_BOOL (11) for a
            // mute.
            EXPECT_EQ(description.PropTypeSet.Id, volume ? 3u : 11u);
            // A volume gives its channel count here even in the short answer. A mute reports its
            // one members list only when the header fits as well, and 0 below 56 bytes.
            EXPECT_EQ(description.MembersListCount, volume ? m : c.size >= 56 ? 1u : 0u);
            // For a mute answered with 48 bytes, bytes 40 to 47 would be part of a header that
            // does not fit, so they must be 0. From 56 bytes on they hold the real header, which
            // is checked below.
            for (ULONG i = 40; i < c.answered && !volume; ++i) {
                if (i < 56 && c.size >= 56) {
                    continue;       // the members header
                }
                EXPECT_EQ(value[i], 0) << "byte " << i;
            }
            if (c.answered >= 56) {
                KSPROPERTY_MEMBERSHEADER header;
                std::memcpy(&header, value.data() + 40, sizeof header);
                // MembersFlags 2 marks stepped ranges, each 16 bytes long. A mute has no range to
                // describe, so its flags and member size are 0, yet its count still gives the
                // number of channels. Header flag 2 says that the members stand for channels.
                EXPECT_EQ(header.MembersFlags, volume ? 2u : 0u);
                EXPECT_EQ(header.MembersSize, volume ? 16u : 0u);
                EXPECT_EQ(header.MembersCount, m);
                EXPECT_EQ(header.Flags, 2u);
            }
        }
    }
}

}  // namespace

namespace {

// What the SETs saved is what the next start restores: the amplifier comes up at the stepped gain, muted.
TEST(TopologyProperties, SavedVolumeAndMuteComeBackAfterARestart)
{
    std::optional<LONG> level;
    std::optional<LONG> muted;
    ULONG volume = 0;
    ULONG mute = 0;
    UCHAR step = 0;
    {
        Mixer x;
        volume = x.Row(qhda::kRoleMasterVolume);
        mute = x.Row(qhda::kRoleMasterMute);
        ASSERT_EQ(x.filter->SetNodeChannel(volume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, Db(-10)).status, STATUS_SUCCESS);
        ASSERT_EQ(x.filter->SetNodeChannel(mute, KSPROPERTY_AUDIO_MUTE, 0, 1).status, STATUS_SUCCESS);
        level = Saved(x.m, volume, 0);
        muted = Saved(x.m, mute, 0);
        // The last event belongs to the mute SET, and it carries the step of the paired volume.
        // That is the step the restarted amplifier has to show together with its mute.
        const CodecEvent& last = *x.m.Events().Recorded(x.m.Events().Count() - 1);
        step = UCHAR(last.Step);
    }
    // This also guarantees that level holds a value before it is dereferenced for the second
    // machine.
    ASSERT_EQ(level, Db(-10));
    ASSERT_EQ(muted, 1);
    // Writes two digits behind a fixed leading 0, so it suits rows up to 99; row 12 gives Node012.
    auto name = [](ULONG row) {
        std::u16string digits = u"000";
        digits[1] = char16_t(u'0' + row / 10 % 10);
        digits[2] = char16_t(u'0' + row % 10);
        return u"GlobalSettings\\RearLineOut\\Node" + digits;
    };
    // The second machine is given only the two saved values. The cast keeps the bits of the
    // negative level: -10 dB is stored as 0xFFF60000.
    etest::EndpointMachine again({ etest::Dword(name(volume), u"Chan000", ULONG(*level)),
                                   etest::Dword(name(mute), u"Chan000", 1) },
                                 "kind1.codec", etest::ModelSource::Production);
    ASSERT_TRUE(again.booted);
    EXPECT_EQ(again.Render().topologyNodes[volume].values[0], Db(-10));
    EXPECT_EQ(again.Render().topologyNodes[mute].values[0], 1);
    // Reads the amplifier itself, not the events, because the point is the state the codec is in
    // once the start is over.
    const UCHAR amp = again.Codec().Amp(0x10, sim::AmpDirection::Output, sim::AmpSide::Left);
    EXPECT_EQ(amp & 0x7F, step);
    EXPECT_EQ(amp & 0x80, 0x80);
    EXPECT_TRUE(again.RemovesCleanly());
}

// A volume on a branch the endpoint does not route still stores and saves its value but sends nothing.
TEST(TopologyProperties, VolumeOfAnUnselectedBranchIsStoredWithoutAnEvent)
{
    Mixer x;
    const ULONG row = x.Row(2);
    EndpointNode& node = x.Render().topologyNodes[row];
    // Clearing the selection by hand puts the row on a branch that is not routed, without having
    // to change the endpoint's routing.
    node.selected = 0;
    const ULONG events = x.m.Events().Count();
    ASSERT_EQ(x.filter->SetNodeChannel(row, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, Db(-7.5)).status, STATUS_SUCCESS);
    EXPECT_EQ(x.m.Events().Count(), events);
    EXPECT_EQ(node.values[1], Db(-7.5));
    EXPECT_EQ(Saved(x.m, row, 1), Db(-7.5));
    // The counter-check: with the selection back, the same kind of SET sends exactly one event, so
    // the silence above came from the selection. Channel 1 is side 2, the right.
    node.selected = 1;
    ASSERT_EQ(x.filter->SetNodeChannel(row, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, Db(-6)).status, STATUS_SUCCESS);
    ASSERT_EQ(x.m.Events().Count(), events + 1);
    EXPECT_EQ(x.m.Events().Recorded(events)->Side, 2u);
}

}  // namespace

namespace {

// The recording source: a SET moves the node's selection and the codec's selector and is saved; an input
// the mux does not have changes nothing.
TEST(TopologyProperties, RecordingSourceSelectsAndSaves)
{
    etest::EndpointMachine m({}, "kind1.codec", etest::ModelSource::Production);
    ASSERT_TRUE(m.booted);
    sim::AudioStack stack { m.Ctx() };
    std::unique_ptr<sim::KsFilter> filter;
    ASSERT_EQ(stack.OpenFilter(u"RearLineInTopo", &filter), STATUS_SUCCESS);
    const std::optional<ULONG> mux = filter->FindNode(KSNODETYPE_MUX);
    ASSERT_TRUE(mux.has_value());
    EndpointNode& node = m.Capture().topologyNodes[*mux];
    LONG current = 0;
    ASSERT_EQ(filter->GetNodeChannel(*mux, KSPROPERTY_AUDIO_MUX_SOURCE, 0, &current).status, STATUS_SUCCESS);
    // Picks an input that differs from the current one, so the SET has to change something: 2 if
    // the selection is 1, otherwise 1.
    const LONG other = current == 1 ? 2 : 1;
    ASSERT_EQ(filter->SetNodeChannel(*mux, KSPROPERTY_AUDIO_MUX_SOURCE, 0, other).status, STATUS_SUCCESS);
    // The selection is held by the node, the model and the registry. Each is checked, since
    // agreement of one with the request says nothing about the others.
    ULONG selected = 0;
    ASSERT_EQ(node.GetSelectedInput(&selected), STATUS_SUCCESS);
    EXPECT_EQ(selected, ULONG(other));
    EXPECT_EQ(m.Adapter()->Model()->SelectedOutput(), ULONG(other));
    // The path appends a single digit to Node00, so it is right only while the mux row is below
    // 10.
    std::optional<sim::RegistryValue> saved =
        m.Value(u"GlobalSettings\\RearLineIn\\Node00" + std::u16string(1, char16_t(u'0' + *mux)), u"Chan000");
    ASSERT_TRUE(saved.has_value());
    // The saved number is little-endian, so its first byte is the whole of a small input index.
    EXPECT_EQ(saved->data[0], BYTE(other));
    LONG read = 0;
    ASSERT_EQ(filter->GetNodeChannel(*mux, KSPROPERTY_AUDIO_MUX_SOURCE, 0, &read).status, STATUS_SUCCESS);
    EXPECT_EQ(read, other);

    // The exact status is left open; what counts is that the SET fails and that the model and the
    // registry still hold the earlier input.
    EXPECT_NE(filter->SetNodeChannel(*mux, KSPROPERTY_AUDIO_MUX_SOURCE, 0, 40).status, STATUS_SUCCESS);
    EXPECT_EQ(m.Adapter()->Model()->SelectedOutput(), ULONG(other));
    EXPECT_EQ(m.Value(u"GlobalSettings\\RearLineIn\\Node00" + std::u16string(1, char16_t(u'0' + *mux)), u"Chan000")->data[0],
              BYTE(other));
    filter.reset();
    EXPECT_TRUE(m.RemovesCleanly());
}

}  // namespace

namespace {

// The AGC switch: channel 0 only; a SET becomes the endpoint's switch and is saved.
TEST(TopologyProperties, AgcSwitchOnChannelZero)
{
    Mixer x;
    const std::optional<ULONG> agc = x.filter->FindNode(KSNODETYPE_AGC);
    ASSERT_TRUE(agc.has_value());
    const EndpointNode& node = x.Render().topologyNodes[*agc];
    const LONG before = node.values[0];
    struct Case {
        const char* what;
        ULONG verb;
        size_t instance;
        LONG channel;
        size_t value;
        NTSTATUS status;
        ULONG answered;
    };
    // Unlike the volume, this switch answers every channel other than 0, including -1, with "not
    // implemented". Each refusal also reports a value size of 4, even when the fault lies in the
    // channel or the instance.
    const Case refusals[] = {
        { "channel 1", KSPROPERTY_TYPE_SET, 8, 1, 4, STATUS_NOT_IMPLEMENTED, 4 },
        { "channel -1", KSPROPERTY_TYPE_GET, 8, -1, 4, STATUS_NOT_IMPLEMENTED, 4 },
        { "short value", KSPROPERTY_TYPE_SET, 8, 0, 2, STATUS_BUFFER_TOO_SMALL, 4 },
        { "short instance", KSPROPERTY_TYPE_SET, 2, 0, 4, STATUS_INVALID_PARAMETER, 4 },
    };
    for (const Case& c : refusals) {
        std::vector<BYTE> instance(c.instance, 0);
        if (!instance.empty()) {
            std::memcpy(instance.data(), &c.channel, std::min<size_t>(c.instance, sizeof c.channel));
        }
        std::vector<BYTE> value(c.value, 1);
        const sim::PropertyResult result = x.Call(*agc, KSPROPERTY_AUDIO_AGC, c.verb, instance, value);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.valueSize, c.answered) << c.what;
        EXPECT_EQ(node.values[0], before) << c.what;
    }
    // Flips whatever the start left, so the SET is a real change from either state.
    const LONG on = before == 0 ? 1 : 0;
    ASSERT_EQ(x.filter->SetNodeChannel(*agc, KSPROPERTY_AUDIO_AGC, 0, on).status, STATUS_SUCCESS);
    // The switch lands in the endpoint's speakerOffSwitch, which is checked apart from the node's
    // value and the saved one.
    EXPECT_EQ(x.Render().speakerOffSwitch, ULONG(on));
    EXPECT_EQ(Saved(x.m, *agc, 0), on);
    // Starts at -1, which is neither switch state, so a GET that writes nothing cannot pass by
    // accident.
    LONG read = -1;
    ASSERT_EQ(x.filter->GetNodeChannel(*agc, KSPROPERTY_AUDIO_AGC, 0, &read).status, STATUS_SUCCESS);
    EXPECT_EQ(read, on);
}

}  // namespace

namespace {

// The member count from the header behind the 40-byte description: the number of sliders a mixer
// is offered for the row. It returns 0 when the request fails or the answer is too short to
// contain a header, which the tests' expected count of 1 does not match.
ULONG MembersOf(sim::KsFilter& filter, ULONG row, ULONG id)
{
    std::vector<BYTE> answer;
    if (!NT_SUCCESS(filter.NodeBasicSupport(row, id, 0, &answer).status) || answer.size() < 56) {
        return 0;
    }
    KSPROPERTY_MEMBERSHEADER header;
    std::memcpy(&header, answer.data() + 40, sizeof header);
    return header.MembersCount;
}

// With Flags2 bit 14 a capture microphone volume is one slider: basic support shows one member, and a
// SET on any channel (or the whole node) moves every channel; its input amplifier stays at its lowest
// step below 0 dB and follows the level above it.
TEST(TopologyProperties, MicrophoneVolumeAsOneSlider)
{
    etest::EndpointMachine m({ etest::Dword(u"Settings\\OEM", u"Flags2", 1u << 14) }, "kind1.codec",
                             etest::ModelSource::Production);
    ASSERT_TRUE(m.booted);
    sim::AudioStack stack { m.Ctx() };
    std::unique_ptr<sim::KsFilter> filter;
    ASSERT_EQ(stack.OpenFilter(u"RearLineInTopo", &filter), STATUS_SUCCESS);
    const ULONG row = m.Adapter()->Model()->MapPin(qhda::kMapCaptureRow, 4);
    ASSERT_LT(row, m.Capture().topologyNodeCount);
    EndpointNode& node = m.Capture().topologyNodes[row];
    ASSERT_EQ(node.GetChannelCount(), 2u);
    ASSERT_EQ(node.inputAmp, 1u);
    EXPECT_EQ(MembersOf(*filter, row, KSPROPERTY_AUDIO_VOLUMELEVEL), 1u);
    struct Case {
        LONG channel;
        LONG level;
        bool lowest;
    };
    // The cases cover the whole node (-1), the second channel and the first. -6 dB and the lowest
    // possible LONG must both end at step 0, and +12 dB must end above it.
    for (const Case& c : { Case { -1, Db(-6), true }, Case { 1, Db(12), false }, Case { 0, LONG(0x80000000), true } }) {
        const ULONG first = m.Events().Count();
        ASSERT_EQ(filter->SetNodeChannel(row, KSPROPERTY_AUDIO_VOLUMELEVEL, c.channel, c.level).status, STATUS_SUCCESS)
            << c.channel;
        // The nodes store the requested level as it came, even 0x80000000; only the step sent to
        // the codec is limited.
        EXPECT_EQ(node.values[0], c.level);
        EXPECT_EQ(node.values[1], c.level);
        EXPECT_EQ(node.masterValue, c.level);
        // One SET sends two events, channel 0 first and then channel 1, whichever channel the
        // request named.
        ASSERT_EQ(m.Events().Count(), first + 2) << c.channel;
        for (ULONG i = 0; i < 2; ++i) {
            const CodecEvent& e = *m.Events().Recorded(first + i);
            EXPECT_EQ(e.Channel, LONG(i));
            EXPECT_EQ(e.RequestFlag, 1u);
            EXPECT_EQ(e.Step == 0, c.lowest) << c.channel << " step " << e.Step;
        }
    }
    filter.reset();
    EXPECT_TRUE(m.RemovesCleanly());
}

}  // namespace

namespace {

// Flags4 bit 15 with a headphone plugged and no line-out: the master volume and mute are one slider, and
// a channel-0 SET goes to channel 1 on the codec and in the registry while channel 1's stored value stays.
TEST(TopologyProperties, HeadphoneMirrorSendsAndSavesChannelOne)
{
    etest::EndpointMachine m({ etest::Dword(u"Settings\\OEM", u"Flags4", 1u << 15) }, "kind1.codec",
                             etest::ModelSource::Production);
    ASSERT_TRUE(m.booted);
    // The list has a present headphone and no line-out jack, which is the condition for mirroring;
    // the jacks are set before the filter is opened and asked for its sliders.
    k1test::SetJacks(*m.Adapter()->FunctionGroup(), { { .pin = 0x1B, .kind = qhda::kJackHeadphone, .present = true } });
    sim::AudioStack stack { m.Ctx() };
    std::unique_ptr<sim::KsFilter> filter;
    ASSERT_EQ(stack.OpenFilter(u"RearLineOutTopo", &filter), STATUS_SUCCESS);
    qhda::CodecModel& model = *m.Adapter()->Model();
    const ULONG volume = model.MapPin(qhda::kMapRenderRow, qhda::kRoleMasterVolume);
    const ULONG mute = model.MapPin(qhda::kMapRenderRow, qhda::kRoleMasterMute);
    EXPECT_EQ(MembersOf(*filter, volume, KSPROPERTY_AUDIO_VOLUMELEVEL), 1u);
    EXPECT_EQ(MembersOf(*filter, mute, KSPROPERTY_AUDIO_MUTE), 1u);
    struct Row {
        ULONG row;
        ULONG id;
        LONG value;
    };
    for (const Row& r : { Row { volume, KSPROPERTY_AUDIO_VOLUMELEVEL, Db(-12) }, Row { mute, KSPROPERTY_AUDIO_MUTE, 1 } }) {
        const EndpointNode& node = m.Render().topologyNodes[r.row];
        // Taken before the SET, since the check below is that this value does not follow channel
        // 0.
        const LONG stored1 = node.values[1];
        const ULONG first = m.Events().Count();
        ASSERT_EQ(filter->SetNodeChannel(r.row, r.id, 0, r.value).status, STATUS_SUCCESS) << r.row;
        ASSERT_EQ(m.Events().Count(), first + 2) << r.row;
        const CodecEvent& left = *m.Events().Recorded(first);
        const CodecEvent& right = *m.Events().Recorded(first + 1);
        EXPECT_EQ(left.Channel, 0);
        EXPECT_EQ(right.Channel, 1);
        // The mirrored event goes to the opposite side: if channel 0 went out on side 1, channel 1
        // must use side 2, and the other way round.
        EXPECT_EQ(right.Side, left.Side == 1 ? 2u : 1u);
        EXPECT_EQ(right.Step, left.Step);
        EXPECT_EQ(right.Mute, left.Mute);
        EXPECT_EQ(node.values[0], r.value);
        EXPECT_EQ(node.values[1], stored1);
        std::u16string digits = u"000";
        digits[1] = char16_t(u'0' + r.row / 10 % 10);
        digits[2] = char16_t(u'0' + r.row % 10);
        // Both saved channels must hold the new value, although channel 1's value in the node has
        // just been shown to be the old one.
        for (const char16_t* channel : { u"Chan000", u"Chan001" }) {
            std::optional<sim::RegistryValue> saved = m.Value(u"GlobalSettings\\RearLineOut\\Node" + digits, channel);
            ASSERT_TRUE(saved.has_value());
            LONG value = 0;
            std::memcpy(&value, saved->data.data(), sizeof value);
            EXPECT_EQ(value, r.value) << r.row;
        }
    }
    // The filter has to be closed before the removal check, as it would otherwise stay open until
    // the end of the test.
    filter.reset();
    EXPECT_TRUE(m.RemovesCleanly());
}

}  // namespace

namespace {

TEST(TopologyProperties, CpuResourcesAreNotOnTheHostProcessor)
{
    Mixer x;
    const ULONG volume = x.Row(qhda::kRoleMasterVolume);
    LONG channel = 0;
    // The answer expected below is four zero bytes, so the buffer starts with another pattern to
    // prove that the handler wrote them.
    std::vector<BYTE> value(4, 0x5A);
    sim::PropertyResult result = x.Call(volume, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET,
                                        { reinterpret_cast<BYTE*>(&channel), sizeof channel }, value);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.valueSize, 4u);
    EXPECT_EQ(value, std::vector<BYTE>(4, 0));
    // Two bytes cannot hold the answer: the request fails, reports the 4 bytes it needs and leaves
    // the buffer as it was, with no partial write.
    std::vector<BYTE> small(2, 0x5A);
    result = x.Call(volume, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET,
                    { reinterpret_cast<BYTE*>(&channel), sizeof channel }, small);
    EXPECT_EQ(result.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(result.valueSize, 4u);
    EXPECT_EQ(small, std::vector<BYTE>(2, 0x5A));
}

}  // namespace
