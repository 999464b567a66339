// The input monitor path on the kind-4 notebook: each input records its own tone (input B the first
// monitor engine the driver allocates, input A the second) and the analog render device's output is
// checked for the tones at their gain and pitch, alone and mixed with streams, through recordings,
// sleeps and format changes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <numbers>

#include "adapter/audio_adapter.h"
#include "effects/dsp/src_module.h"
#include "engine/dma_channel.h"
#include "engine/stream_engine.h"
#include "hdaudio/capture_source.h"
#include "hdaudio/hda_controller.h"
#include "testing/pass_machine.h"

namespace {

using ptest::PassMachine;
using ptest::StreamDouble;
using qhda::BridgeSwitch;
using qhda::StreamSlotType;

constexpr LONG kStop = 0;
constexpr LONG kRun = 3;
constexpr ULONG kWorking = 1;
constexpr ULONG kD3 = 4;
constexpr double kToneA = 500;      // line-in
constexpr double kToneB = 1'000;    // microphone
constexpr double kPeakA = 0.25;
constexpr double kPeakB = 0.5;
constexpr ULONG kRate = 48'000;

constexpr LONG Db(double db) { return LONG(db * 65536); }

// The amplitude of the sine of `frequency` in channel `channel` of the last `frames` frames.
double ToneLevel(const std::vector<float>& samples, USHORT channels, double frequency, size_t frames, ULONG rate = kRate,
                 USHORT channel = 0)
{
    const size_t total = samples.size() / channels;
    if (total < frames || frames == 0) {
        return 0;
    }
    double re = 0;
    double im = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = samples[(total - frames + i) * channels + channel];
        const double w = 2 * std::numbers::pi * frequency * double(i) / rate;
        re += x * std::cos(w);
        im += x * std::sin(w);
    }
    return 2 * std::hypot(re, im) / double(frames);
}

// The longest run of frames in channel 0 whose samples stay below `floor`, within [from, to).
size_t LongestQuiet(const std::vector<float>& samples, USHORT channels, size_t from, size_t to, float floor)
{
    size_t run = 0;
    size_t best = 0;
    for (size_t f = from; f < to && f * channels < samples.size(); ++f) {
        run = std::fabs(samples[f * channels]) < floor ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

struct MonitorSetup {
    ULONG playbackMuteMs = 0;
    std::string codec = "kind4.codec";
};

// Both inputs muted at the start, so nothing runs until a test sets an enable word.
struct MonitorMachine {
    explicit MonitorMachine(const MonitorSetup& s = {}) : m(Setup(s)) {}

    static ptest::PassSetup Setup(const MonitorSetup& s)
    {
        ptest::PassSetup setup;
        setup.codec = s.codec;
        setup.words = { { u"Settings\\OEM", u"Flags", 0x18000000 },
                        { u"Settings\\OEM", u"MicMutePlaybackInterval", s.playbackMuteMs } };
        setup.captureSources = [](ULONG order) -> std::shared_ptr<sim::CaptureSource> {
            switch (order) {
            case 1: return std::make_shared<sim::ToneSource>(kToneB, kPeakB);
            case 2: return std::make_shared<sim::ToneSource>(kToneA, kPeakA);
            default: return std::make_shared<sim::SilenceSource>();
            }
        };
        return setup;
    }

    qhda::StreamEngine& Engine() { return m.Engine(); }
    void Enable(ULONG a, ULONG b)
    {
        m.Adapter()->SetBridgeSwitch(BridgeSwitch::LineInMonitor, a);
        m.Adapter()->SetBridgeSwitch(BridgeSwitch::MicMonitor, b);
        (void)Engine().WakeBridge();
    }
    void Gains(LONG a, LONG b)
    {
        for (ULONG channel : { 0u, 1u }) {
            (void)Engine().SetBridgeGainA(channel, a);
            (void)Engine().SetBridgeGainB(channel, b);
        }
    }
    std::vector<float> Played(USHORT channels = 2) { return m.Played().Frames(channels); }
    size_t PlayedFrames(USHORT channels = 2) { return Played(channels).size() / channels; }

    PassMachine m;
};

// With nothing playing each input is heard through its gain stage; both together are mixed.
TEST(StreamEngineMonitorPath, InputsPlayAloneThroughTheirGainStages)
{
    struct Case {
        const char* what;
        ULONG a;
        ULONG b;
    };
    for (const Case& c : { Case { "input A", 1, 0 }, Case { "input B", 0, 1 }, Case { "both", 1, 1 } }) {
        SCOPED_TRACE(c.what);
        MonitorMachine mm;
        ASSERT_TRUE(mm.m.booted);
        ASSERT_EQ(mm.Engine().MonitorInitialised(), 1u);
        mm.Gains(Db(-6), Db(-12));
        mm.Enable(c.a, c.b);
        mm.m.Run(400);
        EXPECT_EQ(mm.Engine().IsMonitorActive(), TRUE);
        const std::vector<float> out = mm.Played();
        ASSERT_GT(out.size() / 2, 9'600u);
        const double levelA = ToneLevel(out, 2, kToneA, 4'800);
        const double levelB = ToneLevel(out, 2, kToneB, 4'800);
        EXPECT_NEAR(levelA, c.a ? kPeakA * std::pow(10, -6 / 20.0) : 0, 0.01);
        EXPECT_NEAR(levelB, c.b ? kPeakB * std::pow(10, -12 / 20.0) : 0, 0.01);
        EXPECT_NEAR(ToneLevel(out, 2, c.a ? kToneA : kToneB, 4'800, kRate, 1), c.a ? levelA : levelB, 0.005)
            << "both channels";
    }
}

// Whether any DMA engine of the controller is running.
bool AnyEngineRuns(PassMachine& m)
{
    for (const sim::DmaEngineInfo& info : m.machine.Ctx().Service<sim::HdaController>().Engines()) {
        if (info.state == RunState) {
            return true;
        }
    }
    return false;
}

// A render stream starting takes the monitor into its mix without a gap; a recording then silences the
// monitor in the mix while the stream goes on; the stream's stop hands the device back to the monitor.
TEST(StreamEngineMonitorPath, StreamsTakeTheMonitorIntoTheirMixAndRecordingsSilenceIt)
{
    MonitorMachine mm;
    ASSERT_TRUE(mm.m.booted);
    mm.Gains(0, 0);
    mm.Enable(1, 0);
    mm.m.Run(500);    // past the first buffer's length, which the monitor alone plays late
    const size_t before = mm.PlayedFrames();

    StreamDouble* stream = mm.m.AddStream(StreamSlotType::Render, 2, kRate);
    std::vector<float> tone(2 * 4'800);
    for (size_t f = 0; f < tone.size() / 2; ++f) {
        tone[2 * f] = tone[2 * f + 1] = float(0.125 * std::sin(2 * std::numbers::pi * 3'000 * double(f) / kRate));
    }
    stream->Feed(tone, true);
    ASSERT_EQ(mm.m.SetState(stream, kRun), STATUS_SUCCESS);
    mm.m.Run(300);
    std::vector<float> out = mm.Played();
    const size_t mixed = out.size() / 2;
    EXPECT_NEAR(ToneLevel(out, 2, kToneA, 4'800), kPeakA, 0.01) << "the monitor in the mix";
    EXPECT_NEAR(ToneLevel(out, 2, 3'000, 4'800), 0.125, 0.01) << "the stream in the mix";
    EXPECT_LT(LongestQuiet(out, 2, before - 2'400, before + 4'800, 0.01f), 48u) << "no gap at the stream's start";

    StreamDouble* recording = mm.m.AddStream(StreamSlotType::Capture, 2, kRate);
    ASSERT_EQ(mm.m.SetState(recording, kRun), STATUS_SUCCESS);
    mm.m.Run(300);
    out = mm.Played();
    EXPECT_LT(ToneLevel(out, 2, kToneA, 4'800), 0.005) << "silent during the recording";
    EXPECT_NEAR(ToneLevel(out, 2, 3'000, 4'800), 0.125, 0.01);
    mm.m.Free(recording);
    mm.m.Run(300);
    out = mm.Played();
    EXPECT_NEAR(ToneLevel(out, 2, kToneA, 4'800), kPeakA, 0.01) << "back after the recording";

    mm.m.Free(stream);
    mm.m.Run(400);
    out = mm.Played();
    EXPECT_GT(out.size() / 2, mixed + 9'600) << "the device goes on for the monitor";
    EXPECT_NEAR(ToneLevel(out, 2, kToneA, 4'800), kPeakA, 0.01) << "the monitor alone again";
    EXPECT_LT(ToneLevel(out, 2, 3'000, 4'800), 0.005);
}

// The breaks in a ramp of `period` values (1/32768 steps, wrapping to 1) in channel `channel` of every
// frame from the first that carries it.
size_t RampBreaks(const std::vector<float>& out, USHORT channels, USHORT channel, LONG period, size_t* carried)
{
    const size_t frames = out.size() / channels;
    size_t f = 0;
    while (f < frames && out[f * channels + channel] == 0.0f) {
        ++f;
    }
    *carried = frames - f;
    size_t broken = 0;
    for (; f + 1 < frames; ++f) {
        const LONG now = std::lround(out[f * channels + channel] * 32768.0f);
        const LONG next = std::lround(out[(f + 1) * channels + channel] * 32768.0f);
        broken += (next != now + 1 && !(now == period && next == 1)) ? 1 : 0;
    }
    return broken;
}

// A stream started while the inputs are not yet recording (the enable words set in the same instant,
// the inputs still settling): the mix must not wait for monitor samples that come only in step with the
// device, or it falls behind the device pass after pass and the stream loses samples. Silent inputs, so
// that the stream's ramp comes out exactly.
TEST(StreamEngineMonitorPath, AStreamStartingBeforeTheInputsRecordKeepsEverySample)
{
    for (const ULONG wordA : { 1u, 0u }) {
        SCOPED_TRACE(wordA != 0 ? "input A" : "input B");
        ptest::PassSetup setup = MonitorMachine::Setup({});
        setup.captureSources = [](ULONG) { return std::make_shared<sim::SilenceSource>(); };
        PassMachine m(setup);
        ASSERT_TRUE(m.booted);
        constexpr LONG kPeriod = 1'000;
        std::vector<float> feed(2 * kPeriod);
        for (LONG f = 0; f < kPeriod; ++f) {
            feed[2 * f] = float(f + 1) / 32768.0f;
        }
        StreamDouble* stream = m.AddStream(StreamSlotType::Render, 2, kRate);
        stream->Feed(feed, true);
        m.Adapter()->SetBridgeSwitch(BridgeSwitch::LineInMonitor, wordA);
        m.Adapter()->SetBridgeSwitch(BridgeSwitch::MicMonitor, 1 - wordA);
        (void)m.Engine().WakeBridge();
        ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
        m.Run(600);
        EXPECT_EQ(m.Engine().IsMonitorActive(), TRUE);
        size_t carried = 0;
        const size_t broken = RampBreaks(m.Played().Frames(2), 2, 0, kPeriod, &carried);
        EXPECT_GT(carried, 24'000u);
        EXPECT_EQ(broken, 0u) << "the stream's samples whole and in order";
        m.Free(stream);
    }
}

// Both words cleared: the inputs and the analog channel stop and the timer goes with nothing running.
TEST(StreamEngineMonitorPath, ClearingBothWordsStopsEverything)
{
    MonitorMachine mm;
    ASSERT_TRUE(mm.m.booted);
    mm.Enable(1, 1);
    mm.m.Run(100);
    ASSERT_EQ(mm.Engine().MonitorChannel(0)->IsRunning(), TRUE);
    ASSERT_EQ(mm.Engine().MonitorChannel(1)->IsRunning(), TRUE);
    mm.Enable(0, 0);
    mm.m.Run(100);
    EXPECT_EQ(mm.Engine().IsMonitorActive(), FALSE);
    EXPECT_EQ(mm.Engine().MonitorInputActive(0) + mm.Engine().MonitorInputActive(1), 0u);
    EXPECT_FALSE(AnyEngineRuns(mm.m));
    const uint64_t runs = mm.m.DpcRuns();
    mm.m.Run(100);
    EXPECT_LT(mm.m.DpcRuns() - runs, 3u) << "no periodic timer left";
}

// A sleep with the monitor on runs no DMA engine; after the wake the monitor plays again, input B
// silent for the playback-mute interval.
TEST(StreamEngineMonitorPath, SleepStopsEveryEngineAndTheWakeMutesInputBFirst)
{
    MonitorMachine mm({ .playbackMuteMs = 200 });
    ASSERT_TRUE(mm.m.booted);
    mm.Gains(0, 0);
    mm.Enable(0, 1);
    mm.m.Run(400);
    ASSERT_NEAR(ToneLevel(mm.Played(), 2, kToneB, 4'800), kPeakB, 0.01);

    ASSERT_EQ(mm.Engine().SetPowerState(kD3), STATUS_SUCCESS);
    mm.m.Run(100);
    EXPECT_FALSE(AnyEngineRuns(mm.m)) << "nothing runs during the sleep";
    const size_t asleep = mm.PlayedFrames();
    mm.m.Run(100);
    EXPECT_EQ(mm.PlayedFrames(), asleep);

    ASSERT_EQ(mm.Engine().SetPowerState(kWorking), STATUS_SUCCESS);
    mm.m.Run(150);
    std::vector<float> out = mm.Played();
    EXPECT_LT(ToneLevel(out, 2, kToneB, 2'400), 0.005) << "input B silent in the window";
    mm.m.Run(300);
    out = mm.Played();
    EXPECT_NEAR(ToneLevel(out, 2, kToneB, 4'800), kPeakB, 0.01) << "and heard after it";
}

// A 6-channel stream leaves the device at 6 channels when it stops; the monitor alone sets it back to
// the capture's layout and plays at its pitch.
TEST(StreamEngineMonitorPath, MonitorAloneResetsTheDeviceLayout)
{
    MonitorMachine mm;
    ASSERT_TRUE(mm.m.booted);
    mm.Gains(0, 0);
    mm.Enable(1, 0);
    mm.m.Run(100);
    StreamDouble* stream = mm.m.AddStream(StreamSlotType::Render, 6, kRate);
    stream->Feed(std::vector<float>(6 * 4'800, 0.0f), true);
    ASSERT_EQ(mm.m.SetState(stream, kRun), STATUS_SUCCESS);
    mm.m.Run(200);
    EXPECT_EQ(mm.m.Played().LastFormat().NumberOfChannels, 6);
    mm.m.Free(stream);
    mm.m.Run(500);
    const HDAUDIO_STREAM_FORMAT last = mm.m.Played().LastFormat();
    EXPECT_EQ(last.NumberOfChannels, 2);
    EXPECT_EQ(last.SampleRate, kRate);
    EXPECT_NEAR(ToneLevel(mm.Played(), 2, kToneA, 4'800), kPeakA, 0.01);
}

// A 96 kHz stream moves the device to 96 kHz and the output converter with it; the monitor stays at its
// pitch in the mix.
TEST(StreamEngineMonitorPath, A96kStreamReprogramsTheOutputConverter)
{
    MonitorMachine mm;
    ASSERT_TRUE(mm.m.booted);
    mm.Gains(0, 0);
    mm.Enable(1, 0);
    mm.m.Run(100);
    ASSERT_EQ(mm.Engine().MonitorConverter()->Format().outputRate, kRate);
    StreamDouble* stream = mm.m.AddStream(StreamSlotType::Render, 2, 96'000);
    stream->Feed(std::vector<float>(2 * 9'600, 0.0f), true);
    ASSERT_EQ(mm.m.SetState(stream, kRun), STATUS_SUCCESS);
    mm.m.Run(400);
    EXPECT_EQ(mm.Engine().MonitorConverter()->Format().outputRate, 96'000u);
    EXPECT_EQ(mm.m.Played().LastFormat().SampleRate, 96'000u);
    EXPECT_NEAR(ToneLevel(mm.Played(), 2, kToneA, 9'600, 96'000), kPeakA, 0.02);
    mm.m.Free(stream);
}

// Each allocation of the set-up failing leaves a path that is not initialised and an engine that starts
// and goes without leaks.
TEST(StreamEngineMonitorPath, InitGainStagesFailingAtEachAllocation)
{
    struct Case {
        const char* point;
        const char* subject;
        ULONG nth;
    };
    // The engine's own blocks after its rings (inputs, mix, mixer, stages), the ring, the channels.
    const Case cases[] = { { "pool", "QTRA", 1 }, { "hdaudio.dma.engine", "capture", 2 },
                           { "hdaudio.dma.engine", "capture", 3 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point << " " << c.subject << " " << c.nth);
        ptest::PassSetup setup = MonitorMachine::Setup({});
        setup.beforeBoot = [&](sim::Machine& machine) { machine.Ctx().Faults().FailNth(c.point, c.nth, c.subject); };
        PassMachine m(setup);
        ASSERT_TRUE(m.booted);
        EXPECT_EQ(m.Engine().MonitorEnabled(), 1u);
        EXPECT_EQ(m.Engine().MonitorInitialised(), 0u);
        m.Adapter()->SetBridgeSwitch(BridgeSwitch::LineInMonitor, 1);
        (void)m.Engine().WakeBridge();
        m.Run(50);
        EXPECT_TRUE(m.Shutdown().empty());
    }
}

// The kind-4 codec without its 20- and 24-bit formats: the analog device uses 16-bit containers.
std::string SixteenBitCodec()
{
    std::ifstream in(std::string(QHDA_CODEC_DIR) + "/kind4.codec");
    std::stringstream text;
    text << in.rdbuf();
    std::string codec = text.str();
    for (size_t at = codec.find(" 16bit 20bit 24bit"); at != std::string::npos; at = codec.find(" 16bit 20bit 24bit")) {
        codec.replace(at, 18, " 16bit");
    }
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("monitor_16bit_" + std::to_string(::getpid()) + ".codec");
    std::ofstream(path) << codec;
    return path.string();
}

// Six 16-bit channels with the monitor mixing into two of them: the monitor takes frames, not samples,
// so the stream's samples come out whole and in order and the tone keeps its pitch.
TEST(StreamEngineMonitorPath, SixChannelMixCountsFrames)
{
    const std::string codec = SixteenBitCodec();
    MonitorMachine mm({ .codec = codec });
    ASSERT_TRUE(mm.m.booted);
    mm.Gains(0, 0);
    mm.Enable(1, 0);
    mm.m.Run(100);
    constexpr ULONG kRampFrames = 1'000;
    std::vector<float> feed(6 * kRampFrames, 0.0f);
    for (ULONG f = 0; f < kRampFrames; ++f) {
        feed[6 * f + 2] = float(f + 1) / 32768.0f;
        feed[6 * f + 3] = 0.25f;
    }
    StreamDouble* stream = mm.m.AddStream(StreamSlotType::Render, 6, kRate);
    stream->Feed(feed, true);
    ASSERT_EQ(mm.m.SetState(stream, kRun), STATUS_SUCCESS);
    mm.m.Run(600);
    ASSERT_EQ(mm.m.Played().LastFormat().NumberOfChannels, 6);
    ASSERT_EQ(mm.m.Played().LastFormat().ContainerSize, 16);
    const std::vector<float> out = mm.Played(6);
    const size_t frames = out.size() / 6;
    ASSERT_GT(frames, 9'600u);
    // The stream double goes on from the device's sample position after the device's re-allocation,
    // which need not start a frame: its channels may sit shifted. Channels 0 and 1 are the monitor's.
    size_t ramp = 2;
    while (ramp < 5 && out[6 * (frames - 100) + ramp + 1] != 0.25f) {
        ++ramp;
    }
    ASSERT_LT(ramp, 5u) << "the stream's constant channel";
    size_t broken = 0;
    for (size_t f = frames - 9'600; f + 1 < frames; ++f) {
        const LONG now = std::lround(out[6 * f + ramp] * 32768.0f);
        const LONG next = std::lround(out[6 * (f + 1) + ramp] * 32768.0f);
        broken += (next != now + 1 && !(now == LONG(kRampFrames) && next == 1)) ? 1 : 0;
        broken += out[6 * f + ramp + 1] != 0.25f ? 1 : 0;
    }
    EXPECT_EQ(broken, 0u) << "the stream's samples whole and in order";
    EXPECT_NEAR(ToneLevel(out, 6, kToneA, 4'800), kPeakA, 0.01) << "the monitor at its pitch";
    EXPECT_NEAR(ToneLevel(out, 6, kToneA, 4'800, kRate, 1), kPeakA, 0.01);
    mm.m.Free(stream);
    std::filesystem::remove(codec);
}

// The switches and gains toggled from a passive thread while a stream plays, the pass and the timer's
// monitor step run on two DPC processors and the real-time thread applies every request; teardown with
// requests still pending.
TEST(StreamEngineMonitorPath, SwitchesToggledWhileThePassAndTheTickRun)
{
    MonitorMachine mm;
    ASSERT_TRUE(mm.m.booted);
    StreamDouble* stream = mm.m.AddStream(StreamSlotType::Render, 2, kRate);
    stream->Feed(std::vector<float>(2 * 4'800, 0.1f), true);
    bool playing = false;
    for (ULONG round = 0; round < 60; ++round) {
        mm.Enable(round % 3 != 0 ? 1 : 0, round % 2);
        (void)mm.Engine().SetBridgeGainA(round % 2, Db(-double(round % 20)));
        (void)mm.Engine().SetBridgeGainB(round % 2, Db(-double(round % 10)));
        if (round % 15 == 0) {
            playing = !playing;
            ASSERT_EQ(mm.m.SetState(stream, playing ? kRun : kStop), STATUS_SUCCESS);
        }
        mm.m.Run(7);
    }
    mm.Enable(1, 1);
    (void)mm.Engine().WakeBridge();
    EXPECT_TRUE(mm.m.Shutdown().empty());
}

}  // namespace

// A recording while both inputs record: at its start and when its input source changes halfway through a
// buffer, the capture channel stops and starts again under the stream (its converter settles beside the
// other input's). The hardware counts from 0 again, yet the recording stays in step with the clock: as
// many frames as the time it ran, and never the stale rest of the buffer.
TEST(StreamEngineMonitorPath, ARecordingRestartedUnderTheInputsStaysInStepWithTheClock)
{
    ptest::PassSetup setup = MonitorMachine::Setup({});
    setup.captureSources = [](ULONG order) -> std::shared_ptr<sim::CaptureSource> {
        if (order == 0) {
            return std::make_shared<ptest::RampSource>();
        }
        return std::make_shared<sim::ToneSource>(order == 1 ? kToneB : kToneA, 0.5);
    };
    PassMachine m(setup);
    ASSERT_TRUE(m.booted);
    m.Adapter()->SetBridgeSwitch(BridgeSwitch::LineInMonitor, 1);
    m.Adapter()->SetBridgeSwitch(BridgeSwitch::MicMonitor, 1);
    (void)m.Engine().WakeBridge();
    m.Run(200);
    ASSERT_EQ(m.Engine().IsMonitorActive(), TRUE);

    StreamDouble* recording = m.AddStream(StreamSlotType::Capture, 2, kRate);
    ASSERT_EQ(m.SetState(recording, kRun), STATUS_SUCCESS);
    m.Run(500);
    EXPECT_EQ(m.Engine().HandleEvent(3, 1, 1, nullptr), STATUS_SUCCESS);
    m.Run(500);
    const std::vector<float> captured = recording->Captured();
    const double ms = double(captured.size() / 2) * 1'000 / kRate;
    EXPECT_NEAR(ms, 1'000, 30) << "frames recorded against the time run";

    // Every sample is the source's next value, 0 (the start-up silence, the restart's pause) or comfort
    // noise: never a value from before.
    LONG last = 0;
    size_t backwards = 0;
    for (size_t k = 0; k < captured.size(); k += 2) {
        const float scaled = captured[k] * 32768.0f;
        if (scaled < 1 || scaled != std::floor(scaled)) {
            continue;
        }
        const LONG value = LONG(scaled);
        backwards += last != 0 && value <= last && !(last > 29'000 && value < 1'000) ? 1 : 0;
        last = value;
    }
    EXPECT_EQ(backwards, 0u);
    EXPECT_GT(last, 0) << "the source reached the stream";
    m.Free(recording);
}

// The monitor keeps the analog channel running; a stream starting on it restarts the channel for its mix,
// and a recording starting beside it moves the inputs between the converters. The restarted hardware counts from 0 again, yet the device position
// stays in step: it never jumps, and the stream's ramp comes out whole and in order, with nothing of what
// was mixed ahead skipped.
TEST(StreamEngineMonitorPath, AStreamStartingUnderTheMonitorKeepsEverySample)
{
    for (const bool record : { false, true }) {
        SCOPED_TRACE(record ? "a recording starting beside it" : "the stream alone");
        ptest::PassSetup setup = MonitorMachine::Setup({});
        setup.captureSources = [](ULONG) { return std::make_shared<sim::SilenceSource>(); };
        PassMachine m(setup);
        ASSERT_TRUE(m.booted);
        m.Adapter()->SetBridgeSwitch(BridgeSwitch::LineInMonitor, 1);
        m.Adapter()->SetBridgeSwitch(BridgeSwitch::MicMonitor, 1);
        (void)m.Engine().WakeBridge();
        m.Run(230);    // the hardware stands well inside its buffer
        ASSERT_EQ(m.Engine().IsMonitorActive(), TRUE);

        constexpr LONG kPeriod = 1'000;
        std::vector<float> feed(2 * kPeriod);
        for (LONG f = 0; f < kPeriod; ++f) {
            feed[2 * f] = float(f + 1) / 32768.0f;
        }
        StreamDouble* stream = m.AddStream(StreamSlotType::Render, 2, kRate);
        stream->Feed(feed, true);
        ASSERT_EQ(m.SetState(stream, kRun), STATUS_SUCCESS);
        // The device position the stream's own position follows moves with the clock: 5 ms passes of
        // 960 frames, never a jump to the buffer's next boundary.
        ULONGLONG last = 0;
        (void)m.Engine().GetPositionBytes(1, &last);
        ULONGLONG widest = 0;
        for (int ms = 0; ms < 170; ++ms) {
            m.Run(1);
            ULONGLONG now = 0;
            (void)m.Engine().GetPositionBytes(1, &now);
            widest = std::max(widest, now - last);
            last = now;
        }
        EXPECT_LE(widest, 2'000u) << "the largest step of the device position in 1 ms, in bytes";
        StreamDouble* recording = nullptr;
        if (record) {
            recording = m.AddStream(StreamSlotType::Capture, 2, kRate);
            ASSERT_EQ(m.SetState(recording, kRun), STATUS_SUCCESS);
        }
        m.Run(600);
        size_t carried = 0;
        const size_t broken = RampBreaks(m.Played().Frames(2), 2, 0, kPeriod, &carried);
        EXPECT_GT(carried, 30'000u);
        EXPECT_EQ(broken, 0u) << "the stream's samples whole and in order";
        if (recording != nullptr) {
            m.Free(recording);
        }
        m.Free(stream);
    }
}
