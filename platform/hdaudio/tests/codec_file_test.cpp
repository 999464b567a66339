#include "hdaudio/codec_file.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

using namespace hda;

constexpr const char* kSmall = R"(# two widgets and a vendor node
codec "small"
vendor 0x5154
device 0x7610
revision 0x00100000
function-group 1
  unsol
  gpio count=3 unsol
node 2 input
  caps stereo
  in-amp offset=0x10 steps=0x20 size=3 mute
  connections long 3 4
  power-states d0 d3 d3cold
node 3 pin
  caps unsol
  pin-caps output presence vref-80
  config 0x01014010
  present
node 4 vendor
  register set=0x4 get=0xC index=15:12 1=0x540 12=0x7 keep
)";

TEST(CodecFile, DerivesCapabilitiesFromWhatABlockDeclares)
{
    const CodecFileResult result = CodecFile::Parse(kSmall, "small.codec");
    ASSERT_TRUE(result.Ok()) << result.error.Text();
    const CodecDescription& codec = *result.codec;
    EXPECT_EQ(codec.name, "small");
    EXPECT_EQ(codec.FirstWidgetNode(), 2);
    ASSERT_EQ(codec.widgets.size(), 3u);
    EXPECT_EQ(codec.functionGroup.Parameter(kParamFunctionGroupType), kFunctionGroupAudio | kFunctionGroupUnsolCapable);
    EXPECT_EQ(codec.functionGroup.Parameter(kParamGpioCount), 3u | (1u << 30));

    const NodeDescription& input = codec.widgets[0];
    EXPECT_EQ(input.Caps(), (1u << 20) | kCapStereo | kCapInAmp | kCapAmpOverride | kCapConnectionList | kCapPowerControl);
    EXPECT_EQ(input.Parameter(kParamInAmpCaps), 0x80032010u);
    EXPECT_EQ(input.Parameter(kParamConnectionListLength), 0x82u);   // two entries, long form
    EXPECT_EQ(input.Parameter(kParamPowerStates), kPowerD0 | kPowerD3 | kPowerD3Cold);

    const NodeDescription& pin = codec.widgets[1];
    EXPECT_EQ(pin.Caps(), (4u << 20) | kCapUnsolicited);
    EXPECT_EQ(pin.Parameter(kParamPinCaps), kPinOutput | kPinPresenceDetect | kPinVref80);
    EXPECT_EQ(pin.configDefault, 0x01014010u);
    EXPECT_TRUE(pin.present);

    const NodeDescription& vendor = codec.widgets[2];
    EXPECT_EQ(vendor.Caps(), 0xFu << 20);
    ASSERT_EQ(vendor.registerBanks.size(), 1u);
    EXPECT_EQ(vendor.registerBanks[0].indexShift, 12);
    EXPECT_EQ(vendor.registerBanks[0].initialValues.at(1), 0x540);
    EXPECT_EQ(vendor.registerBanks[0].initialValues.at(12), 0x7);
    EXPECT_TRUE(vendor.registerBanks[0].keepOnReset);
}

struct BadFile {
    const char* text;
    int line;
    const char* message;   // a part of the message
};

constexpr const char* kHead = "vendor 0x5154\ndevice 0x7610\nfunction-group 1\n";

TEST(CodecFile, RejectsABadFileWithTheLineOfTheFault)
{
    const std::string head = kHead;
    const BadFile cases[] = {
        { "vendor 0x5154\ndevice 0x7610\nfunktion-group 1\n", 3, "unknown key 'funktion-group'" },
        { "vendor 0x5154\ndevice 7610x\n", 2, "not a number" },
        { "vendor 0x15154\n", 1, "above 65535" },
        { "vendor 0x5154\nnode 2 pin\n", 2, "follow the function-group" },
        { "vendor 0x5154\ndevice 0x7610\n", 0, "function-group" },
        { "function-group 1\nnode 2 pin\n", 0, "vendor and a device" },
    };
    const BadFile nodeCases[] = {
        { "node 2 pin\nnode 4 pin\n", 5, "widget nodes must be consecutive" },
        { "node 2 speaker\n", 4, "unknown widget type 'speaker'" },
        { "node 2 output\n  pin-caps output\n", 5, "pin-caps belongs to a pin" },
        { "node 2 pin\n  pin-caps output vref80\n", 5, "unknown pin capability 'vref80'" },
        { "node 2 pin\n  out-amp offset=0x80\n", 5, "offset 0x80 is above 127" },
        { "node 2 mixer\n  connections 3 9\nnode 3 pin\n", 5, "connects to node 9" },
        { "node 2 mixer\n  connections 0x1FF\n", 5, "short-form entry" },
        { "node 2 vendor\n  register set=0x4 get=0xC index=15:12 16=0x1\n", 5, "does not fit this bank" },
        { "node 2 vendor\n  register set=0x4 get=0xC index=15:12 1=0x1000\n", 5, "above 4095" },
        { "node 2 vendor\n  register set=0x4 get=0xF0C\n", 5, "4-bit or both 12-bit" },
        { "node 2 vendor\n  answer 0x108\n", 5, "answer takes" },
        { "node 1 pin\n", 4, "after the function group" },
    };
    std::vector<BadFile> all(std::begin(cases), std::end(cases));
    std::vector<std::string> texts;
    texts.reserve(std::size(nodeCases));
    for (const BadFile& c : nodeCases) {
        texts.push_back(head + c.text);
        all.push_back({ texts.back().c_str(), c.line, c.message });
    }
    for (const BadFile& c : all) {
        const CodecFileResult result = CodecFile::Parse(c.text, "bad.codec");
        ASSERT_FALSE(result.Ok()) << c.text;
        EXPECT_EQ(result.error.line, c.line) << c.text << "\n" << result.error.Text();
        EXPECT_NE(result.error.message.find(c.message), std::string::npos) << result.error.Text();
        if (c.line > 0) {
            EXPECT_EQ(result.error.Text().rfind("bad.codec:" + std::to_string(c.line) + ": ", 0), 0u) << result.error.Text();
        }
    }
}

TEST(CodecFile, AMissingFileIsAnErrorWithoutALine)
{
    const CodecFileResult result = CodecFile::Load("/nonexistent/none.codec");
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.error.line, 0);
    EXPECT_EQ(result.error.Text(), "/nonexistent/none.codec: cannot open the codec file");
}

}  // namespace
}  // namespace sim
