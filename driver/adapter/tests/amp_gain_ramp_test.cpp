// Amplifier changes through the ramp thread: the exact step sequence of a ramp and its virtual duration,
// the queue's replacement and overflow rules, mono widgets, a missing thread, producers at DISPATCH_LEVEL
// on two processors, and a teardown with requests still queued.
#include <chrono>
#include <thread>
#include <vector>

#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "testing/adapter_machine.h"
#include "testing/recording_stream_engine.h"

namespace {

using qhda::AmpGainRequest;
using qhda::CodecWidget;

constexpr ULONG kRampRequests = 1u << 30;
constexpr ULONG kRampSleeps = 1u << 31;
constexpr ULONG kConverter = 25;     // stereo output amplifier, 87 steps
constexpr ULONG kBeep = 22;          // mono output amplifier, 7 steps
constexpr ULONG kMixer = 23;         // stereo input amplifiers (and, on the two-way codec, an output one)

std::string TwoWayMixerCodec()
{
    const std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/fixtures/two_way_mixer.codec";
}

atest::MachineSetup WithFlags(ULONG flags, std::string codec = "kind1.codec")
{
    atest::MachineSetup setup;
    setup.codec = std::move(codec);
    setup.values = { atest::Dword(u"Settings\\OEM", u"Flags", flags) };
    return setup;
}

CodecWidget* Widget(atest::AdapterMachine& m, ULONG node)
{
    CodecWidget* widget = nullptr;
    EXPECT_EQ(m.Adapter()->FunctionGroup()->GetWidget(node, &widget), STATUS_SUCCESS);
    return widget;
}

// The set-amplifier payloads the codec saw for a node, in order.
std::vector<ULONG> AmpWrites(atest::AdapterMachine& m, ULONG node)
{
    std::vector<ULONG> payloads;
    for (const sim::VerbLogEntry& e : m.Codec().Log().Select({ .node = UCHAR(node), .verb = 0x3 })) {
        payloads.push_back(e.payload);
    }
    return payloads;
}

struct Amp {
    ULONG gain;
    ULONG mute;
};

Amp Applied(CodecWidget* widget, ULONG direction, ULONG side, ULONG index = 0)
{
    Amp amp {};
    EXPECT_EQ(widget->GetAppliedAmpGain(direction, side, index, &amp.gain, &amp.mute), STATUS_SUCCESS);
    return amp;
}

// The ramp thread takes a long ramp of the converter and sleeps in its first step: the clock moves only
// once this thread blocks, so whatever is queued next waits in the queue together.
void OccupyRampThread(atest::AdapterMachine& m)
{
    CodecWidget* converter = Widget(m, kConverter);
    (void)converter->SetAmpGain(2, 3, 0, 0, 0);
    m.Codec().Log().Clear();
    (void)m.Adapter()->SetAmpGain({ kConverter, 2, 3, 0, 80, 0 }, 0);
    for (int i = 0; i < 5000 && AmpWrites(m, kConverter).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(AmpWrites(m, kConverter).empty());
}

void Sleep(LONGLONG ms)
{
    LARGE_INTEGER interval { .QuadPart = -ms * 10'000 };
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

TEST(AmpGainRamp, StepsFromTheAppliedValueToTheTargetOneStepAtATime)
{
    struct Case {
        const char* what;
        Amp applied[2];
        Amp target[2];
        ULONG flags;
        std::vector<ULONG> writes;     // output amplifier payloads, left 0xA0xx, right 0x90xx
        LONGLONG ticks;
    };
    auto steps = [](ULONG from, ULONG to, ULONG mute, bool right = true) {
        std::vector<ULONG> out;
        for (ULONG g = from; g != to; g = g < to ? g + 1 : g - 1) {
            out.push_back(0xA000 | mute << 7 | g);
            if (right) {
                out.push_back(0x9000 | mute << 7 | g);
            }
        }
        return out;
    };
    auto with = [](std::vector<ULONG> a, std::initializer_list<ULONG> b) {
        a.insert(a.end(), b);
        return a;
    };
    const Case cases[] = {
        { "already there", { { 40, 0 }, { 40, 0 } }, { { 40, 0 }, { 40, 0 } }, 0, {}, 0 },
        { "up", { { 5, 0 }, { 5, 0 } }, { { 8, 0 }, { 8, 0 } }, 0, with(steps(5, 8, 0), { 0xA008, 0x9008 }), 3 * 1000 },
        { "down", { { 8, 0 }, { 8, 0 } }, { { 5, 0 }, { 5, 0 } }, 0, with(steps(8, 5, 0), { 0xA005, 0x9005 }), 3 * 1000 },
        { "mute fades out first", { { 40, 0 }, { 40, 0 } }, { { 40, 1 }, { 40, 1 } }, 0,
          with(steps(40, 0, 0), { 0xA0A8, 0x90A8 }), 40 * 1000 },
        { "unmute fades in from silence", { { 10, 1 }, { 10, 1 } }, { { 30, 0 }, { 30, 0 } }, 0,
          with(steps(0, 30, 0), { 0xA01E, 0x901E }), 30 * 1000 },
        { "muted to muted needs no ramp", { { 10, 1 }, { 10, 1 } }, { { 20, 1 }, { 20, 1 } }, 0, { 0xA094, 0x9094 }, 0 },
        { "only the side that moves", { { 5, 0 }, { 7, 0 } }, { { 7, 0 }, { 7, 0 } }, 0, { 0xA005, 0xA006, 0xA007, 0x9007 },
          2 * 1000 },
        { "sleeps between steps", { { 5, 0 }, { 5, 0 } }, { { 8, 0 }, { 8, 0 } }, kRampSleeps,
          with(steps(5, 8, 0), { 0xA008, 0x9008 }), 3 * 10'000 },
    };
    for (const Case& c : cases) {
        atest::AdapterMachine m(WithFlags(c.flags));
        ASSERT_TRUE(m.booted) << c.what;
        CodecWidget* widget = Widget(m, kConverter);
        for (ULONG side = 0; side < 2; ++side) {
            ASSERT_EQ(widget->SetAmpGain(2, 1u << side, 0, c.applied[side].gain, c.applied[side].mute), STATUS_SUCCESS);
            ASSERT_EQ(widget->CacheAmpGain(2, 1u << side, 0, c.target[side].gain, c.target[side].mute), STATUS_SUCCESS);
        }
        m.Codec().Log().Clear();
        const LONGLONG start = m.Now();
        EXPECT_EQ(m.Adapter()->RampAmpGain({ kConverter, 2, 3, 0, c.target[0].gain, c.target[0].mute }), STATUS_SUCCESS);
        EXPECT_EQ(AmpWrites(m, kConverter), c.writes) << c.what;
        EXPECT_EQ(m.Now() - start, c.ticks) << c.what;
        for (ULONG side = 0; side < 2; ++side) {
            const Amp now = Applied(widget, 2, side + 1);
            EXPECT_EQ(now.gain, c.target[side].gain) << c.what << " side " << side;
            EXPECT_EQ(now.mute, c.target[side].mute) << c.what << " side " << side;
        }
        EXPECT_TRUE(atest::RemovesCleanly(m)) << c.what;
    }
}

TEST(AmpGainRamp, WithoutTheFlagEveryRequestIsWrittenAtOnce)
{
    atest::AdapterMachine m(WithFlags(0));
    ASSERT_TRUE(m.booted);
    m.Codec().Log().Clear();
    EXPECT_EQ(m.Adapter()->SetAmpGain({ kConverter, 2, 3, 0, 50, 0 }, 0), STATUS_SUCCESS);
    EXPECT_EQ(AmpWrites(m, kConverter), (std::vector<ULONG> { 0xB032 }));
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

// A newer request for a node and index replaces the waiting one; it used to drop the other direction's
// change, so an input change followed by an output change never reached the input amplifier.
TEST(AmpGainRamp, AReplacingRequestKeepsTheWaitingDirection)
{
    atest::AdapterMachine m(WithFlags(kRampRequests | kRampSleeps, TwoWayMixerCodec()));
    ASSERT_TRUE(m.booted);
    CodecWidget* mixer = Widget(m, kMixer);
    ASSERT_EQ(mixer->SetAmpGain(3, 3, 0, 0, 0), STATUS_SUCCESS);
    OccupyRampThread(m);
    EXPECT_EQ(m.Adapter()->SetAmpGain({ kMixer, 1, 3, 0, 10, 0 }, 0), STATUS_SUCCESS);
    EXPECT_EQ(m.Adapter()->SetAmpGain({ kMixer, 2, 3, 0, 12, 0 }, 0), STATUS_SUCCESS);
    Sleep(1000);
    for (ULONG side : { 1u, 2u }) {
        EXPECT_EQ(Applied(mixer, 1, side).gain, 10u) << side;
        EXPECT_EQ(Applied(mixer, 2, side).gain, 12u) << side;
    }
    // Input first, then output.
    const std::vector<ULONG> writes = AmpWrites(m, kMixer);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front() & 0xF000, 0x6000u);
    EXPECT_EQ(writes.back() & 0xF000, 0x9000u);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(AmpGainRamp, AFullQueueDropsTheRequestUnrecorded)
{
    atest::AdapterMachine m(WithFlags(kRampRequests | kRampSleeps));
    ASSERT_TRUE(m.booted);
    CodecWidget* beep = Widget(m, kBeep);
    const Amp before = Applied(beep, 2, 1);
    OccupyRampThread(m);
    for (ULONG index = 0; index < 256; ++index) {      // 256 distinct keys take every slot
        EXPECT_EQ(m.Adapter()->SetAmpGain({ kMixer, 1, 3, index, 3, 0 }, 0), STATUS_SUCCESS);
    }
    EXPECT_EQ(m.Adapter()->SetAmpGain({ kBeep, 2, 1, 0, (before.gain + 2) % 8, 0 }, 0), STATUS_SUCCESS);
    Amp requested {};
    ASSERT_EQ(beep->GetRequestedAmpGain(2, 1, 0, &requested.gain, &requested.mute), STATUS_SUCCESS);
    EXPECT_EQ(requested.gain, before.gain);
    Sleep(2000);
    EXPECT_TRUE(AmpWrites(m, kBeep).empty());
    EXPECT_EQ(Applied(Widget(m, kMixer), 1, 1, 4).gain, 3u);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

// A mono widget used to fail its right-side read, and the whole change was dropped.
TEST(AmpGainRamp, AMonoAmplifierIsRampedOnItsLeftSide)
{
    atest::AdapterMachine m(WithFlags(kRampRequests));
    ASSERT_TRUE(m.booted);
    CodecWidget* beep = Widget(m, kBeep);
    ASSERT_EQ(beep->SetAmpGain(2, 1, 0, 1, 0), STATUS_SUCCESS);
    m.Codec().Log().Clear();
    EXPECT_EQ(m.Adapter()->SetAmpGain({ kBeep, 2, 1, 0, 4, 0 }, 0), STATUS_SUCCESS);
    Sleep(100);
    EXPECT_EQ(AmpWrites(m, kBeep), (std::vector<ULONG> { 0xA001, 0xA002, 0xA003, 0xA004 }));
    EXPECT_EQ(Applied(beep, 2, 1).gain, 4u);
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

// Without a running ramp thread nothing would ever take a queued request: changes are written at once.
TEST(AmpGainRamp, WithoutARampThreadRequestsAreWrittenDirectly)
{
    atest::MachineSetup setup = WithFlags(kRampRequests);
    setup.plan.createEngine = &atest::CreateRecordingStreamEngine;   // the engine's own threads would fail too
    setup.beforeBoot = [](sim::Machine& machine) { machine.Ctx().Faults().FailAlways("object.reference", "Thread"); };
    atest::AdapterMachine m(setup);
    ASSERT_TRUE(m.booted);
    ASSERT_EQ(m.State(), sim::DeviceNodeState::Started);
    m.Ctx().Faults().Disarm("object.reference");
    EXPECT_EQ(m.Adapter()->AmpRampRunning(), 0u);
    m.Codec().Log().Clear();
    EXPECT_EQ(m.Adapter()->SetAmpGain({ kConverter, 2, 3, 0, 50, 0 }, 0), STATUS_SUCCESS);
    EXPECT_EQ(AmpWrites(m, kConverter), (std::vector<ULONG> { 0xB032 }));
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

struct Producer {
    atest::AdapterMachine* machine;
    ULONG index;
    KDPC dpc;
    KEVENT done;
};

void ProduceAtDispatch(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* p = static_cast<Producer*>(context);
    for (ULONG i = 0; i < 200; ++i) {
        (void)p->machine->Adapter()->SetAmpGain({ kMixer, 1, 3, p->index, (i * 7) % 32, i & 1 }, 0);
        (void)p->machine->Adapter()->SetAmpGain({ kConverter, 2, 1u << p->index, 0, (i * 5) % 88, 0 }, 0);
    }
    (void)p->machine->Adapter()->SetAmpGain({ kMixer, 1, 3, p->index, 9, 0 }, 0);
    (void)p->machine->Adapter()->SetAmpGain({ kConverter, 2, 1u << p->index, 0, 60, 0 }, 0);
    KeSetEvent(&p->done, IO_NO_INCREMENT, FALSE);
}

TEST(AmpGainRamp, ProducersOnTwoProcessorsAgainstTheThreadEndOnTheLastRequests)
{
    atest::AdapterMachine m(WithFlags(kRampRequests));
    ASSERT_TRUE(m.booted);
    Producer producers[2] = { { &m, 0, {}, {} }, { &m, 1, {}, {} } };
    for (ULONG i = 0; i < 2; ++i) {
        KeInitializeEvent(&producers[i].done, NotificationEvent, FALSE);
        KeInitializeDpc(&producers[i].dpc, ProduceAtDispatch, &producers[i]);
        KeSetTargetProcessorDpc(&producers[i].dpc, CCHAR(i));
        KeInsertQueueDpc(&producers[i].dpc, nullptr, nullptr);
    }
    for (Producer& p : producers) {
        KeWaitForSingleObject(&p.done, Executive, KernelMode, FALSE, nullptr);
    }
    Sleep(1000);
    for (ULONG i = 0; i < 2; ++i) {
        EXPECT_EQ(Applied(Widget(m, kMixer), 1, 1, i).gain, 9u) << i;
        EXPECT_EQ(Applied(Widget(m, kMixer), 1, 2, i).gain, 9u) << i;
        EXPECT_EQ(Applied(Widget(m, kConverter), 2, i + 1).gain, 60u) << i;
    }
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

TEST(AmpGainRamp, TeardownWithRequestsQueuedLeavesNothing)
{
    atest::AdapterMachine m(WithFlags(kRampRequests | kRampSleeps));
    ASSERT_TRUE(m.booted);
    OccupyRampThread(m);
    for (ULONG index = 0; index < 5; ++index) {
        EXPECT_EQ(m.Adapter()->SetAmpGain({ kMixer, 1, 3, index, 20, 0 }, 0), STATUS_SUCCESS);
    }
    EXPECT_TRUE(atest::RemovesCleanly(m));
}

}  // namespace
