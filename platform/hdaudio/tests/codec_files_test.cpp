// The codec files of machine/codecs: each loads, its ids select the model kind it is named for, and
// it has the nodes that kind's driver code relies on. A fixture edit that breaks a kind fails here
// rather than deep inside a driver test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "codec_ids.h"
#include "hdaudio/codec.h"
#include "hdaudio/codec_file.h"

namespace sim {
namespace {

using namespace hda;

std::string CodecPath(const char* name)
{
    return std::string(QHDA_CODEC_DIR) + "/" + name;
}

Codec LoadCodec(const char* name)
{
    CodecFileResult result = CodecFile::Load(CodecPath(name));
    if (!result.Ok()) {
        ADD_FAILURE() << result.error.Text();
        return Codec(CodecDescription {});
    }
    return Codec(std::move(*result.codec));
}

struct KindCase {
    const char* file;
    int32_t kind;
    UCHAR firstNode;
    UCHAR lastNode;
};
constexpr KindCase kKinds[] = {
    { "kind0.codec", 0, 16, 30 },      { "kind0_6ch.codec", 0, 16, 31 }, { "kind1.codec", 1, 16, 27 },
    { "kind3.codec", 3, 16, 30 },      { "kind4.codec", 4, 16, 39 },     { "kind4_no38.codec", 4, 16, 39 },
    { "kind5.codec", 5, 16, 39 },      { "foreign.codec", 2, 2, 5 },     { "unknown.codec", qhda::kModelKindUndecided, 16, 30 },
    { "kind1_r0101.codec", 1, 16, 27 },
};

TEST(CodecFiles, EachFileSelectsTheKindItIsNamedFor)
{
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QHDA_CODEC_DIR)) {
        files += entry.path().extension() == ".codec";
    }
    EXPECT_EQ(files, std::size(kKinds)) << "a codec file without a row here";
    for (const KindCase& c : kKinds) {
        Codec codec = LoadCodec(c.file);
        const ULONG id = codec.Send(Command(codec.Address(), 0, kGetParameter, kParamVendorId));
        EXPECT_EQ(qhda::ModelKindForIds(USHORT(id >> 16), USHORT(id)), c.kind) << c.file;
        const ULONG nodes = codec.Send(Command(codec.Address(), 1, kGetParameter, kParamSubordinateNodes));
        EXPECT_EQ(nodes >> 16, c.firstNode) << c.file;
        EXPECT_EQ(nodes & 0xFFFF, ULONG(c.lastNode - c.firstNode + 1)) << c.file;
    }
}

std::vector<USHORT> Connections(const Codec& codec, UCHAR node)
{
    const NodeDescription* widget = codec.Description().Widget(node);
    return widget ? widget->connections : std::vector<USHORT> {};
}

WidgetType TypeOf(const Codec& codec, UCHAR node)
{
    const NodeDescription* widget = codec.Description().Widget(node);
    return widget ? widget->type : WidgetType::VendorDefined;
}

ULONG InAmpSteps(const Codec& codec, UCHAR node)
{
    return AmpNumSteps(codec.Peek(node, kGetParameter, kParamInAmpCaps));
}

// Each kind's driver code looks connections up by index, writes gains up to 74 and powers its
// pins and converters; the files must allow all of it.
TEST(CodecFiles, LayoutsHoldWhatTheirKindsUse)
{
    using List = std::vector<USHORT>;
    struct ListCase { const char* file; UCHAR node; List connections; };
    const ListCase lists[] = {
        { "kind1.codec", 26, { 23, 20, 18, 17, 21 } }, { "kind1.codec", 23, { 25, 20, 18, 17, 21 } },
        { "kind0.codec", 19, { 16, 25, 28 } },         { "kind0_6ch.codec", 20, { 16, 25, 28, 31 } },
        { "kind0.codec", 26, { 19, 20, 21, 23 } },     { "kind3.codec", 20, { 29, 23, 24 } },
        { "kind4.codec", 20, { 23, 24, 35, 36, 39 } }, { "kind4.codec", 21, { 23, 24 } },
        { "kind4.codec", 23, { 26, 27, 29, 30 } },     { "kind5.codec", 24, { 26, 27 } },
        { "kind5.codec", 36, { 35, 39, 30 } },
    };
    for (const ListCase& c : lists) {
        EXPECT_EQ(Connections(LoadCodec(c.file), c.node), c.connections) << c.file << " node " << int(c.node);
    }
    for (const char* file : { "kind4.codec", "kind4_no38.codec", "kind5.codec" }) {
        const Codec codec = LoadCodec(file);
        for (UCHAR pin : { 25, 27, 28, 29, 31 }) {
            EXPECT_EQ(Connections(codec, pin), (List { 16, 17, 38 })) << file << " pin " << int(pin);
        }
        EXPECT_EQ(TypeOf(codec, 37), WidgetType::VendorDefined) << file;
    }
    EXPECT_EQ(TypeOf(LoadCodec("kind4.codec"), 38), WidgetType::AudioOutput);
    EXPECT_EQ(TypeOf(LoadCodec("kind4_no38.codec"), 38), WidgetType::VendorDefined);

    struct StepsCase { const char* file; UCHAR node; };
    const StepsCase gain74[] = { { "kind3.codec", 20 }, { "kind3.codec", 21 }, { "kind4.codec", 36 },
                                 { "kind4.codec", 20 }, { "kind5.codec", 36 }, { "kind5.codec", 20 } };
    for (const StepsCase& c : gain74) {
        EXPECT_GE(InAmpSteps(LoadCodec(c.file), c.node), 74u) << c.file << " node " << int(c.node);
    }

    for (const KindCase& c : kKinds) {
        const Codec codec = LoadCodec(c.file);
        for (const NodeDescription& widget : codec.Description().widgets) {
            const bool powered = widget.type == WidgetType::PinComplex || widget.type == WidgetType::AudioOutput ||
                                 widget.type == WidgetType::AudioInput;
            if (powered) {
                EXPECT_TRUE(widget.Caps() & kCapPowerControl) << c.file << " node " << int(widget.node);
            }
        }
    }
}

// The vendor registers the kinds program are where their driver code looks for them.
TEST(CodecFiles, VendorRegistersAnswerInEachKindsLayout)
{
    Codec kind1 = LoadCodec("kind1.codec");
    EXPECT_EQ(kind1.Send(Command(0, 27, 0xC, 0)), 0x0001u);
    kind1.Send(Command(0, 27, 0x4, 0x0201));
    EXPECT_EQ(kind1.VendorRegister(27, 0x4), 0x0201);
    kind1.Send(Command(0, 27, 0x108, 0));
    EXPECT_TRUE(kind1.Log().Entries().back().handled);

    Codec kind0 = LoadCodec("kind0.codec");
    for (USHORT set : { 0x3, 0x4, 0x6 }) {
        kind0.Send(Command(0, 30, set, 0x2000 | set));
        EXPECT_EQ(kind0.Send(Command(0, 30, USHORT(set + 8), 0)), 0x2000u | set);
    }

    Codec kind3 = LoadCodec("kind3.codec");
    kind3.Send(Command(0, 30, 0x3, 0x0512));
    EXPECT_EQ(kind3.Send(Command(0, 30, 0xB, 0x0500)), 0x12u);

    for (const char* file : { "kind4.codec", "kind5.codec" }) {
        Codec codec = LoadCodec(file);
        HDAUDIO_CODEC_TRANSFER read {};
        read.Output.Command = Command(0, 37, 0xA, 9 << 12);   // register 2.9
        ASSERT_EQ(codec.Transfer({ &read, 1 }, {}), STATUS_SUCCESS);
        EXPECT_EQ(read.Input.Response, 0x088u) << file;
        EXPECT_EQ(read.Input.IsValid, 1u) << file;
        codec.Send(Command(0, 37, 0x4, (12 << 12) | 0x3C5));   // register 4.12
        EXPECT_EQ(codec.Send(Command(0, 37, 0xC, 12 << 12)), 0x3C5u) << file;
        EXPECT_EQ(codec.Send(Command(0, 1, kGetConfigDefault, 0)) >> 24, 0xE4u) << file;
    }
}

}  // namespace
}  // namespace sim
