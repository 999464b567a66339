// Kind 0's mixer playback inputs: held muted while a jack change settles and given back 700 ms after the
// last one unless the microphone or line-in playback mute holds them; the same after a return from D3;
// the output converters muted while no render stream runs.
#include <memory>

#include "testing/kind0_machine.h"

#include "machine/protocol_client.h"
#include "private_codes.h"

namespace {

using k0test::kSixChannel;

constexpr ULONG kLeft = 1;
constexpr ULONG kRight = 2;
constexpr ULONG kLineIn = 1;        // mixer 25's playback inputs
constexpr ULONG kMic = 2;
constexpr ULONG kJackEvents = 0x4;
constexpr ULONG kStreamMute = 0x10;
constexpr ULONG kPortBSense = 0x1000;
constexpr ULONG kNoInputHold = 0x8000;

k0test::Kind0Machine Boot(ULONG flags, bool jackTable = false)
{
    atest::MachineSetup setup = k0test::Setup(kSixChannel, { k1test::Oem(u"Flags", flags) });
    if (!jackTable) {
        setup.beforeBoot = [](sim::Machine& machine) { machine.Ctx().Faults().FailNext("pool", 1, "AzjW"); };
    }
    // Port B's jack is a headphone jack.
    setup.codecSetup = [](sim::Codec& codec) {
        constexpr ULONG kHeadphoneJack = 0x02214020;
        for (ULONG byte = 0; byte < 4; ++byte) {
            codec.Send(sim::hda::Command(codec.Address(), 20, USHORT(0x71C + byte), USHORT((kHeadphoneJack >> (8 * byte)) & 0xFF)));
        }
        codec.Log().Clear();
    };
    return k0test::Kind0Machine(std::move(setup));
}

// Lets the start's own debounce run out, so that no release from it falls into a case.
void Settle(k0test::Kind0Machine& m) { m.Ctx().Scheduler().Advance(sim::Milliseconds(800)); }

// The playback mutes let go of both inputs, as a user unmuting them through the topology would.
void ReleasePlayback(k0test::Kind0Machine& m)
{
    for (ULONG side : { kLeft, kRight }) {
        ASSERT_EQ(m.Model().ApplyAmpRequest(25, qhda::kAmpDirInput, side, kMic, 0x17, 0, 2), STATUS_SUCCESS);
        ASSERT_EQ(m.Model().ApplyAmpRequest(25, qhda::kAmpDirInput, side, kLineIn, 0x17, 0, 4), STATUS_SUCCESS);
    }
}

// Mutes of inputs 1 and 2, left and right, as requested of the mixer now.
std::vector<ULONG> Mutes(k0test::Kind0Machine& m)
{
    std::vector<ULONG> mutes;
    for (ULONG input : { kLineIn, kMic }) {
        for (ULONG side : { kLeft, kRight }) {
            mutes.push_back(k0test::MixerInput(m.Group(), side, input).second);
        }
    }
    return mutes;
}
const std::vector<ULONG> kAllMuted = { 1, 1, 1, 1 };
const std::vector<ULONG> kNoneMuted = { 0, 0, 0, 0 };

// The capture preparation mutes both inputs through their roles; the start then applies the topology's
// stored mutes (none), which give them back. A preparation again holds them until their roles let go.
TEST(Kind0Routing, PreparationHoldsBothInputsThroughTheirRoles)
{
    k0test::Kind0Machine m = Boot(0);
    Settle(m);
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    EXPECT_EQ(m.Model().PendingRouting(), 0u);
    EXPECT_EQ(Mutes(m), kNoneMuted);
    ASSERT_EQ(m.Model().PrepareCaptureWidgets(), STATUS_SUCCESS);
    EXPECT_EQ(m.Model().PendingRouting(), 0x1Eu);
    EXPECT_EQ(Mutes(m), kAllMuted);
    // The debounce gives back nothing the roles hold.
    m.Model().UpdateOutputRouting(1, 255, 1, 255);
    m.Model().UpdateOutputRouting(1, 255, 0, 255);
    EXPECT_EQ(Mutes(m), kAllMuted);
    ReleasePlayback(m);
    EXPECT_EQ(m.Model().PendingRouting(), 0u);
    EXPECT_EQ(Mutes(m), kNoneMuted);
}

// The 75 ms between the microphone jack's pin control and the mixer's first write are virtual time.
TEST(Kind0Routing, CaptureWidgetsWaitForTheMicrophoneBias)
{
    k0test::Kind0Machine m = Boot(0);
    Settle(m);
    m.Codec().Log().Clear();
    ASSERT_EQ(m.Model().PrepareCaptureWidgets(), STATUS_SUCCESS);
    const std::vector<sim::VerbLogEntry> pin = m.Codec().Log().Select({ .node = 23, .verb = 0x707 });
    const std::vector<sim::VerbLogEntry> mixer = m.Codec().Log().Select({ .node = 25, .verb = 0x3 });
    ASSERT_FALSE(pin.empty());
    ASSERT_FALSE(mixer.empty());
    EXPECT_EQ(pin.back().payload, 0x21);            // input, reference voltage 50 %
    EXPECT_EQ(mixer.front().time - pin.back().time, 75 * 10'000);
}

TEST(Kind0Routing, AJackChangeHoldsTheInputsAndTheRolesDecideTheRelease)
{
    struct Case {
        const char* what;
        ULONG flags;
        bool muteMicLeft;            // the microphone playback's left mute is on before the change
        std::vector<ULONG> held;     // during the change
        std::vector<ULONG> released; // after it
    };
    const Case cases[] = {
        { "both inputs return", 0, false, kAllMuted, kNoneMuted },
        { "the microphone's left mute holds it", 0, true, kAllMuted, { 0, 0, 1, 0 } },
        { "no temporary mute", kNoInputHold, false, kNoneMuted, kNoneMuted },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k0test::Kind0Machine m = Boot(c.flags);
        Settle(m);
        ReleasePlayback(m);
        if (c.muteMicLeft) {
            ASSERT_EQ(m.Model().ApplyAmpRequest(25, qhda::kAmpDirInput, kLeft, kMic, 0x17, 1, 2), STATUS_SUCCESS);
        }
        m.Codec().Log().Clear();
        m.Model().UpdateOutputRouting(1, 255, 1, 255);
        EXPECT_EQ(Mutes(m), c.held);
        EXPECT_EQ(m.Model().PendingRouting() & 0x1, c.flags == 0 ? 1u : 0u);
        // The writes go out asynchronously: they are counted once they reached the codec.
        m.Ctx().Scheduler().Advance(sim::Milliseconds(50));
        const size_t writes = m.Codec().Log().Count({ .node = 25, .verb = 0x3 });
        EXPECT_EQ(writes, c.flags != 0 ? 0u : c.muteMicLeft ? 3u : 4u);
        m.Model().UpdateOutputRouting(1, 255, 1, 255);            // a second change writes nothing more
        m.Ctx().Scheduler().Advance(sim::Milliseconds(50));
        EXPECT_EQ(m.Codec().Log().Count({ .node = 25, .verb = 0x3 }), writes);
        m.Model().UpdateOutputRouting(1, 255, 0, 255);
        EXPECT_EQ(Mutes(m), c.released);
        EXPECT_EQ(m.Model().PendingRouting() & 0x1, 0u);
    }
}

// A headphone plugged into port B with jack sense: node 30's option, the pin on the mixer, the inputs
// held at once and a client told; a second change 300 ms later moves the release to 700 ms after it.
TEST(Kind0Routing, PlugIntoPortBEndToEnd)
{
    k0test::Kind0Machine m = Boot(kJackEvents | kPortBSense, true);
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started) << m.Problem();
    sim::Process& process = m.machine.Processes().Create(sim::ProcessOptions { .imageName = u"OrvPanel.exe" });
    auto client = std::make_unique<qhda::ProtocolClient>(process);
    ASSERT_TRUE(client->Open(qhda::kOnO));
    ASSERT_TRUE(client->Open(qhda::kOnP));
    HANDLE event = client->CreateEvent();
    ASSERT_TRUE(client->RegisterEvent(qhda::kOnO, event).ok);
    Settle(m);
    ReleasePlayback(m);
    ASSERT_EQ(Mutes(m), kNoneMuted);

    m.Codec().Plug(20);
    m.Ctx().Scheduler().Advance(sim::Milliseconds(100));
    EXPECT_EQ(k0test::Register(m, 0x4) & 0x8000, 0x8000);
    EXPECT_EQ(m.Codec().Peek(20, 0xF01), 1u);                 // mixer 25
    EXPECT_EQ(Mutes(m), kAllMuted);
    EXPECT_TRUE(client->WaitEvent(event, 0));
    EXPECT_EQ(client->Send(qhda::kOnP, qhda::IOCTL_ECHOMERE_QUERY_AUDIO_EVENT, {}, 4).Word(), ULONG(qhda::AUDIO_EVENT_PORT_B));

    m.Ctx().Scheduler().Advance(sim::Milliseconds(200));
    m.Codec().Unplug(20);
    m.Ctx().Scheduler().Advance(sim::Milliseconds(550));      // 850 ms after the plug, 550 after the unplug
    EXPECT_EQ(Mutes(m), kAllMuted);
    m.Ctx().Scheduler().Advance(sim::Milliseconds(200));
    EXPECT_EQ(Mutes(m), kNoneMuted);
    // Nothing under the routing lock waited for the codec.
    for (const sim::VerbLogEntry& e : m.Codec().Log().Select({ .node = 25 })) {
        EXPECT_TRUE(e.irql == PASSIVE_LEVEL || e.async) << e.Text();
    }
    client->CloseEvent(event);
    client.reset();
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

NTSTATUS SetDeviceState(k0test::Kind0Machine& m, ULONG state)
{
    POWER_STATE power {};
    power.DeviceState = DEVICE_POWER_STATE(state);
    return m.machine.Io().SendPower(m.machine.FunctionNode(), IRP_MN_SET_POWER, DevicePowerState, power).status;
}

TEST(Kind0Routing, ReturnFromD3HoldsTheInputsFor700Ms)
{
    k0test::Kind0Machine m = Boot(0);
    Settle(m);
    ReleasePlayback(m);
    ASSERT_EQ(SetDeviceState(m, 4), STATUS_SUCCESS);
    m.Ctx().Scheduler().Advance(sim::Milliseconds(100));
    ASSERT_EQ(SetDeviceState(m, 1), STATUS_SUCCESS);
    EXPECT_EQ(m.Model().PendingRouting() & 0x1, 1u);
    EXPECT_EQ(Mutes(m), kAllMuted);
    m.Ctx().Scheduler().Advance(sim::Milliseconds(800));
    EXPECT_EQ(Mutes(m), kNoneMuted);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

// With Flags 0x10 the converters follow the render stream: unmuted at its start, muted at its stop,
// converter 31 with its own gain; without the bit nothing is written.
TEST(Kind0Routing, ConvertersFollowTheRenderStream)
{
    for (ULONG flags : { kStreamMute, 0u }) {
        SCOPED_TRACE(flags);
        k0test::Kind0Machine m = Boot(flags);
        Settle(m);
        auto converterMutes = [&m] {
            std::vector<bool> mutes;
            for (UCHAR node : { 16, 28, 31 }) {
                mutes.push_back((m.Codec().Amp(node, sim::AmpDirection::Output, sim::AmpSide::Left) & 0x80) != 0);
            }
            return mutes;
        };
        EXPECT_EQ(converterMutes(), std::vector<bool>(3, flags != 0));
        m.Codec().Log().Clear();
        m.Model().SetRenderStreamMute(0);
        m.Ctx().Scheduler().Advance(sim::Milliseconds(50));
        EXPECT_EQ(converterMutes(), std::vector<bool>(3, false));
        m.Model().SetRenderStreamMute(1);
        m.Ctx().Scheduler().Advance(sim::Milliseconds(50));
        EXPECT_EQ(converterMutes(), std::vector<bool>(3, flags != 0));
        const size_t writes = m.Codec().Log().Count({ .node = 31, .verb = 0x3 });
        EXPECT_EQ(writes != 0, flags != 0);
        m.Model().SetRenderStreamMute(1);                       // already muted: nothing more
        m.Ctx().Scheduler().Advance(sim::Milliseconds(50));
        EXPECT_EQ(m.Codec().Log().Count({ .node = 31, .verb = 0x3 }), writes);
    }
}

}  // namespace
