#include "hdaudio/codec.h"

#include <gtest/gtest.h>

#include "hdaudio/codec_file.h"

namespace sim {
namespace {

using namespace hda;

// A small codec with one of each thing the tests need: a stereo converter, a mono beep, a mixer with
// a short list of five, a selector with a long list of three, a jack, a pin without presence detect,
// a digital converter, a processing widget and a vendor node with the three register layouts.
constexpr const char* kFixture = R"(
vendor 0x5154
device 0x7641
revision 0x00100200
subsystem 0x10251234
address 2
function-group 1
  unsol
  power-states d0 d1 d2 d3 d3cold
  gpio count=4 unsol
  config 0xE400C000
node 2 output
  caps stereo digital
  out-amp offset=0x57 steps=0x57 size=2 mute
  power-states d0 d3
node 3 beep
  out-amp offset=3 steps=7 size=0x0B mute
node 4 mixer
  caps stereo
  in-amp offset=0x17 steps=0x1F size=5 mute
  connections 2 5 6 7 8
node 5 selector
  caps stereo
  out-amp offset=0 steps=3 size=0x27
  connections long 6 7 8
node 6 pin
  caps stereo unsol
  pin-caps output input headphone presence impedance vref-hiz vref-50 vref-80 eapd
  out-amp offset=0x57 steps=0x57 size=2 mute
  connections 2 4
  power-states d0 d3 d3cold
  config 0x0221401F
  impedance 0x1234
node 7 pin
  caps stereo unsol
  pin-caps input
  config 0x90A60140
node 8 input
  caps stereo processing
  in-amp offset=0x27 steps=0x5F size=1 mute
  connections 6 7
  processing coefficients=4
node 9 vendor
  register set=0x2 get=0xA index=15:12 9=0x088
  register set=0x3 get=0xB index=15:8 keep
  register set=0x6 get=0xE value=0x0001
  answer 0x10800 0x5A
)";

CodecDescription Fixture()
{
    CodecFileResult result = CodecFile::Parse(kFixture, "fixture.codec");
    EXPECT_TRUE(result.Ok()) << result.error.Text();
    return std::move(*result.codec);
}

class CodecTest : public ::testing::Test {
protected:
    ULONG Send(UCHAR node, USHORT verb, USHORT payload = 0, KIRQL irql = 0)
    {
        return m_codec.Send(Command(2, node, verb, payload), { .irql = irql });
    }

    Codec m_codec { Fixture() };
};

TEST_F(CodecTest, RootAndFunctionGroupDescribeTheCodec)
{
    EXPECT_EQ(Send(0, kGetParameter, kParamVendorId), 0x51547641u);
    EXPECT_EQ(Send(0, kGetParameter, kParamRevisionId), 0x00100200u);
    EXPECT_EQ(Send(0, kGetParameter, kParamSubordinateNodes), 0x00010001u);
    // Start node 2 and count 8: the HD Audio fields (23:16, 7:0) and a 16/16 reading agree.
    const ULONG nodes = Send(1, kGetParameter, kParamSubordinateNodes);
    EXPECT_EQ(nodes, 0x00020008u);
    EXPECT_EQ(nodes >> 16, (nodes >> 16) & 0xFF);
    EXPECT_EQ(nodes & 0xFFFF, nodes & 0xFF);
    EXPECT_EQ(Send(1, kGetParameter, kParamFunctionGroupType), 0x101u);
    EXPECT_EQ(Send(1, kGetSubsystemId), 0x10251234u);
    EXPECT_EQ(Send(6, kGetParameter, kParamConnectionListLength), 2u);
    EXPECT_EQ(Send(5, kGetParameter, kParamConnectionListLength), 0x83u);
}

TEST_F(CodecTest, AmplifiersKeepStatePerDirectionIndexAndSide)
{
    // Set payload: 15 out, 14 in, 13 left, 12 right, 11:8 index, 7 mute, 6:0 gain.
    // Get payload: 15 output (1) / input (0), 13 left (1) / right (0), 3:0 index.
    Send(4, kSetAmpGainMute, 0x7000 | 0x0200 | 0x15);   // input, both sides, index 2, gain 0x15
    Send(4, kSetAmpGainMute, 0x6000 | 0x0400 | 0x80);   // input, left, index 4, muted
    Send(6, kSetAmpGainMute, 0xA000 | 0x0300 | 0x4A);   // pin output, left only (index ignored)
    Send(3, kSetAmpGainMute, 0xB000 | 0x85);            // mono beep: the right side does not exist
    Send(5, kSetAmpGainMute, 0xB000 | 0x82);            // boost amplifier that cannot mute

    struct Read { UCHAR node; USHORT payload; UCHAR expected; };
    const Read reads[] = {
        { 4, 0x2002, 0x15 }, { 4, 0x0002, 0x15 },        // index 2 both sides
        { 4, 0x2004, 0x80 }, { 4, 0x0004, 0x97 },        // index 4: left muted, right untouched (power-on)
        { 4, 0x2000, 0x97 },                             // index 0 untouched: 0 dB (offset 0x17), muted
        { 4, 0xA000, 0x00 },                             // the mixer has no output amplifier
        { 6, 0xA000, 0x4A }, { 6, 0xA003, 0x4A },        // one output amplifier, whatever the index
        { 6, 0x8000, 0xD7 },                             // right side untouched
        { 3, 0xA000, 0x85 }, { 3, 0x8000, 0x83 },
        { 5, 0xA000, 0x02 }, { 5, 0x8000, 0x02 },        // the mute bit does not stick
    };
    for (const Read& r : reads) {
        EXPECT_EQ(Send(r.node, kGetAmpGainMute, r.payload), r.expected) << "node " << int(r.node) << " get " << std::hex << r.payload;
    }
    EXPECT_EQ(m_codec.Amp(4, AmpDirection::Input, AmpSide::Left, 2), 0x15);
}

TEST_F(CodecTest, ConnectionListsAnswerInShortAndLongForm)
{
    // Short form, five entries: four 8-bit entries per response, lowest first.
    EXPECT_EQ(Send(4, kGetConnectionList, 0), 0x07060502u);
    EXPECT_EQ(Send(4, kGetConnectionList, 4), 0x00000008u);
    // Long form, three entries: two 16-bit entries per response.
    EXPECT_EQ(Send(5, kGetConnectionList, 0), 0x00070006u);
    EXPECT_EQ(Send(5, kGetConnectionList, 2), 0x00000008u);
    // Selection: only indexes inside the list stick, and a mixer has nothing to select.
    Send(5, kSetConnectionSelect, 2);
    Send(5, kSetConnectionSelect, 3);
    EXPECT_EQ(Send(5, kGetConnectionSelect), 2u);
    Send(4, kSetConnectionSelect, 1);
    EXPECT_EQ(Send(4, kGetConnectionSelect), 0u);
}

TEST_F(CodecTest, PowerStateReportsTheActualStateOfTheFunctionGroup)
{
    Send(6, kSetPowerState, 0);
    Send(1, kSetPowerState, 3);
    EXPECT_EQ(Send(1, kGetPowerState), 0x33u);
    EXPECT_EQ(Send(6, kGetPowerState), 0x30u);   // set D0, actually D3 with its group
    Send(1, kSetPowerState, 0);
    EXPECT_EQ(Send(6, kGetPowerState), 0x00u);

    Send(6, kSetPowerState, kPowerStateD3Cold);
    EXPECT_EQ(Send(6, kGetPowerState), 0x44u);
    Send(2, kSetPowerState, kPowerStateD3Cold);   // node 2 supports D0 and D3 only
    EXPECT_EQ(Send(2, kGetPowerState), 0x00u);
    Send(2, kSetPowerState, 2);
    EXPECT_EQ(Send(2, kGetPowerState), 0x00u);

    // Node 7 has no power control: 705 is not its verb.
    Send(7, kSetPowerState, 3);
    EXPECT_EQ(Send(7, kGetPowerState), 0u);
    EXPECT_FALSE(m_codec.Log().Entries().back().handled);
}

TEST_F(CodecTest, PinControlKeepsOnlyWhatThePinCanDo)
{
    struct Case { UCHAR node; UCHAR written; UCHAR read; };
    const Case cases[] = {
        { 6, 0xC0, 0xC0 },   // headphone and output
        { 6, 0x24, 0x24 },   // input with VRef 80 %
        { 6, 0x25, 0x20 },   // VRef 100 % is not supported: Hi-Z
        { 6, 0x23, 0x20 },   // 3 is reserved
        { 7, 0xE4, 0x20 },   // input-only pin without VRefs
    };
    for (const Case& c : cases) {
        Send(c.node, kSetPinControl, c.written);
        EXPECT_EQ(Send(c.node, kGetPinControl), c.read) << std::hex << int(c.written);
    }
    EXPECT_EQ(Send(6, kGetEapdBtl), 0x02u);   // EAPD comes up set on a pin that has it
    Send(6, kSetEapdBtl, 0x07);
    EXPECT_EQ(Send(6, kGetEapdBtl), 0x02u);   // no BTL (not balanced), no L-R swap
    Send(6, kSetEapdBtl, 0x00);
    EXPECT_EQ(Send(6, kGetEapdBtl), 0x00u);
}

TEST_F(CodecTest, PlugRaisesTheUnsolicitedResponseWithThePinsTag)
{
    std::vector<std::pair<UCHAR, ULONG>> delivered;
    m_codec.SetUnsolicitedSink([&](UCHAR address, ULONG response) { delivered.push_back({ address, response }); });

    EXPECT_EQ(Send(6, kGetPinSense), 0x1234u);
    m_codec.Plug(6);                                 // not enabled yet: presence changes, nothing is sent
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(Send(6, kGetPinSense), 0x80001234u);

    Send(6, kSetUnsolicited, kUnsolEnable | 0x2A);
    EXPECT_EQ(Send(6, kGetUnsolicited), 0xAAu);
    m_codec.Unplug(6);
    m_codec.Unplug(6);                               // no change, no response
    m_codec.SetPresence(6, true, 0x15);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], std::make_pair(UCHAR(2), 0x2Au << 26));
    EXPECT_EQ(delivered[1], std::make_pair(UCHAR(2), (0x2Au << 26) | 0x15));
    EXPECT_EQ(m_codec.Log().Count({ .node = 6, .event = VerbEvent::Unsolicited }), 2u);

    // A pin without presence detect reads no presence and raises nothing.
    Send(7, kSetUnsolicited, kUnsolEnable | 3);
    m_codec.Plug(7);
    EXPECT_EQ(Send(7, kGetPinSense), 0u);
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_THROW(m_codec.Plug(4), std::invalid_argument);
}

TEST_F(CodecTest, GpioLinesReadOutputsBackAndInputsFromTheLine)
{
    std::vector<ULONG> delivered;
    m_codec.SetUnsolicitedSink([&](UCHAR, ULONG response) { delivered.push_back(response); });

    Send(1, kSetGpioEnable, 0xFF);                   // four lines: the upper bits do not exist
    Send(1, kSetGpioDirection, 0x03);                // 0 and 1 outputs, 2 and 3 inputs
    Send(1, kSetGpioData, 0x0F);
    EXPECT_EQ(Send(1, kGetGpioEnable), 0x0Fu);
    EXPECT_EQ(Send(1, kGetGpioData), 0x03u);
    m_codec.SetGpioInput(2, true);
    EXPECT_EQ(Send(1, kGetGpioData), 0x07u);
    EXPECT_TRUE(delivered.empty());                  // no unsolicited mask, no group tag yet

    Send(1, kSetUnsolicited, kUnsolEnable | 5);
    Send(1, kSetGpioUnsolicited, 0x08);
    m_codec.SetGpioInput(3, true);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], 5u << 26);
    EXPECT_THROW(m_codec.SetGpioInput(4, true), std::invalid_argument);
}

TEST_F(CodecTest, ConfigDefaultBytesAndFunctionReset)
{
    // 71C..71F write bytes 0..3 of the group's and a pin's configuration default.
    Send(1, kSetConfigDefault0 + 3, 0x01);
    EXPECT_EQ(Send(1, kGetConfigDefault), 0x0100C000u);
    Send(6, kSetConfigDefault0 + 0, 0x20);
    Send(6, kSetConfigDefault0 + 2, 0x81);
    EXPECT_EQ(Send(6, kGetConfigDefault), 0x02814020u);

    Send(6, kSetPinControl, 0x40);
    Send(6, kSetAmpGainMute, 0xB000 | 0x10);
    Send(2, kSetConverterFormat, 0x0011);
    m_codec.Plug(6);
    Send(1, kFunctionReset, 0);
    EXPECT_EQ(Send(6, kGetPinControl), 0u);
    EXPECT_EQ(Send(6, kGetAmpGainMute, 0xA000), 0xD7u);
    EXPECT_EQ(Send(2, kGetConverterFormat), 0u);
    EXPECT_EQ(Send(6, kGetConfigDefault), 0x02814020u);   // kept, like the plug and the subsystem id
    EXPECT_EQ(Send(1, kGetConfigDefault), 0x0100C000u);
    EXPECT_TRUE(m_codec.IsPresent(6));
}

// A function reset leaves a keep-on-reset bank as it is; a power loss takes every bank back to its
// power-on values, and keeps what a reset keeps.
TEST_F(CodecTest, PowerLossClearsWhatAFunctionResetKeeps)
{
    Send(9, 0x2, (9 << 12) | 0x123);                  // bank 2: reset to its power-on 0x088
    Send(9, 0x3, 0x1234);                             // bank 3: kept by a reset
    Send(6, kSetPinControl, 0x40);
    Send(6, kSetConfigDefault0 + 0, 0x20);
    m_codec.Plug(6);
    Send(1, kFunctionReset, 0);
    EXPECT_EQ(Send(9, 0xA, 9 << 12), 0x088u);
    EXPECT_EQ(Send(9, 0xB, 0x1200), 0x34u);

    Send(9, 0x2, (9 << 12) | 0x123);
    Send(6, kSetPinControl, 0x40);
    m_codec.PowerLoss();
    EXPECT_EQ(Send(9, 0xA, 9 << 12), 0x088u);
    EXPECT_EQ(Send(9, 0xB, 0x1200), 0x00u);
    EXPECT_EQ(m_codec.VendorRegister(9, 0x6), 0x0001);
    EXPECT_EQ(Send(6, kGetPinControl), 0u);
    EXPECT_EQ(Send(6, kGetConfigDefault), 0x02214020u);
    EXPECT_TRUE(m_codec.IsPresent(6));
}

TEST_F(CodecTest, ConverterDigitalAndProcessingState)
{
    Send(2, kSetConverterFormat, 0x4011);            // 44.1 kHz base, 16 bits, stereo
    Send(2, kSetStreamChannel, 0x52);
    Send(2, kSetDigitalControl1, 0x8D);
    Send(2, kSetDigitalControl2, 0xFF);              // the category code is 7 bits
    EXPECT_EQ(Send(2, kGetConverterFormat), 0x4011u);
    EXPECT_EQ(Send(2, kGetStreamChannel), 0x52u);
    EXPECT_EQ(Send(2, kGetDigitalControl), 0x7F8Du);

    // Each coefficient access moves the index on by one.
    Send(8, kSetCoefficientIndex, 1);
    Send(8, kSetCoefficient, 0x1111);
    Send(8, kSetCoefficient, 0x2222);
    EXPECT_EQ(Send(8, kGetCoefficientIndex), 3u);
    Send(8, kSetCoefficientIndex, 1);
    EXPECT_EQ(Send(8, kGetCoefficient), 0x1111u);
    EXPECT_EQ(Send(8, kGetCoefficient), 0x2222u);
    Send(8, kSetProcessingState, 1);
    EXPECT_EQ(Send(8, kGetProcessingState), 1u);
}

TEST_F(CodecTest, VendorRegisterBanksReuseTheFourBitVerbs)
{
    // Bank 2: 12-bit registers chosen by bits 15:12, read with verb A.
    EXPECT_EQ(Send(9, 0xA, 9 << 12), 0x088u);
    Send(9, 0x2, (5 << 12) | 0xABC);
    EXPECT_EQ(Send(9, 0xA, 5 << 12), 0xABCu);
    EXPECT_EQ(m_codec.VendorRegister(9, 0x2, 5), 0xABC);
    // Bank 3: 8-bit registers chosen by the high byte.
    Send(9, 0x3, 0x1234);
    EXPECT_EQ(Send(9, 0xB, 0x1200), 0x34u);
    EXPECT_EQ(Send(9, 0xB, 0x1300), 0x00u);
    // Bank 6: one 16-bit register.
    Send(9, 0x6, 0xBEEF);
    EXPECT_EQ(Send(9, 0xE, 0), 0xBEEFu);
    EXPECT_EQ(Send(9, 0x1, 0x0800), 0x5Au);         // a fixed answer for the 20-bit verb 0x10800
    m_codec.SetVerbHook(9, 0xE, [](UCHAR, USHORT, USHORT) { return std::optional<ULONG>(0x777); });
    EXPECT_EQ(Send(9, 0xE, 0), 0x777u);
}

TEST_F(CodecTest, NoSuchNodeAndForeignAddressAreNotAnswered)
{
    HDAUDIO_CODEC_TRANSFER transfers[3] {};
    transfers[0].Output.Command = Command(2, 10, kGetParameter, kParamWidgetCaps);   // beyond the widgets
    transfers[1].Output.Command = Command(3, 2, kGetParameter, kParamWidgetCaps);    // another codec address
    transfers[2].Output.Command = Command(2, 2, 0xF70, 0);                            // a verb node 2 lacks
    ASSERT_EQ(m_codec.Transfer(transfers, {}), STATUS_SUCCESS);
    EXPECT_EQ(transfers[0].Input.IsValid, 0u);
    EXPECT_EQ(transfers[1].Input.IsValid, 0u);
    EXPECT_EQ(transfers[2].Input.IsValid, 1u);
    EXPECT_EQ(transfers[2].Input.Response, 0u);
    EXPECT_FALSE(m_codec.Log().Entries().back().handled);
}

TEST_F(CodecTest, FaultsFailTransfersClearValidBitsAndChangeAnswers)
{
    // The second transfer from now fails whole; the codec never sees its commands.
    m_codec.FailTransferNumber(2, STATUS_DEVICE_NOT_READY);
    HDAUDIO_CODEC_TRANSFER transfer {};
    transfer.Output.Command = Command(2, 6, kSetPinControl, 0x40);
    EXPECT_EQ(m_codec.Transfer({ &transfer, 1 }, {}), STATUS_SUCCESS);
    transfer.Output.Command = Command(2, 6, kSetPinControl, 0xC0);
    transfer.Input.CompleteResponse = 0x1234;
    EXPECT_EQ(m_codec.Transfer({ &transfer, 1 }, {}), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(transfer.Input.CompleteResponse, 0x1234u);          // untouched
    EXPECT_EQ(Send(6, kGetPinControl), 0x40u);
    EXPECT_TRUE(m_codec.Log().Select({ .verb = kSetPinControl })[1].failed);

    // A pattern: only transfers that carry F20 fail, the first one passes.
    m_codec.AddFault({ .match = CommandMatch::Verb(1, kGetSubsystemId), .skip = 1, .count = kFaultForever });
    EXPECT_EQ(Send(1, kGetSubsystemId), 0x10251234u);
    EXPECT_EQ(Send(1, kGetSubsystemId), 0u);
    EXPECT_EQ(Send(1, kGetSubsystemId), 0u);
    EXPECT_EQ(Send(1, kGetPowerState), 0u);          // other verbs still pass
    m_codec.ClearFaults();

    // The valid bit of one response cleared, the rest of the transfer answered normally.
    m_codec.AddFault({ .action = FaultAction::ClearValid, .match = CommandMatch::Exact(9, 0xA, 9 << 12) });
    HDAUDIO_CODEC_TRANSFER reads[2] {};
    reads[0].Output.Command = Command(2, 9, 0xA, 9 << 12);
    reads[1].Output.Command = Command(2, 9, 0xA, 9 << 12);
    ASSERT_EQ(m_codec.Transfer(reads, {}), STATUS_SUCCESS);
    EXPECT_EQ(reads[0].Input.IsValid, 0u);
    EXPECT_EQ(reads[0].Input.Response, 0x088u);
    EXPECT_EQ(reads[1].Input.IsValid, 1u);

    // A get that disagrees with the last set, once.
    m_codec.AddFault({ .action = FaultAction::Answer, .match = CommandMatch::Verb(6, kGetPinControl), .response = 0x20 });
    EXPECT_EQ(Send(6, kGetPinControl), 0x20u);
    EXPECT_EQ(Send(6, kGetPinControl), 0x40u);
}

TEST_F(CodecTest, TheVerbLogRecordsTransfersInOrder)
{
    m_codec.Log().Clear();
    HDAUDIO_CODEC_TRANSFER batch[2] {};
    batch[0].Output.Command = Command(2, 6, kSetPinControl, 0x40);
    batch[1].Output.Command = Command(2, 6, kGetPinControl, 0);
    ULONG number = 0;
    ASSERT_EQ(m_codec.Admit(batch, { .irql = 2, .async = true, .time = 500 }, &number), STATUS_SUCCESS);
    m_codec.Execute(batch, { .irql = 2, .async = true, .time = 700 }, number);
    Send(0, kGetParameter, kParamVendorId);

    const std::vector<VerbLogEntry> log = m_codec.Log().Entries();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].batch, number);
    EXPECT_EQ(log[1].batch, number);
    EXPECT_EQ(log[2].batch, number + 1);
    EXPECT_TRUE(log[0].async && log[1].async && !log[2].async);
    EXPECT_EQ(log[0].irql, 2);
    EXPECT_EQ(log[0].time, 700);
    EXPECT_EQ(log[0].node, 6);
    EXPECT_EQ(log[0].verb, kSetPinControl);
    EXPECT_EQ(log[0].payload, 0x40);
    EXPECT_EQ(log[1].response, 0x40u);
    EXPECT_TRUE(log[1].valid && log[1].handled && !log[1].failed);
    EXPECT_EQ(log[2].response, 0x51547641u);
    EXPECT_EQ(m_codec.Log().Count({ .node = 6 }), 2u);
    EXPECT_TRUE(m_codec.Log().ContainsInOrder({ { .node = 6, .verb = kSetPinControl }, { .node = 0 } }));
    EXPECT_FALSE(m_codec.Log().ContainsInOrder({ { .node = 0 }, { .node = 6 } }));
    EXPECT_EQ(m_codec.Log().Commands(), (std::vector<ULONG> { batch[0].Output.Command, batch[1].Output.Command,
                                                              Command(2, 0, kGetParameter, kParamVendorId) }));
}

}  // namespace
}  // namespace sim
