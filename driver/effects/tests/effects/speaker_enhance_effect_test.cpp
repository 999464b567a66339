#include "effects/speaker_enhance_effect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "../support/mix_rig.h"
#include "../support/signal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr ULONG kNoiseReduction = ULONG(SpeakerEnhanceRequest::NoiseReduction);

struct SpeakerRig : MixRig {
    SpeakerEnhanceEffect* effect = nullptr;
    ULONGLONG frame = 0;

    explicit SpeakerRig(RingFormat f = {}) : MixRig(f, f.rate / 10 * f.channels) {}

    SpeakerEnhanceEffect* Build()
    {
        effect = static_cast<SpeakerEnhanceEffect*>(engine.Build(EntryFor(EffectClass::SpeakerEnhance, CreateSpeakerEnhanceEffect), &adapter));
        return effect;
    }
    void Call(bool on)
    {
        engine.SetDuplexActive(on);
        engine.BroadcastBufferState(BufferRole::Capture, on ? 1 : 0);
    }
    // 5 ms passes of signal(t) in every channel; returns what the passes left in the ring.
    template <class Signal>
    std::vector<float> PlaySeconds(double seconds, Signal&& signal)
    {
        const ULONG perPass = format.rate / 200;
        std::vector<float> out;
        std::vector<float> words(size_t(perPass) * format.channels);
        for (ULONG p = 0; p < ULONG(seconds * 200); ++p) {
            for (ULONG f = 0; f < perPass; ++f, ++frame) {
                const float x = float(signal(double(frame) / format.rate, frame));
                for (ULONG c = 0; c < format.channels; ++c) {
                    words[f * format.channels + c] = x;
                }
            }
            const std::vector<float> done = Play(words);
            out.insert(out.end(), done.begin(), done.end());
        }
        return out;
    }
};

// Music: a low tone with a partial at 11 kHz.
double Music(double t, ULONGLONG) { return 0.2 * std::sin(2 * kPi * 440.0 * t) + 0.05 * std::sin(2 * kPi * 11000.0 * t); }

// A far-end voice (harmonics of 150 Hz to 3 kHz, on 1 s, off 1 s) over noise low-passed near 3 kHz.
struct NoisyVoice {
    std::mt19937 rng { 17 };
    std::normal_distribution<double> dist { 0.0, 1.0 };
    double s[4] = {};
    double rate;
    explicit NoisyVoice(double r) : rate(r) {}
    double operator()(double t, ULONGLONG)
    {
        const double a = std::exp(-2 * kPi * 3000.0 / rate);
        double x = dist(rng);
        for (double& st : s) {
            st = a * st + (1 - a) * x;
            x = st;
        }
        double v = 0.04 * x;
        if (std::fmod(t, 2.0) < 1.0) {
            for (int h = 1; h * 150 <= 3000; ++h) {
                v += 0.05 * std::sin(2 * kPi * 150.0 * h * t) / h;
            }
        }
        return v;
    }
};

double PowerDb(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        sum += double(x[i]) * x[i];
    }
    return 10.0 * std::log10(sum / double(to - from) + 1e-30);
}

}  // namespace

TEST(SpeakerEnhanceEffect, CleansAFarEndVoiceDuringACall)
{
    std::vector<float> off;
    std::vector<float> on;
    for (bool feature : { false, true }) {
        SpeakerRig rig;
        ASSERT_NE(rig.Build(), nullptr);
        rig.Call(true);
        EXPECT_EQ(rig.effect->Request(kNoiseReduction, feature ? 1 : 0, 0, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(rig.effect->IsEnabled(), feature ? 1u : 0u);
        (feature ? on : off) = rig.PlaySeconds(12.0, NoisyVoice(48000));
        rig.Finish();
    }
    // The last pause, 11.1 to 11.9 s.
    const size_t from = size_t(48000) * 111 / 10 * 2;
    const size_t to = size_t(48000) * 119 / 10 * 2;
    EXPECT_LT(PowerDb(on, from, to), PowerDb(off, from, to) - 3.0);
}

TEST(SpeakerEnhanceEffect, MusicPlaysBitIdenticalAtEveryRate)
{
    for (ULONG rate : { 48000u, 96000u, 192000u }) {
        std::vector<float> out[2];
        for (ULONG feature : { 0u, 1u }) {
            SpeakerRig rig(RingFormat { .rate = rate });
            ASSERT_NE(rig.Build(), nullptr);
            rig.Call(true);
            rig.effect->Request(kNoiseReduction, feature, 0, nullptr);
            out[feature] = rig.PlaySeconds(1.0, Music);
            rig.Finish();
        }
        EXPECT_EQ(out[1], out[0]) << rate;
    }
}

TEST(SpeakerEnhanceEffect, RunsOnlyDuringACall)
{
    struct Step { const char* what; bool duplex; ULONG request; ULONG value; NTSTATUS status; ULONG enabled; };
    const Step steps[] = {
        { "feature on, render only", false, kNoiseReduction, 1, STATUS_SUCCESS, 0 },
        { "another id while only rendering", false, 105, 0, STATUS_INVALID_PARAMETER, 0 },
        { "another id in a call re-evaluates", true, 105, 0, STATUS_INVALID_PARAMETER, 1 },
        { "feature off", true, kNoiseReduction, 0, STATUS_SUCCESS, 0 },
        { "feature on in a call", true, kNoiseReduction, 1, STATUS_SUCCESS, 1 },
    };
    SpeakerRig rig;
    ASSERT_NE(rig.Build(), nullptr);
    for (const Step& s : steps) {
        rig.engine.SetDuplexActive(s.duplex);
        EXPECT_EQ(rig.effect->Request(s.request, s.value, 0, nullptr), s.status) << s.what;
        EXPECT_EQ(rig.effect->IsEnabled(), s.enabled) << s.what;
    }
    // The call ends: the capture stop turns it off; SetEnabled(1) alone never turns it on without a call.
    rig.Call(false);
    EXPECT_EQ(rig.effect->IsEnabled(), 0u);
    rig.effect->SetEnabled(0);
    rig.Call(true);
    EXPECT_EQ(rig.effect->Request(kNoiseReduction, 1, 0, nullptr), STATUS_SUCCESS);
    rig.Finish();
}

TEST(SpeakerEnhanceEffect, RenderOnlyLeavesTheRingUntouched)
{
    SpeakerRig rig;
    ASSERT_NE(rig.Build(), nullptr);
    rig.effect->Request(kNoiseReduction, 1, 0, nullptr);
    std::vector<float> words(480);
    FillNoise(words, 3, 0.1f);
    for (int p = 0; p < 50; ++p) {
        EXPECT_EQ(rig.Play(words), words);
    }
    rig.Finish();
}

TEST(SpeakerEnhanceEffect, ARingBehindResyncs)
{
    SpeakerRig rig;
    ASSERT_NE(rig.Build(), nullptr);
    rig.Call(true);
    rig.effect->Request(kNoiseReduction, 1, 0, nullptr);
    rig.PlaySeconds(0.1, Music);
    ULONGLONG before = 0;
    rig.effect->GetOutputPosition(&before);
    // The stream runs more than a ring ahead: that pass does nothing, the next restarts at the device.
    const ULONG length = rig.engine.RingLength(BufferRole::RenderMix);
    rig.written += length + 960;
    rig.engine.SetStreamWrite(BufferRole::RenderMix, rig.written);
    rig.engine.RunPass();
    ULONGLONG after = 0;
    rig.effect->GetOutputPosition(&after);
    EXPECT_EQ(after, before);
    rig.PlaySeconds(0.05, Music);
    rig.effect->GetOutputPosition(&after);
    EXPECT_GT(after, before + length);
    rig.Finish();
}

TEST(SpeakerEnhanceEffect, InitWithoutMemoryFails)
{
    SpeakerRig rig;
    rig.host.FailTag(ClassInfo(EffectClass::SpeakerEnhance).tag, 2);
    EXPECT_EQ(rig.Build(), nullptr);
    rig.Finish();
}

TEST(SpeakerEnhanceEffect, RequestsRaceTheDpc)
{
    SpeakerRig rig;
    ASSERT_NE(rig.Build(), nullptr);
    rig.Call(true);
    rig.engine.StartDpcThread();
    std::atomic<bool> stop { false };
    std::thread requests([&] {
        for (ULONG i = 0; !stop; ++i) {
            rig.effect->Request(kNoiseReduction, i % 2, 0, nullptr);
            rig.engine.BroadcastBufferState(BufferRole::RenderMix, 1);
        }
    });
    std::vector<float> words(480);
    for (int p = 0; p < 300; ++p) {
        FillNoise(words, unsigned(p), 0.1f);
        float* ring = rig.engine.RingData(BufferRole::RenderMix);
        const ULONG length = rig.engine.RingLength(BufferRole::RenderMix);
        {
            EffectLockGuard lock(rig.host, rig.engine.RingLock(BufferRole::RenderMix));
            for (size_t i = 0; i < words.size(); ++i) {
                ring[(rig.written + i) % length] = words[i];
            }
        }
        rig.engine.SetDevicePosition(BufferRole::RenderMix, rig.written);
        rig.written += words.size();
        rig.engine.SetStreamWrite(BufferRole::RenderMix, rig.written);
        rig.engine.RunPassOnDpc();
    }
    stop = true;
    requests.join();
    rig.Finish();
}
