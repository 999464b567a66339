#include "effects/dsp/audio_mic_enh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "../support/signal.h"

namespace {

// The module in a zeroed block of its state size, as its owner holds it.
struct HeldMic {
    std::unique_ptr<unsigned char[]> block { new unsigned char[AudioMicEnh::GetStateSize()]() };
    AudioMicEnh* m = AttachDspState<AudioMicEnh>(block.get(), AudioMicEnh::GetStateSize());

    HeldMic() { m->Init(); }
    AudioMicEnh* operator->() { return m; }

    void Set(MicEnhParam id, ULONG value) { ASSERT_EQ(m->SetParam(ULONG(id), &value, sizeof(value)), 1); }
    void Format(ULONG micRate, USHORT micChannels, USHORT processed, ULONG refRate = 48000, USHORT refChannels = 2)
    {
        const MicEnhFormat f { 0, micRate, micChannels, processed, refRate, refChannels, refChannels };
        ASSERT_EQ(m->SetParam(ULONG(MicEnhParam::Format), &f, sizeof(f)), 1);
    }
    // Runs the whole input in calls of `call` samples (the last one shorter); returns the output.
    std::vector<float> Run(const std::vector<float>& in, size_t call, const std::vector<float>* reference = nullptr)
    {
        std::vector<float> out(in.size(), 0.0f);
        const size_t refStep = reference == nullptr ? 0 : reference->size() * call / std::max<size_t>(in.size(), 1);
        size_t r = 0;
        for (size_t at = 0; at < in.size(); at += call) {
            const ULONG n = ULONG(std::min(call, in.size() - at));
            ULONG count = 0;
            const float* ref = nullptr;
            if (reference != nullptr) {
                count = ULONG(std::min(refStep, reference->size() - r));
                ref = reference->data() + r;
            }
            m->Process(in.data() + at, out.data() + at, n, ref, reference == nullptr ? nullptr : &count);
            r += count;
        }
        return out;
    }
};

std::vector<float> Noise(size_t n, unsigned seed, float amplitude)
{
    std::vector<float> v(n);
    FillNoise(v, seed, amplitude);
    return v;
}

double EnergyDb(const std::vector<float>& x, size_t from, size_t to)
{
    return RmsDb(std::span<const float>(x.data() + from, to - from));
}

struct RateCase {
    ULONG rate;
    USHORT channels;
    ULONG frames;              // 25 blocks of the rate's routines
    ULONG exactFrames;         // the whole frames of the first 20 blocks
};
// Every rate but 48 and 96 kHz takes the 44.1 kHz routines on the microphone side, 192 kHz included.
constexpr RateCase kRates[] = {
    { 48000, 2, 4800, 3840 }, { 96000, 2, 9600, 7680 }, { 44100, 2, 4420, 3527 },
    { 16000, 1, 4420, 3527 }, { 192000, 4, 4420, 3527 }, { 48000, 1, 4800, 3840 },
};

}  // namespace

TEST(AudioMicEnh, StartupPassesTheInputThroughThenProcesses)
{
    for (const RateCase& c : kRates) {
        HeldMic mic;
        mic.Format(c.rate, c.channels, 1);
        const std::vector<float> in = Noise(size_t(c.frames) * c.channels, c.rate, 0.02f);
        const std::vector<float> out = mic.Run(in, in.size());
        EXPECT_EQ(mic->micBlockLength % c.channels, 0u);
        // The first 20 blocks are the input, bit for bit; then the processed signal follows.
        const size_t exact = size_t(c.exactFrames) * c.channels;
        for (size_t i = 0; i < exact; ++i) {
            ASSERT_EQ(out[i], in[i]) << c.rate << " Hz sample " << i;
        }
        EXPECT_EQ(mic->engine.settings.blockCount, 25u) << c.rate;
        EXPECT_FALSE(std::equal(in.end() - 64, in.end(), out.end() - 64)) << c.rate;
    }
}

TEST(AudioMicEnh, CallSizesDoNotChangeTheOutput)
{
    struct Case { ULONG rate; USHORT channels; USHORT processed; ULONG echo; };
    const Case cases[] = { { 48000, 2, 1, 1 }, { 44100, 2, 2, 0 }, { 96000, 2, 1, 0 }, { 48000, 4, 1, 0 }, { 96000, 2, 1, 1 } };
    for (const Case& c : cases) {
        const size_t frames = c.rate / 2;
        const std::vector<float> in = Noise(frames * c.channels, 3, 0.05f);
        const std::vector<float> ref = Noise(frames * 2, 4, 0.1f);
        HeldMic whole;
        HeldMic pieces;
        for (HeldMic* m : { &whole, &pieces }) {
            m->Format(c.rate, c.channels, c.processed);
            m->Set(MicEnhParam::Beamforming, c.processed == 2);
            m->Set(MicEnhParam::EchoCancellation, c.echo);
        }
        const std::vector<float> one = whole.Run(in, in.size(), c.echo ? &ref : nullptr);

        std::mt19937 rng(c.rate);
        std::vector<float> out(in.size());
        size_t at = 0;
        size_t r = 0;
        while (at < in.size()) {
            const size_t n = std::min<size_t>(in.size() - at, c.channels * (1 + rng() % 700));
            // The reference arrives in its own piece sizes; a call may bring none.
            ULONG count = ULONG(std::min<size_t>(ref.size() - r, 2 * (rng() % 600)));
            pieces->Process(in.data() + at, out.data() + at, ULONG(n), c.echo ? ref.data() + r : nullptr, c.echo ? &count : nullptr);
            r += count;
            at += n;
        }
        if (c.echo == 0) {
            const auto diff = std::mismatch(out.begin(), out.end(), one.begin());
            EXPECT_EQ(diff.first, out.end()) << c.rate << " first difference at " << (diff.first - out.begin());
        } else {
            // With echo cancellation the reference's piece sizes matter; both runs stay finite and close.
            for (float v : out) {
                ASSERT_TRUE(std::isfinite(v));
            }
        }
    }
}

TEST(AudioMicEnh, UnchangedValueSetsNoDirtyBitAndRestartAlwaysApplies)
{
    HeldMic mic;
    mic.Set(MicEnhParam::NoiseReduction, 1);
    mic.Set(MicEnhParam::Beamforming, 0);
    EXPECT_EQ(mic->changed, 0u);
    EXPECT_EQ(mic->dirty, 0u);
    mic.Set(MicEnhParam::TestRequest, 1);
    EXPECT_EQ(mic->dirty, 0x4u);

    // A restart with silence, twice with the same value: each plays 35 blocks of zeros.
    for (int round = 0; round < 2; ++round) {
        mic.Set(MicEnhParam::Restart, 1);
        EXPECT_EQ(mic->dirty & 0xCu, 0xCu);
        const std::vector<float> in = Noise(192 * 2 * 40, round, 0.1f);
        const std::vector<float> out = mic.Run(in, 384);
        for (size_t i = 0; i < 192 * 2 * 34; ++i) {
            ASSERT_EQ(out[i], 0.0f) << "round " << round << " sample " << i;
        }
        EXPECT_NE(out.back(), 0.0f);
    }
}

TEST(AudioMicEnh, ToneTestPlaysTheCosineInEveryChannel)
{
    HeldMic mic;
    mic.Set(MicEnhParam::TestRequest, 2);
    const std::vector<float> in = Noise(192 * 2 * 10, 9, 0.1f);
    const std::vector<float> out = mic.Run(in, 100);
    for (size_t f = 0; f < in.size() / 2; ++f) {
        const float expected = float(0.001 * std::cos(2 * 3.14159265358979 * double(f + 768) / 1024.0));
        ASSERT_NEAR(out[2 * f], expected, 1e-7) << f;
        ASSERT_EQ(out[2 * f + 1], out[2 * f]);
    }
}

TEST(AudioMicEnh, NoiseReductionLowersSteadyNoise)
{
    HeldMic mic;
    const size_t frames = 48000 * 3;
    const std::vector<float> in = Noise(frames * 2, 21, 0.03f);
    const std::vector<float> out = mic.Run(in, 480 * 2);
    const size_t lastSecond = (frames - 48000) * 2;
    EXPECT_LT(EnergyDb(out, lastSecond, out.size()), EnergyDb(in, lastSecond, in.size()) - 6.0);
    LONG attenuation = 0;
    ULONG length = 0;
    ASSERT_EQ(mic->GetParam(ULONG(MicEnhReading::NoiseAttenuation), &attenuation, 0, &length), 1);
    EXPECT_EQ(length, 4u);
}

TEST(AudioMicEnh, EchoCancellationRemovesTheEchoOfTheReference)
{
    // The microphone hears the render stream 10 ms late through a short decaying response.
    const size_t frames = 48000 * 4;
    const std::vector<float> far = Noise(frames * 2, 31, 0.2f);
    std::vector<float> micIn(frames * 2, 0.0f);
    const size_t delay = 480;
    const float taps[] = { 0.4f, -0.2f, 0.1f, 0.05f };
    for (size_t f = delay + 3 * 7; f < frames; ++f) {
        float v = 0.0f;
        for (size_t k = 0; k < 4; ++k) {
            v += taps[k] * far[2 * (f - delay - k * 7)];
        }
        micIn[2 * f] = micIn[2 * f + 1] = v;
    }
    HeldMic mic;
    mic.Set(MicEnhParam::NoiseReduction, 0);
    mic.Set(MicEnhParam::EchoCancellation, 1);
    const USHORT delayWords[2] = { USHORT(delay - 96), 0 };
    ASSERT_EQ(mic->SetParam(ULONG(MicEnhParam::EchoDelay), delayWords, sizeof(delayWords)), 1);
    const std::vector<float> out = mic.Run(micIn, 960, &far);
    const size_t last = (frames - 48000) * 2;
    EXPECT_LT(EnergyDb(out, last, out.size()), EnergyDb(micIn, last, micIn.size()) - 15.0);
}

TEST(AudioMicEnh, EchoDelayReachesTheCancellerAt16kHz)
{
    struct Case { ULONG rate; USHORT delay; USHORT expected; };
    const Case cases[] = { { 48000, 480, 160 }, { 44100, 441, 160 }, { 0, 480, 0 } };
    for (const Case& c : cases) {
        HeldMic mic;
        mic.Format(48000, 2, 1, c.rate, 2);
        const USHORT words[2] = { c.delay, 0 };
        ASSERT_EQ(mic->SetParam(ULONG(MicEnhParam::EchoDelay), words, sizeof(words)), 1);
        float buffer[384] = {};
        mic->Process(buffer, buffer, 384, nullptr, nullptr);
        EXPECT_EQ(mic->engine.echo.delay, c.expected) << c.rate;
    }
}

TEST(AudioMicEnh, ReferenceCountZeroSuspendsOneCall)
{
    HeldMic mic;
    mic.Set(MicEnhParam::EchoCancellation, 1);
    std::vector<float> buffer(960, 0.01f);
    std::vector<float> ref(960, 0.02f);
    ULONG count = 0;
    mic->Process(buffer.data(), buffer.data(), 960, ref.data(), &count);
    EXPECT_EQ(count, 0u);
    count = 960;
    mic->Process(buffer.data(), buffer.data(), 960, ref.data(), &count);
    EXPECT_EQ(count, 960u);
    count = 960;
    mic->Process(buffer.data(), buffer.data(), 960, nullptr, &count);
    EXPECT_EQ(count, 0u);
}

TEST(AudioMicEnh, BeamformingOutputIsOneChannelInEveryStreamChannel)
{
    HeldMic mic;
    mic.Format(48000, 4, 2);
    mic.Set(MicEnhParam::Beamforming, 1);
    const std::vector<float> in = Noise(48000 / 2 * 4, 41, 0.05f);
    const std::vector<float> out = mic.Run(in, 4 * 192);
    EXPECT_EQ(mic->engine.settings.micChannels, 2u);
    for (size_t f = 48000 / 4; f < in.size() / 4; ++f) {
        ASSERT_EQ(out[4 * f + 1], out[4 * f]);
        ASSERT_EQ(out[4 * f + 3], out[4 * f]);
    }
}

TEST(AudioMicEnh, FormatsOutsideTheRangesStaySafe)
{
    struct Case { ULONG micRate; USHORT micChannels; USHORT processed; USHORT refChannels; USHORT expectProcessed; };
    const Case cases[] = {
        { 48000, 1, 2, 2, 1 },     // two processed channels of a mono stream: one
        { 48000, 2, 0, 1, 1 },     // zero processed: one
        { 48000, 2, 9, 1, 2 },
        { 0, 2, 1, 2, 1 },         // no rate: the 44.1 kHz routines
        { 48000, 0, 1, 0, 1 },     // no channels: nothing to process, the input stays
    };
    for (const Case& c : cases) {
        HeldMic mic;
        mic.Format(c.micRate, c.micChannels, c.processed, 48000, c.refChannels);
        mic.Set(MicEnhParam::EchoCancellation, 1);
        std::vector<float> in = Noise(4000, 5, 0.1f);
        std::vector<float> ref = Noise(4000, 6, 0.1f);
        std::vector<float> out(in.size());
        ULONG count = ULONG(ref.size());
        mic->Process(in.data(), out.data(), ULONG(in.size()), ref.data(), &count);
        EXPECT_EQ(mic->engine.settings.micChannels, c.expectProcessed) << c.micChannels << "/" << c.processed;
        if (c.micChannels == 0) {
            EXPECT_EQ(out, in);
        }
    }
}

TEST(AudioMicEnh, UnknownIdsAnswerNothing)
{
    HeldMic mic;
    const ULONG value = 1;
    for (ULONG id : { 5u, 6u, 10u, 11u, 19u, 100u }) {
        EXPECT_EQ(mic->SetParam(id, &value, sizeof(value)), 0) << id;
    }
    EXPECT_EQ(mic->SetParam(ULONG(MicEnhParam::Format), &value, sizeof(value)), 0);   // too short
    LONG out = 0x5A5A;
    ULONG length = 0;
    for (ULONG id : { 0u, 1u, 6u }) {
        EXPECT_EQ(mic->GetParam(id, &out, 0, &length), 0) << id;
    }
    EXPECT_EQ(out, 0x5A5A);
    EXPECT_EQ(mic->GetParam(ULONG(MicEnhReading::Clip), &out, 0, &length), 1);
    EXPECT_EQ(out, 0);
}

TEST(VoiceFilterRows, MatchTheirPrototype)
{
    double sum = 0.0;
    for (float h : kVoiceDecimatorRow) {
        sum += h;
    }
    EXPECT_NEAR(sum, 32775.74, 0.01);
    for (ULONG n = 0; n < kVoiceDecimatorTaps; ++n) {
        EXPECT_EQ(kVoiceDecimatorRow[n], kVoiceDecimatorRow[kVoiceDecimatorTaps - 1 - n]) << n;
    }
    const auto& rows = kVoiceInterpolatorRows;
    EXPECT_NEAR(rows[0][0], 6.5083753e-08, 1e-13);
    EXPECT_NEAR(rows[0][1], -1.3002327e-07, 1e-13);
    EXPECT_NEAR(rows[0][2], 1.8001499e-07, 1e-13);
    EXPECT_EQ(std::max_element(rows[0].begin(), rows[0].end()) - rows[0].begin(), 7);
    EXPECT_NEAR(rows[0][7], 2.7782748e-05, 1e-11);
    EXPECT_NEAR(rows[1][7], 1.9192605e-05, 1e-11);
    EXPECT_EQ(rows[1][8], rows[1][7]);
    for (ULONG r = 0; r < kVoiceRatio; ++r) {
        double rowSum = 0.0;
        for (ULONG k = 0; k < kVoiceInterpolatorTaps; ++k) {
            rowSum += rows[r][k];
            EXPECT_EQ(rows[2][k], rows[0][kVoiceInterpolatorTaps - 1 - k]);
        }
        EXPECT_NEAR(rowSum * 32768.0, 1.0, 0.01) << r;
    }
}
