// The kind-1 notebook sleeping and waking: a jack pulled out while it sleeps reaches the registered
// program after the wake; with the OEM ramp flags the start-up's amplifier changes step 10 ms apart
// before the start completes, and a later change steps 1 ms apart.
#include <gtest/gtest.h>

#include <map>

#include "testing/control_client_machine.h"
#include "testing/engine_test_util.h"

namespace {

using qhda::kOnO;
using qhda::kOnP;

constexpr ULONG kJackEvents = 1u << 2;
constexpr ULONG kRampRequests = 1u << 30;
constexpr ULONG kRampSleeps = 1u << 31;
constexpr ULONG kPortBJackSense = 1u << 12;
constexpr UCHAR kPortB = 0x12;

ULONG Query(ctest::ClientMachine& m)
{
    return m.client.Send(kOnP, qhda::IOCTL_ECHOMERE_QUERY_AUDIO_EVENT, {}, 4).Word();
}

// What the program hears of the port B device leaving, awake or across a sleep.
ULONG UnplugCode(bool asleep)
{
    ctest::ClientMachine m(k1test::Setup({ k1test::Oem(u"Flags", kJackEvents | kPortBJackSense) }));
    EXPECT_TRUE(m.booted);
    m.notebook.Codec().Plug(kPortB);
    atest::PauseMs(1000);
    HANDLE event = m.client.CreateEvent();
    EXPECT_TRUE(m.client.RegisterEvent(kOnO, event).ok);
    while (Query(m) != 0) {
    }
    (void)m.client.WaitEvent(event, 0);
    if (asleep) {
        EXPECT_EQ(m.notebook.machine.SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
        m.notebook.Codec().Unplug(kPortB);
        atest::PauseMs(2000);
        EXPECT_FALSE(m.client.WaitEvent(event, 0)) << "nothing is reported while the notebook sleeps";
        EXPECT_EQ(m.notebook.machine.SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    } else {
        m.notebook.Codec().Unplug(kPortB);
    }
    atest::PauseMs(1000);
    EXPECT_TRUE(m.client.WaitEvent(event, 0)) << asleep;
    const ULONG code = Query(m);
    EXPECT_EQ(Query(m), 0u) << "reported once";
    m.client.CloseEvent(event);
    EXPECT_TRUE(m.RemovesCleanly());
    return code;
}

TEST(Kind1Sleep, AJackUnpluggedWhileAsleepIsReportedAfterTheWake)
{
    const ULONG awake = UnplugCode(false);
    EXPECT_NE(awake, 0u);
    EXPECT_EQ(UnplugCode(true), awake);
}

struct AmpWrite {
    LONGLONG time;
    ULONG gain;
};

// The set-amplifier writes per amplifier (node and the payload's direction, side and index bits).
std::map<ULONG, std::vector<AmpWrite>> WritesPerAmplifier(const sim::VerbLog& log)
{
    std::map<ULONG, std::vector<AmpWrite>> writes;
    for (const sim::VerbLogEntry& e : log.Select({ .verb = 0x3 })) {
        writes[ULONG(e.node) << 16 | (e.payload & 0xFF00)].push_back({ e.time, ULONG(e.payload & 0x7F) });
    }
    return writes;
}

// The longest run of one-step moves of an amplifier, and the time between its writes.
struct Ramp {
    size_t steps = 0;
    LONGLONG spacing = 0;
};

Ramp LongestRamp(const std::map<ULONG, std::vector<AmpWrite>>& writes)
{
    Ramp best;
    for (const auto& [amp, list] : writes) {
        size_t run = 0;
        for (size_t i = 1; i < list.size(); ++i) {
            const LONG step = LONG(list[i].gain) - LONG(list[i - 1].gain);
            run = (step == 1 || step == -1) ? run + 1 : 0;
            if (run > best.steps) {
                best = { run, list[i].time - list[i - 1].time };
            }
        }
    }
    return best;
}

TEST(Kind1Ramp, StartUpStepsTenMillisecondsApartAndALaterChangeOne)
{
    k1test::Kind1Machine m(k1test::Setup({ k1test::Oem(u"Flags", kRampRequests | kRampSleeps) }));
    ASSERT_TRUE(m.booted);
    const LONGLONG started = LONGLONG(KeQueryInterruptTime());
    const Ramp startUp = LongestRamp(WritesPerAmplifier(m.Codec().Log()));
    EXPECT_GE(startUp.steps, 3u);
    EXPECT_EQ(startUp.spacing, 100'000);
    atest::PauseMs(2000);
    for (const sim::VerbLogEntry& e : m.Codec().Log().Select({ .verb = 0x3 })) {
        EXPECT_LE(e.time, started) << "the start waits for the ramp queue to drain";
    }

    m.Codec().Log().Clear();
    qhda::CodecWidget* converter = nullptr;
    ASSERT_EQ(m.Group().GetWidget(25, &converter), STATUS_SUCCESS);
    ULONG gain = 0;
    ULONG mute = 0;
    ASSERT_EQ(converter->GetAppliedAmpGain(2, 1, 0, &gain, &mute), STATUS_SUCCESS);
    const ULONG target = gain > 40 ? gain - 20 : gain + 20;
    ASSERT_EQ(m.Adapter()->SetAmpGain({ 25, 2, 3, 0, target, 0 }, 0), STATUS_SUCCESS);   // unmuted: a fade
    atest::PauseMs(500);
    const Ramp later = LongestRamp(WritesPerAmplifier(m.Codec().Log()));
    EXPECT_GE(later.steps, 18u);
    EXPECT_EQ(later.spacing, 10'000);
    ASSERT_EQ(converter->GetAppliedAmpGain(2, 1, 0, &gain, &mute), STATUS_SUCCESS);
    EXPECT_EQ(gain, target);
    EXPECT_EQ(mute, 0u);
    EXPECT_TRUE(k1test::RemovesCleanly(m));
}

}  // namespace
