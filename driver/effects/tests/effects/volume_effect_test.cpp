#include "effects/volume_effect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "../support/capture_rig.h"

namespace {

constexpr ULONG kMicNode = 0x14;

constexpr ULONG kBareNode = 0x15;        // a widget whose amplifier cannot be read
constexpr ULONG kNoWidgetNode = 0x40;

CodecEvent Event(ULONG type, LONG channel, DbQ16 value, ULONG step = 0, ULONG mute = 0, ULONG requestFlag = 1,
                 ULONG node = kMicNode)
{
    CodecEvent e {};
    e.Type = type;
    e.NodeId = node;
    e.Channel = channel;
    e.Value = value.value;
    e.Step = step;
    e.Mute = mute;
    e.RequestFlag = requestFlag;
    e.RequestedGain = LONG(0x80000000u);
    return e;
}

struct VolumeFixture : ::testing::Test {
    CaptureRig rig;
    VolumeEffect* volume = nullptr;

    void SetUp() override
    {
        volume = static_cast<VolumeEffect*>(rig.engine.Build(CaptureRig::VolumeEntry(), &rig.adapter));
        ASSERT_NE(volume, nullptr);
    }
    void TearDown() override
    {
        rig.engine.StopDpcThread();
        rig.engine.Teardown();
        EXPECT_EQ(rig.host.LeakReport(), "");
        EXPECT_EQ(rig.host.PoolCallsInProcess(), 0);
    }
    CodecEvent Send(CodecEvent e)
    {
        EXPECT_EQ(rig.adapter.BroadcastCodecEvent(&e), STATUS_SUCCESS);
        return e;
    }
    DbQ16 Slot(ULONG s) const { return volume->Module()->SlotGain(s); }

    // Runs one pass over a fresh 5 ms of tone; returns the level of each channel of what it processed.
    std::pair<double, double> PassLevels(double amplitude = 0.5)
    {
        ULONGLONG from = 0, to = 0;
        volume->GetOutputPosition(&from);
        rig.CaptureTone(1000, amplitude);
        rig.engine.RunPass();
        volume->GetOutputPosition(&to);
        const std::vector<float> words = rig.engine.ReadRing(BufferRole::Capture, from, ULONG(to - from));
        return { RmsDb(words, 2, 0), RmsDb(words, 2, 1) };
    }
};

}  // namespace

TEST_F(VolumeFixture, InitRegistersTheListenerAndAsksForTheCaptureVolume)
{
    const auto listeners = rig.adapter.Listeners();
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0].id, 4u);
    EXPECT_EQ(listeners[0].priority, 224u);
    const auto broadcasts = rig.adapter.WidgetBroadcasts();
    ASSERT_EQ(broadcasts.size(), 1u);
    CodecEvent expected {};
    expected.RequestFlag = 1;
    EXPECT_EQ(std::memcmp(&broadcasts[0], &expected, sizeof(expected)), 0);
    for (ULONG c = 0; c < VolumeEffect::kTableChannels; ++c) {
        EXPECT_FALSE(volume->Muted(c));
        EXPECT_EQ(volume->CaptureGain(c), kDbQ16Unity);
    }
    EXPECT_EQ(volume->Module()->Rate(), 48000u);
    EXPECT_EQ(volume->Module()->Channels(), 2u);
}

TEST(VolumeEffectInit, PoolFailureForTheModuleFailsInitWithoutAListener)
{
    CaptureRig rig;
    rig.host.FailNth(2);                // the object is allocated, the module's state is not
    EXPECT_EQ(rig.engine.Build(CaptureRig::VolumeEntry(), &rig.adapter), nullptr);
    EXPECT_TRUE(rig.adapter.Listeners().empty());
    EXPECT_TRUE(rig.engine.Chain(EffectChainKind::Capture).empty());
    EXPECT_EQ(rig.host.LeakReport(), "");

    EffectModule* effect = nullptr;
    ASSERT_EQ(CreateVolumeEffect(rig.host, &effect), STATUS_SUCCESS);
    EXPECT_EQ(effect->Request(ULONG(VolumeRequest::ApplyGain), 4, 0, nullptr), STATUS_INVALID_DEVICE_STATE)
        << "before Init there is no gain stage to apply to";
    effect->Destroy(kDestroyFree);
}

TEST_F(VolumeFixture, ListenerEvents)
{
    TestWidget& widget = rig.group.widgets[kMicNode];
    widget.inputSteps[AmpChannel::Left] = 10;
    widget.inputSteps[AmpChannel::Right] = 20;
    rig.group.widgets[kBareNode];

    struct Case {
        const char* name;
        std::vector<CodecEvent> events;
        DbQ16 slot0, slot1, slot2;
        DbQ16 capture0, capture1;
        ULONG muteMask;
        LONG lastValue;             // the value the last event came back with
    };
    const DbQ16 u = kDbQ16Unity;
    const DbQ16 m = kDbQ16Mute;
    const Case cases[] = {
        { "type 1 stores and applies", { Event(1, 0, Decibels(-3)) }, Decibels(-3), u, u, u, u, 0, -3 * 65536 },
        { "type 3 on channel 2 sets the unused slot", { Event(3, 2, Decibels(-4)) }, u, u, Decibels(-4), u, u, 0, -4 * 65536 },
        { "no request flag: nothing", { Event(1, 0, Decibels(-3), 0, 0, 0) }, u, u, u, u, u, 0, -3 * 65536 },
        { "type 4 adds the steps the codec has not taken", { Event(4, 0, Decibels(-6), 12) },
          Decibels(-4), u, u, Decibels(-4), u, 0, -4 * 65536 },
        { "type 4 reads the right amplifier for channel 1", { Event(4, 1, Decibels(-6), 18) },
          u, Decibels(-8), u, u, Decibels(-8), 0, -8 * 65536 },
        { "type 4 on a node without a widget: no step correction", { Event(4, 0, Decibels(-6), 12, 0, 1, kNoWidgetNode) },
          Decibels(-6), u, u, Decibels(-6), u, 0, -6 * 65536 },
        { "type 4 with an unreadable amplifier counts every step", { Event(4, 0, Decibels(-6), 2, 0, 1, kBareNode) },
          Decibels(-4), u, u, Decibels(-4), u, 0, -4 * 65536 },
        { "type 4 at the microphone minimum mutes", { Event(4, 0, Decibels(-20), 10) }, m, u, u, m, u, 0, m.value },
        { "mute all, then a volume change while muted, then unmute",
          { Event(9, -1, u, 0, 1), Event(4, 0, Decibels(-6), 10), Event(9, -1, u, 0, 0) },
          Decibels(-6), u, u, Decibels(-6), u, 0, 0 },
        { "muted: the new volume is stored, the mute applied", { Event(9, -1, u, 0, 1), Event(4, 0, Decibels(-6), 10) },
          m, m, m, Decibels(-6), u, 0xFF, m.value },
        { "mute one channel", { Event(9, 1, u, 0, 1) }, u, m, u, u, u, 0x02, 0 },
        { "mute beyond the tables: nothing", { Event(9, 8, u, 0, 1), Event(9, -2, u, 0, 1) }, u, u, u, u, u, 0, 0 },
        { "other types apply without storing", { Event(2, 1, Decibels(-2)) }, u, Decibels(-2), u, u, u, 0, -2 * 65536 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from 0 dB everywhere and no mute.
        Send(Event(9, -1, u, 0, 0));
        for (ULONG ch = 0; ch < 4; ++ch) {
            Send(Event(2, LONG(ch), u));
        }
        for (ULONG ch = 0; ch < 2; ++ch) {
            Send(Event(1, LONG(ch), u));
            Send(Event(3, LONG(ch), u));
            Send(Event(4, LONG(ch), u, ch == 0 ? 10 : 20));
        }
        CodecEvent last {};
        for (const CodecEvent& e : c.events) {
            last = Send(e);
        }
        EXPECT_EQ(Slot(0), c.slot0);
        EXPECT_EQ(Slot(1), c.slot1);
        EXPECT_EQ(Slot(2), c.slot2);
        EXPECT_EQ(volume->CaptureGain(0), c.capture0);
        EXPECT_EQ(volume->CaptureGain(1), c.capture1);
        ULONG mask = 0;
        for (ULONG ch = 0; ch < VolumeEffect::kTableChannels; ++ch) {
            mask |= volume->Muted(ch) ? 1u << ch : 0u;
        }
        EXPECT_EQ(mask, c.muteMask);
        EXPECT_EQ(last.Value, c.lastValue);
    }
}

TEST_F(VolumeFixture, ChannelsOutsideTheTablesNeitherStoreNorRead)
{
    // Distinct values everywhere, so any stray store or read shows.
    Send(Event(9, 0, kDbQ16Unity, 0, 1));
    for (LONG ch = 0; ch < 8; ++ch) {
        Send(Event(1, ch, Decibels(-1 - ch)));
        Send(Event(3, ch, Decibels(-11 - ch)));
        Send(Event(4, ch, Decibels(-21 - ch)));
    }
    rig.adapter.model = nullptr;           // no minimum: the type-4 gains stay as sent
    Send(Event(9, 0, kDbQ16Unity, 0, 0));
    auto snapshot = [&] {
        std::vector<LONG> s;
        for (ULONG ch = 0; ch < 8; ++ch) {
            s.insert(s.end(), { volume->Type1Gain(ch).value, volume->Type3Gain(ch).value, volume->CaptureGain(ch).value,
                                LONG(volume->Muted(ch)) });
        }
        for (ULONG slot = 0; slot < 4; ++slot) {
            s.push_back(Slot(slot).value);
        }
        return s;
    };
    const std::vector<LONG> before = snapshot();
    for (const ULONG type : { 1u, 3u, 4u }) {
        for (const LONG ch : { -1, -5, 8, 1000 }) {
            Send(Event(type, ch, Decibels(-40)));
            EXPECT_EQ(snapshot(), before) << "type " << type << " channel " << ch;
            EXPECT_EQ(volume->Request(ULONG(VolumeRequest::ApplyGain), type, ULONG(ch), nullptr), STATUS_SUCCESS);
            EXPECT_EQ(snapshot(), before) << "request for type " << type << " channel " << ch;
        }
    }
}

TEST_F(VolumeFixture, RequestAppliesTheStoredGainOfItsType)
{
    rig.adapter.model = nullptr;
    Send(Event(1, 1, Decibels(-1)));
    Send(Event(3, 1, Decibels(-3)));
    Send(Event(4, 1, Decibels(-4), 20));
    Send(Event(2, 1, Decibels(-9)));
    struct Case { ULONG type; bool muted; DbQ16 slot1; };
    const Case cases[] = {
        { 1, false, Decibels(-1) },
        { 3, false, Decibels(-3) },
        { 4, false, Decibels(-4) },
        { 4, true, kDbQ16Mute },
        { 3, true, Decibels(-3) },
        { 7, false, kDbQ16Unity },
    };
    for (const Case& c : cases) {
        volume->OnCodecEvent(volume, nullptr);
        CodecEvent mute = Event(9, 1, kDbQ16Unity, 0, c.muted ? 1 : 0);
        volume->OnCodecEvent(volume, &mute);
        EXPECT_EQ(volume->Request(ULONG(VolumeRequest::ApplyGain), c.type, 1, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(Slot(1), c.slot1) << "type " << c.type << (c.muted ? " muted" : "");
    }
}

TEST_F(VolumeFixture, ToneFollowsVolumeMuteAndUnmuteWithinOnePass)
{
    PassLevels();                               // resynchronises
    const double tone = 20 * std::log10(0.5 / std::sqrt(2.0));
    auto [left, right] = PassLevels();
    EXPECT_NEAR(left, tone, 0.05);
    EXPECT_NEAR(right, tone, 0.05);

    Send(Event(4, 0, Decibels(-6), 10));
    Send(Event(4, 1, Decibels(-6), 20));
    std::tie(left, right) = PassLevels();
    EXPECT_NEAR(left, tone - 6.0, 0.05);
    EXPECT_NEAR(right, tone - 6.0, 0.05);

    Send(Event(9, -1, kDbQ16Unity, 0, 1));
    std::tie(left, right) = PassLevels();
    EXPECT_LT(left, -120.0);
    EXPECT_LT(right, -120.0);

    Send(Event(9, -1, kDbQ16Unity, 0, 0));
    std::tie(left, right) = PassLevels();
    EXPECT_NEAR(left, tone - 6.0, 0.05);
    EXPECT_NEAR(right, tone - 6.0, 0.05);
}

TEST_F(VolumeFixture, CaptureStartAndFormatRestartFromTheDevice)
{
    PassLevels();
    PassLevels();
    struct Case { const char* name; std::function<void()> act; bool restarts; };
    const Case cases[] = {
        { "capture started", [&] { volume->OnBufferState(BufferRole::Capture, ULONG(BufferState::Started)); }, true },
        { "capture paused", [&] { volume->OnBufferState(BufferRole::Capture, ULONG(BufferState::Paused)); }, false },
        { "render started", [&] { volume->OnBufferState(BufferRole::RenderMix, ULONG(BufferState::Started)); }, false },
        { "enabled", [&] { volume->SetEnabled(1); }, true },
        { "new format", [&] {
              EffectFormat f {};
              volume->GetFormat(&f);
              f.InputRate = f.OutputRate = 96000;
              f.InputChannels = f.OutputChannels = 4;
              EXPECT_EQ(volume->SetFormat(&f), STATUS_SUCCESS);
          }, true },
    };
    for (const Case& c : cases) {
        const int updates = rig.engine.UpdateCalls();
        c.act();
        PassLevels();
        EXPECT_EQ(rig.engine.UpdateCalls() - updates, c.restarts ? 1 : 0) << c.name;
    }
    EXPECT_EQ(volume->CaptureState(), ULONG(BufferState::Paused));
    EXPECT_EQ(volume->Module()->Rate(), 48000u) << "the module keeps its own format";
    EXPECT_EQ(volume->Module()->Channels(), 2u);
}

TEST_F(VolumeFixture, CodecEventsRaceProcessInTheDpc)
{
    rig.engine.StartDpcThread();
    std::atomic<bool> done { false };
    std::thread passive([&] {
        for (int i = 0; i < 400; ++i) {
            Send(Event(4, i % 2, Decibels(-(i % 12)), i % 2 == 0 ? 10 : 20));
            if (i % 50 == 0) {
                Send(Event(9, -1, kDbQ16Unity, 0, ULONG(i / 50 % 2)));
            }
            volume->Request(ULONG(VolumeRequest::ApplyGain), 4, ULONG(i % 2), nullptr);
        }
        done = true;
    });
    int passes = 0;
    while (!done || passes < 50) {
        rig.CaptureTone(1000, 0.5);
        rig.engine.RunPassOnDpc();
        ++passes;
    }
    passive.join();
    rig.engine.StopDpcThread();
    Send(Event(9, -1, kDbQ16Unity, 0, 0));
    Send(Event(4, 0, Decibels(-6), 10));
    Send(Event(4, 1, Decibels(-6), 20));
    const double tone = 20 * std::log10(0.5 / std::sqrt(2.0));
    const auto [left, right] = PassLevels();
    EXPECT_NEAR(left, tone - 6.0, 0.05);
    EXPECT_NEAR(right, tone - 6.0, 0.05);
}
