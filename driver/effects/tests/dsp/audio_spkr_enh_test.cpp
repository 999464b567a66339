/*
 * Feeds synthesised signals through AudioSpkrEnh and checks both the samples that come out and the
 * state fields left behind. Signals are built as mono doubles, copied to interleaved float
 * channels by Spread and run through a HeldSpeaker, whose constructor has already called Init and
 * set the Format parameter. Unclipped material with content at 11 kHz must come out bit for bit,
 * while a noisy narrowband voice must be quieter in its pauses. State carries over from one Run to
 * the next on the same HeldSpeaker, which the fade test relies on.
 */
#include "effects/dsp/audio_spkr_enh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "../support/signal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The block owns the memory and m only points into it. Members are initialised in declaration
// order, so block has to stay ahead of m.
struct HeldSpeaker {
    std::unique_ptr<unsigned char[]> block { new unsigned char[AudioSpkrEnh::GetStateSize()]() };
    AudioSpkrEnh* m = AttachDspState<AudioSpkrEnh>(block.get(), AudioSpkrEnh::GetStateSize());

    explicit HeldSpeaker(ULONG rate = 48000, USHORT channels = 2)
    {
        m->Init();
        const MicEnhFormat f { 0, 0, 0, 0, rate, channels, channels };
        EXPECT_EQ(m->SetParam(ULONG(SpkrEnhParam::Format), &f, sizeof(f)), 1);
    }
    AudioSpkrEnh* operator->() { return m; }
    // The call size counts interleaved samples, not frames: 384 is 192 stereo frames. It must not
    // be 0, or the loop would never advance.
    std::vector<float> Run(const std::vector<float>& in, size_t call)
    {
        std::vector<float> out(in.size());
        for (size_t at = 0; at < in.size(); at += call) {
            const ULONG n = ULONG(std::min(call, in.size() - at));
            m->Process(in.data() + at, out.data() + at, n);
        }
        return out;
    }
};

// Interleaved copies of a mono signal.
std::vector<float> Spread(const std::vector<double>& mono, USHORT channels)
{
    std::vector<float> v(mono.size() * channels);
    for (size_t i = 0; i < mono.size(); ++i) {
        for (USHORT c = 0; c < channels; ++c) {
            v[i * channels + c] = float(mono[i]);
        }
    }
    return v;
}

// Noise low-passed by four one-pole sections near 3 kHz: nothing the wideband detector would see.
std::vector<double> NarrowNoise(size_t n, double rate, double amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(0.0, 1.0);
    // At 48 kHz this is exp(-0.393), about 0.675. The (1 - a) factor below keeps each section at
    // unity gain for DC.
    const double a = std::exp(-2 * kPi * 3000.0 / rate);
    double s[4] = {};
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) {
        double x = dist(rng);
        for (double& st : s) {
            st = a * st + (1 - a) * x;
            x = st;
        }
        // At 48 kHz the RMS comes out close to amplitude. At higher rates it is lower, because the
        // same 3 kHz band holds a smaller share of the white noise.
        v[i] = amplitude * 4.0 * x;
    }
    return v;
}

// A voice-like tone complex (150 Hz and its harmonics up to 3 kHz) on for 1 s, off for 1 s.
std::vector<double> Talk(size_t n, double rate, double amplitude)
{
    std::vector<double> v(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // Samples skipped here keep the 0.0 they were created with, so the odd seconds are true
        // silence.
        if (std::fmod(t, 2.0) >= 1.0) {
            continue;
        }
        double x = 0.0;
        for (int h = 1; h * 150 <= 3000; ++h) {
            x += std::sin(2 * kPi * 150.0 * h * t) / h;
        }
        v[i] = amplitude * x;
    }
    return v;
}

// Mean power in dB from one index up to but not including the other, both counted in interleaved
// samples. The range must not be empty, and silence reads as -300 dB instead of minus infinity.
double PowerDb(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        sum += double(x[i]) * x[i];
    }
    return 10.0 * std::log10(sum / double(to - from) + 1e-30);
}

}  // namespace

TEST(AudioSpkrEnh, WidebandMusicPlaysUntouched)
{
    struct Case { ULONG rate; USHORT channels; };
    for (const Case c : { Case { 48000, 2 }, Case { 96000, 2 }, Case { 192000, 2 }, Case { 44100, 2 }, Case { 48000, 1 } }) {
        const size_t frames = c.rate * 2;
        std::vector<double> music(frames);
        for (size_t i = 0; i < frames; ++i) {
            const double t = double(i) / double(c.rate);
            music[i] = 0.2 * std::sin(2 * kPi * 440.0 * t) + 0.05 * std::sin(2 * kPi * 11000.0 * t);
        }
        const std::vector<float> in = Spread(music, c.channels);
        HeldSpeaker speaker(c.rate, c.channels);
        // A call of 960 samples is 480 stereo frames or 960 mono ones. Equality from the first
        // sample on rules out even a start-up fade.
        const std::vector<float> out = speaker.Run(in, 960);
        EXPECT_EQ(out, in) << c.rate;
    }
}

TEST(AudioSpkrEnh, LowersThePauseNoiseOfAFarEndVoice)
{
    for (ULONG rate : { 48000u, 96000u, 192000u }) {
        const size_t frames = size_t(rate) * 12;
        std::vector<double> x = Talk(frames, rate, 0.05);
        const std::vector<double> n = NarrowNoise(frames, rate, 0.01, 7);
        for (size_t i = 0; i < frames; ++i) {
            x[i] += n[i];
        }
        const std::vector<float> in = Spread(x, 2);
        HeldSpeaker speaker(rate, 2);
        const std::vector<float> out = speaker.Run(in, 2 * rate / 100);
        // The last pause, 11.1 to 11.9 s.
        const size_t from = size_t(rate) * 111 / 10 * 2;
        // Both ends sit 0.1 s inside the silent second from 11 to 12 s. Multiplying by 119 before
        // dividing by 10 keeps the tenths, and the final 2 turns frames into samples: 1142400 at
        // 48 kHz.
        const size_t to = size_t(rate) * 119 / 10 * 2;
        EXPECT_LT(PowerDb(out, from, to), PowerDb(in, from, to) - 3.0) << rate;
        // Both channels carry the same processed mono signal.
        for (size_t f = from / 2; f < to / 2; ++f) {
            ASSERT_EQ(out[2 * f], out[2 * f + 1]) << rate;
        }
    }
}

TEST(AudioSpkrEnh, WaitsTwentyBlocksThenFadesIn)
{
    HeldSpeaker speaker;
    std::vector<float> in = Spread(NarrowNoise(48000, 48000, 0.01, 3), 2);
    // The first 20 blocks pass untouched; from then on the processed signal is faded in over 64 blocks.
    const std::vector<float> first = speaker.Run(std::vector<float>(in.begin(), in.begin() + 192 * 2 * 20), 384);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), in.begin()));
    EXPECT_EQ(speaker->route, AudioSpkrEnh::Route::Add);
    speaker.Run(std::vector<float>(in.begin() + 192 * 2 * 20, in.begin() + 192 * 2 * 60), 384);
    EXPECT_EQ(speaker->fadeState, 1);
    // Blocks 20 to 59 are 40 fade steps, so the gain stands at 0.625. The next call brings 40 more
    // blocks, of which 24 finish the fade.
    EXPECT_NEAR(speaker->fadeGain, 40.0f / 64.0f, 1e-6);
    speaker.Run(std::vector<float>(in.begin() + 192 * 2 * 60, in.begin() + 192 * 2 * 100), 384);
    EXPECT_EQ(speaker->fadeState, 0);
    EXPECT_EQ(speaker->route, AudioSpkrEnh::Route::Set);
}

TEST(AudioSpkrEnh, HoldThresholdFollowsTheBursts)
{
    // Wideband bursts one block long: close together the hold grows, after a long quiet run it returns to 50.
    struct Case { ULONG gapBlocks; ULONG bursts; bool grows; };
    for (const Case c : { Case { 10, 6, true }, Case { 60, 4, false } }) {
        HeldSpeaker speaker;
        std::vector<double> x;
        for (ULONG b = 0; b < c.bursts; ++b) {
            for (ULONG i = 0; i < 192; ++i) {
                // The phase follows the overall position, so the bursts are slices of one
                // continuous sine.
                x.push_back(0.1 * std::sin(2 * kPi * 11000.0 * double(x.size()) / 48000.0));
            }
            x.resize(x.size() + size_t(192) * c.gapBlocks, 0.0);
        }
        speaker.Run(Spread(x, 2), 384);
        if (c.grows) {
            EXPECT_GT(speaker->holdThreshold, 50u);
        } else {
            EXPECT_EQ(speaker->holdThreshold, 50u);
        }
    }
}

TEST(AudioSpkrEnh, ClippedSamplesAreNotWidebandContent)
{
    HeldSpeaker speaker;
    std::vector<double> x(48000);
    for (size_t i = 0; i < x.size(); ++i) {
        // Of every 48 samples, 18 exceed full scale and are cut to exactly 1 or -1.
        const double v = 1.2 * std::sin(2 * kPi * 11000.0 * double(i) / 48000.0);
        x[i] = std::clamp(v, -1.0, 1.0);
    }
    speaker.Run(Spread(x, 2), 384);
    EXPECT_EQ(speaker->active, 1u);
    EXPECT_NE(speaker->fadeState, -1);
}

TEST(AudioSpkrEnh, ParametersAndOddFormats)
{
    HeldSpeaker speaker;
    const ULONG one = 1;
    EXPECT_EQ(speaker->SetParam(ULONG(SpkrEnhParam::NoiseReduction), &one, sizeof(one)), 1);
    EXPECT_EQ(speaker->changed, 0u);         // already on
    EXPECT_EQ(speaker->SetParam(2, &one, sizeof(one)), 0);
    EXPECT_EQ(speaker->SetParam(ULONG(SpkrEnhParam::Format), &one, sizeof(one)), 0);
    speaker->ReadCommand();
    EXPECT_NE(speaker->dirty & 0x8u, 0u);
    // A mono stream asking for two processed channels reads only its one; no channels passes through.
    for (USHORT channels : { USHORT(1), USHORT(0) }) {
        HeldSpeaker odd(48000, channels);
        const MicEnhFormat f { 0, 0, 0, 0, 48000, channels, 2 };
        odd->SetParam(ULONG(SpkrEnhParam::Format), &f, sizeof(f));
        std::vector<float> in(1000, 0.1f);
        const std::vector<float> out = odd.Run(in, 100);
        EXPECT_LE(odd->channelsProcessed, 1u);
        if (channels == 0) {
            // The output vector is created as zeros, so equality shows that the samples were
            // really copied.
            EXPECT_EQ(out, in);
        }
    }
}
