#include "effects/mic_enhance_effect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "../support/mic_rig.h"
#include "../support/signal.h"

namespace {

using mic_rig::MicRig;
constexpr double kPi = 3.14159265358979323846;
double Silence(double) { return 0.0; }

double PowerDb(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x) {
        sum += double(v) * v;
    }
    return 10.0 * std::log10(sum / double(std::max<size_t>(x.size(), 1)) + 1e-30);
}

}  // namespace

TEST(MicEnhanceEffect, LeadAndStepsFollowTheRates)
{
    struct Case { ULONG renderRate; ULONG captureRate; ULONG lead; USHORT delay; ULONG inputStep; ULONG outputStep; };
    const Case cases[] = {
        { 48000, 48000, 1152, 608, 2, 2 },
        { 44100, 48000, 1056, 560, 2, 2 },
        { 48000, 16000, 1152, 608, 6, 2 },
        { 16000, 48000, 384, 224, 2, 6 },
    };
    for (const Case& c : cases) {
        MicRig rig(RingFormat { .rate = c.captureRate }, RingFormat { .rate = c.renderRate });
        ASSERT_NE(rig.Build(), nullptr);
        EXPECT_EQ(rig.effect->Lead(), c.lead) << c.renderRate;
        EXPECT_EQ(rig.effect->Module()->config.echoDelay, c.delay) << c.renderRate;
        EXPECT_EQ(rig.effect->InputStep(), c.inputStep) << c.renderRate << "/" << c.captureRate;
        EXPECT_EQ(rig.effect->OutputStep(), c.outputStep) << c.renderRate << "/" << c.captureRate;
        rig.Finish();
    }
}

TEST(MicEnhanceEffect, RequestsAnswerAndTheTailFollowsTheSwitches)
{
    MicRig rig;
    ASSERT_NE(rig.Build(), nullptr);
    LONG reading = 0;
    struct Step { const char* what; MicEnhanceRequest id; ULONG value; void* pointer; NTSTATUS status; ULONG enabled; };
    const Step steps[] = {
        { "all off", MicEnhanceRequest::HighPassFilter, 1, nullptr, STATUS_INVALID_PARAMETER, 0 },
        { "noise reduction on", MicEnhanceRequest::NoiseReduction, 1, nullptr, STATUS_SUCCESS, 1 },
        { "beam forming acts, then fails", MicEnhanceRequest::BeamForming, 1, nullptr, STATUS_INVALID_PARAMETER, 1 },
        { "test type 2 with measurement", MicEnhanceRequest::TestType, 0x80000002, nullptr, STATUS_SUCCESS, 1 },
        { "test type 3", MicEnhanceRequest::TestType, 3, nullptr, STATUS_INVALID_PARAMETER, 1 },
        { "a reading without a pointer", MicEnhanceRequest::NoiseAttenuation, 0, nullptr, STATUS_INVALID_PARAMETER, 1 },
        { "the boost step has no behaviour", MicEnhanceRequest::BoostGainStep, 4, nullptr, STATUS_INVALID_PARAMETER, 1 },
        { "echo cancellation on", MicEnhanceRequest::EchoCancellation, 1, nullptr, STATUS_SUCCESS, 1 },
        { "noise reduction off, echo still on", MicEnhanceRequest::NoiseReduction, 0, nullptr, STATUS_SUCCESS, 1 },
        { "echo off: nothing runs", MicEnhanceRequest::EchoCancellation, 0, nullptr, STATUS_SUCCESS, 0 },
        { "an unknown id", MicEnhanceRequest(999), 0, &reading, STATUS_INVALID_PARAMETER, 0 },
    };
    for (const Step& s : steps) {
        EXPECT_EQ(rig.Send(s.id, s.value, s.pointer), s.status) << s.what;
        EXPECT_EQ(rig.effect->IsEnabled(), s.enabled) << s.what;
    }
    const AudioMicEnh& m = *rig.effect->Module();
    EXPECT_EQ(m.config.micChannels, 2u);
    EXPECT_EQ(m.config.beamforming, 1u);
    EXPECT_EQ(m.config.highPass, 1u);
    EXPECT_EQ(m.engine.noise.measure, 1u);
    EXPECT_NE(m.engine.echo.measureFlags & 1u, 0u);
    // Suspended, a switch turning on leaves the effect off until SetEnabled(1).
    rig.effect->SetEnabled(0);
    EXPECT_EQ(rig.Send(MicEnhanceRequest::NoiseReduction, 1), STATUS_SUCCESS);
    EXPECT_EQ(rig.effect->IsEnabled(), 0u);
    rig.effect->SetEnabled(1);
    EXPECT_EQ(rig.effect->IsEnabled(), 1u);
    rig.Finish();
}

TEST(MicEnhanceEffect, WithEverySwitchOffTheCaptureIsUntouched)
{
    MicRig rig;
    ASSERT_NE(rig.Build(), nullptr);
    rig.Start(true);
    for (int p = 0; p < 40; ++p) {
        ASSERT_EQ(rig.Pass(Silence, [](double t, float) { return 0.1 * std::sin(2 * kPi * 437 * t); }), rig.lastCaptured) << p;
    }
    EXPECT_EQ(rig.effect->IsEnabled(), 0u);
    rig.Finish();
}

TEST(MicEnhanceEffect, EchoPathStartsWithBothDevicesAndStopsWithTheRender)
{
    MicRig rig;
    ASSERT_NE(rig.Build(), nullptr);
    rig.Start(false);
    rig.Send(MicEnhanceRequest::EchoCancellation, 1);
    for (int p = 0; p < 10; ++p) {
        rig.Pass(Silence, [](double, float) { return 0.0; });
    }
    EXPECT_FALSE(rig.effect->EchoPathActive());
    rig.engine.BroadcastBufferState(BufferRole::RenderMix, 1);
    rig.Pass(Silence, [](double, float) { return 0.0; });
    EXPECT_TRUE(rig.effect->EchoPathActive());
    EXPECT_TRUE(rig.effect->Resyncing());
    EXPECT_EQ(rig.effect->Module()->config.echoCancellation, 1u);
    rig.engine.BroadcastBufferState(BufferRole::RenderMix, 2);
    EXPECT_FALSE(rig.effect->EchoPathActive());
    EXPECT_EQ(rig.effect->Module()->config.echoCancellation, 0u);
    rig.Finish();
}

TEST(MicEnhanceEffect, HeadphoneWithDisableHpAecRefusesEchoCancellation)
{
    MicRig rig;
    rig.adapter.settings.DisableHpAEC = 1;
    rig.group.headphone = true;
    ASSERT_NE(rig.Build(), nullptr);
    EXPECT_EQ(rig.Send(MicEnhanceRequest::EchoCancellation, 1), STATUS_SUCCESS);
    EXPECT_EQ(rig.effect->EchoCancel(), 0u);
    EXPECT_EQ(rig.effect->IsEnabled(), 0u);
    rig.Finish();
}

TEST(MicEnhanceEffect, EchoCancellationTakesTheFarEndOutOfTheRecording)
{
    const auto far = [](double t) {
        static thread_local std::mt19937 rng(5);
        std::normal_distribution<double> d(0.0, 1.0);
        return 0.05 * d(rng) * (0.6 + 0.4 * std::sin(2 * kPi * 3 * t));
    };
    double level[2];
    double nearLevel[2];
    for (ULONG on : { 0u, 1u }) {
        MicRig rig;
        ASSERT_NE(rig.Build(), nullptr);
        rig.Start(true);
        rig.Send(MicEnhanceRequest::EchoCancellation, on);
        std::vector<float> last;
        for (int p = 0; p < 200 * 6; ++p) {
            const std::vector<float> w = rig.Pass(far, [](double, float heard) { return 0.5 * heard; });
            if (p >= 200 * 5) {
                last.insert(last.end(), w.begin(), w.end());
            }
        }
        level[on] = PowerDb(last);
        // Then the near end talks alone: it passes.
        std::vector<float> near;
        const auto voice = [](double t, float) { return 0.05 * std::sin(2 * kPi * 700 * t); };
        for (int p = 0; p < 200; ++p) {
            const std::vector<float> w = rig.Pass(Silence, voice);
            if (p >= 100) {
                near.insert(near.end(), w.begin(), w.end());
            }
        }
        nearLevel[on] = PowerDb(near);
        rig.Finish();
    }
    std::printf("single-talk echo: %.1f dB with cancellation off, %.1f dB with it on; near end alone %.1f / %.1f dB\n",
                level[0], level[1], nearLevel[0], nearLevel[1]);
    EXPECT_LT(level[1], level[0] - 20.0);
    EXPECT_NEAR(nearLevel[1], nearLevel[0], 3.0);
}

TEST(MicEnhanceEffect, ClipReportsLowerTheGainCeiling)
{
    struct Case { LONG start; LONG after; int broadcasts; };
    const Case cases[] = { { 0x180000, 0x150000, 1 }, { 0x28000, 0x28000, 0 } };
    for (const Case& c : cases) {
        MicRig rig;
        rig.adapter.settings.DefaultAECMicHighLevel = c.start;
        ASSERT_NE(rig.Build(), nullptr);
        rig.adapter.directionValid[0] = true;
        rig.adapter.directionRecords[0] = CodecEvent { .Type = 4, .RequestFlag = 1 };
        rig.Start(true);
        rig.Send(MicEnhanceRequest::NoiseReduction, 1);
        rig.host.RunQueuedWork();
        // A second of clipping after the start-up.
        for (int p = 0; p < 400; ++p) {
            rig.host.RunQueuedWork();
            rig.Pass(Silence, [](double t, float) { return std::sin(2 * kPi * 440 * t) > 0 ? 0.99 : -0.99; });
            if (rig.effect->MicGainLevel() != c.start) {
                break;
            }
        }
        EXPECT_EQ(rig.effect->MicGainLevel(), c.after);
        EXPECT_EQ(int(rig.host.QueuedWork()), c.broadcasts);
        rig.Finish();
    }
}

TEST(MicEnhanceEffect, ListenerCapsTheAmplifierAtTheCeiling)
{
    MicRig rig;
    rig.group.widgets[0x18].parameters[4] = 0x80051400;   // input amplifier: 1.5 dB steps, 0 to 30 dB, mute-capable
    rig.model.micRange = GainRange { .Step = 0x18000, .Reserved = 0, .Minimum = 0, .Maximum = 30 * 65536 };
    ASSERT_NE(rig.Build(), nullptr);
    rig.Start(true);
    rig.Send(MicEnhanceRequest::NoiseReduction, 1);
    rig.Pass(Silence, [](double, float) { return 0.0; });
    CodecEvent event { .Type = 4, .NodeId = 0x18, .RequestedGain = 30 * 65536, .Flags = 1, .Channel = 0, .RequestFlag = 1 };
    MicEnhanceEffect::OnCodecEvent(rig.effect, &event);
    EXPECT_EQ(event.Step, 16u);
    EXPECT_EQ(event.Value, 6 * 65536);
    // Events the listener leaves as they came: another type, no request flag, no gain, no widget.
    const CodecEvent untouched[] = {
        { .Type = 3, .NodeId = 0x18, .RequestedGain = 30 * 65536, .Flags = 1, .RequestFlag = 1 },
        { .Type = 4, .NodeId = 0x18, .RequestedGain = 30 * 65536, .Flags = 1, .RequestFlag = 0 },
        { .Type = 4, .NodeId = 0x18, .RequestedGain = LONG(0x80000000), .Flags = 1, .RequestFlag = 1 },
        { .Type = 4, .NodeId = 0x19, .RequestedGain = 30 * 65536, .Flags = 1, .RequestFlag = 1 },
        { .Type = 4, .NodeId = 0x18, .RequestedGain = 30 * 65536, .Flags = 0, .RequestFlag = 1 },   // no output caps
    };
    for (const CodecEvent& e : untouched) {
        CodecEvent copy = e;
        MicEnhanceEffect::OnCodecEvent(rig.effect, &copy);
        EXPECT_EQ(copy.Step, 0u);
        EXPECT_EQ(copy.Value, 0);
    }
    rig.Finish();
}

TEST(MicEnhanceEffect, DestroyedWithABroadcastQueued)
{
    MicRig rig;
    ASSERT_NE(rig.Build(), nullptr);
    rig.adapter.directionValid[1] = true;
    rig.adapter.directionRecords[1] = CodecEvent { .Type = 4, .Channel = 1, .RequestFlag = 1 };
    rig.Send(MicEnhanceRequest::NoiseReduction, 1);
    ASSERT_EQ(rig.host.QueuedWork(), 1u);
    rig.engine.Teardown();
    EXPECT_EQ(rig.host.LeakReport().find("AzPv") != std::string::npos, true);     // the block waits for its item
    EXPECT_EQ(rig.host.RunQueuedWork(), 1);
    EXPECT_TRUE(rig.adapter.WidgetBroadcasts().empty());
    rig.Finish();
}

TEST(MicEnhanceEffect, InitWithoutMemoryLeavesNothing)
{
    MicRig rig;
    rig.host.FailTag(ClassInfo(EffectClass::MicEnhance).tag, 1);
    EXPECT_EQ(rig.Build(), nullptr);
    rig.Finish();
    for (const TestAdapter::Listener& l : rig.adapter.Listeners()) {
        EXPECT_NE(l.id, kMicListenerId);
    }
}

TEST(MicEnhanceEffect, AnOverrunResyncsWithoutProcessing)
{
    MicRig rig;
    ASSERT_NE(rig.Build(), nullptr);
    rig.Start(true);
    rig.Send(MicEnhanceRequest::NoiseReduction, 1);
    rig.Pass(Silence, [](double, float) { return 0.0; });
    ASSERT_FALSE(rig.effect->Resyncing());
    std::vector<float> words(rig.engine.RingLength(BufferRole::Capture) + 480, 0.25f);
    rig.engine.CaptureWords(words);
    rig.engine.RunPass();
    EXPECT_TRUE(rig.effect->Resyncing());
    rig.Finish();
}

TEST(MicEnhanceEffect, ZeroRatesDivideNothing)
{
    MicRig rig(RingFormat { .rate = 0 }, RingFormat { .rate = 0 });
    ASSERT_NE(rig.Build(), nullptr);
    EXPECT_EQ(rig.effect->InputStep(), 2u);
    EXPECT_EQ(rig.effect->OutputStep(), 2u);
    EXPECT_EQ(rig.effect->Lead(), 0u);
    EXPECT_EQ(rig.effect->Module()->config.echoDelay, 32u);
    rig.Finish();
}

TEST(MicEnhanceEffect, ProcessRacesRequestsAndCodecEvents)
{
    MicRig rig;
    rig.group.widgets[0x18].parameters[4] = 0x00051400;
    ASSERT_NE(rig.Build(), nullptr);
    rig.Start(true);
    rig.Send(MicEnhanceRequest::NoiseReduction, 1);
    rig.engine.StartDpcThread();
    std::atomic<bool> stop { false };
    std::thread requests([&] {
        for (ULONG i = 0; !stop; ++i) {
            rig.Send(MicEnhanceRequest::EchoCancellation, i % 2);
            rig.Send(MicEnhanceRequest::BeamForming, (i / 2) % 2);
            CodecEvent e { .Type = 4, .NodeId = 0x18, .RequestedGain = LONG(i % 30) * 65536, .Flags = 1, .RequestFlag = 1 };
            rig.adapter.BroadcastCodecEvent(&e);
            rig.engine.BroadcastBufferState(BufferRole::RenderMix, i % 3 == 0 ? 2 : 1);
        }
    });
    std::thread work([&] {
        while (!stop) {
            rig.host.RunQueuedWork();
        }
    });
    const ULONG frames = 240;
    std::vector<float> words(frames * 2);
    for (int p = 0; p < 200; ++p) {
        FillNoise(words, unsigned(p), 0.1f);
        rig.engine.CaptureWords(words);
        rig.renderWritten += words.size();
        rig.engine.SetStreamWrite(BufferRole::RenderMix, rig.renderWritten);
        rig.engine.SetDevicePosition(BufferRole::RenderMix, rig.renderWritten - words.size());
        rig.engine.RunPassOnDpc();
    }
    stop = true;
    requests.join();
    work.join();
    rig.Finish();
}
