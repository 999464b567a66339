#include "effects/dsp/soft_eq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "../support/signal.h"
#include "tone_measure.h"

namespace {

constexpr USHORT kBoth = 0x300;
constexpr USHORT kFirst = 0x100;
constexpr USHORT kSecond = 0x200;

class Equalizer {
public:
    Equalizer(ULONG rate, ULONG channels) : m_block(SoftEq::GetStateSize(), 0xCD)
    {
        std::memset(m_block.data(), 0, m_block.size());
        m_eq = AttachDspState<SoftEq>(m_block.data(), ULONG(m_block.size()));
        m_eq->Init();
        SetU32(SoftEqParam::SampleRate, rate);
        SetU32(SoftEqParam::ChannelCount, channels);
    }
    void SetU32(SoftEqParam id, ULONG value) { EXPECT_EQ(m_eq->SetParam(ULONG(id), &value, sizeof(value)), 1); }
    void Send(std::initializer_list<EqBandEntry> records)
    {
        const std::vector<EqBandEntry> list(records);
        EXPECT_EQ(m_eq->SetParam(ULONG(SoftEqParam::Bands), list.data(), ULONG(list.size() * sizeof(EqBandEntry))), 1);
    }
    void Process(float* samples, ULONG count) { m_eq->Process(samples, samples, count); }
    LONG ReadClip()
    {
        LONG value = 12345;
        ULONG length = 0;
        EXPECT_EQ(m_eq->GetParam(1, &value, sizeof(value), &length), 1);
        EXPECT_EQ(length, 4u);
        return value;
    }
    SoftEq& operator*() { return *m_eq; }
    SoftEq* operator->() { return m_eq; }

private:
    std::vector<unsigned char> m_block;
    SoftEq* m_eq;
};

EqBandEntry Band(EqFilterKind kind, ULONG band, USHORT mask, USHORT freq, USHORT q, SHORT gain)
{
    return { .Flags = EqFlags(kind, band, mask), .Freq = freq, .Q = q, .Gain = gain };
}

tone::Shape ShapeOf(EqFilterKind kind)
{
    switch (kind) {
    case EqFilterKind::LowShelf: return tone::Shape::LowShelf;
    case EqFilterKind::HighShelf: return tone::Shape::HighShelf;
    case EqFilterKind::LowPass: return tone::Shape::LowPass;
    case EqFilterKind::HighPass: return tone::Shape::HighPass;
    default: return tone::Shape::Peaking;
    }
}

// The response of the float section at hz, in dB.
double SectionDb(const Biquad& s, double hz, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * tone::kPi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(s.gain) + double(s.coefficients[3]) * z1 + double(s.coefficients[2]) * z2;
    const std::complex<double> den = 1.0 - double(s.coefficients[1]) * z1 - double(s.coefficients[0]) * z2;
    return tone::Db(std::abs(num / den));
}

void ExpectSectionIs(const Biquad& s, const BandDesign& d, const char* what)
{
    EXPECT_EQ(s.gain, float(d.b0)) << what;
    EXPECT_EQ(s.coefficients[3], float(d.b1)) << what;
    EXPECT_EQ(s.coefficients[2], float(d.b2)) << what;
    EXPECT_EQ(s.coefficients[1], float(-d.a1)) << what;
    EXPECT_EQ(s.coefficients[0], float(-d.a2)) << what;
}

}  // namespace

// Steady-state gain of integer-Hz tones through the module, against the cookbook transfer functions
// evaluated in double precision with the clamped bandwidth of each Q.
TEST(SoftEq, ResponseMatchesTheCookbook)
{
    struct Design { EqFilterKind kind; USHORT freq; USHORT q; SHORT gain; };
    struct Case { ULONG rate; std::vector<Design> bands; };
    const Case cases[] = {
        { 48000, { { EqFilterKind::Peaking, 1000, 362, 6 * 256 } } },
        { 44100, { { EqFilterKind::Peaking, 100, 724, -9 * 256 } } },
        { 96000, { { EqFilterKind::LowShelf, 200, 256, 6 * 256 } } },
        { 192000, { { EqFilterKind::HighShelf, 6000, 362, -6 * 256 } } },
        { 48000, { { EqFilterKind::LowPass, 1000, 181, 0 } } },
        { 44100, { { EqFilterKind::HighPass, 300, 181, 0 } } },
        { 192000, { { EqFilterKind::LowPass, 8000, 362, -2 * 256 } } },
        { 96000, { { EqFilterKind::HighPass, 80, 256, 3 * 256 } } },
        { 48000, { { EqFilterKind::Peaking, 12000, 1000, 12 * 256 } } },
        { 48000, {   // ten bands, a high-pass among them
              { EqFilterKind::LowShelf, 60, 256, 4 * 256 }, { EqFilterKind::Peaking, 150, 362, -3 * 256 },
              { EqFilterKind::Peaking, 400, 512, 2 * 256 }, { EqFilterKind::HighPass, 40, 181, 0 },
              { EqFilterKind::Peaking, 1000, 362, -5 * 256 }, { EqFilterKind::Peaking, 2000, 724, 3 * 256 },
              { EqFilterKind::Peaking, 4000, 362, -2 * 256 }, { EqFilterKind::Peaking, 7000, 256, 5 * 256 },
              { EqFilterKind::Peaking, 11000, 362, 1 * 256 }, { EqFilterKind::HighShelf, 14000, 256, -6 * 256 } } },
    };
    constexpr double kToneAmplitude = 0.02;
    for (const Case& c : cases) {
        Equalizer eq(c.rate, 2);
        std::vector<EqBandEntry> records;
        for (size_t b = 0; b < c.bands.size(); ++b) {
            const Design& d = c.bands[b];
            records.push_back(Band(d.kind, ULONG(b), kBoth, d.freq, d.q, d.gain));
        }
        ASSERT_EQ(eq->SetParam(ULONG(SoftEqParam::Bands), records.data(), ULONG(records.size() * 8)), 1);

        std::vector<uint32_t> tones = { 31, 100, 440, 1000, 2500, 6000, 10000, 15000 };
        for (const Design& d : c.bands) {
            tones.push_back(d.freq);
            tones.push_back(d.freq / 2);
            tones.push_back(d.freq * 2 < c.rate / 2 ? d.freq * 2u : d.freq * 3 / 2u);
        }
        std::sort(tones.begin(), tones.end());
        tones.erase(std::unique(tones.begin(), tones.end()), tones.end());
        const ULONG settle = c.rate / 2;
        const ULONG frames = settle + c.rate;
        AlignedFloats signal(size_t(frames) * 2);
        for (ULONG n = 0; n < frames; ++n) {
            double x = 0.0;
            for (const uint32_t hz : tones) {
                x += kToneAmplitude * std::sin(2.0 * tone::kPi * double((uint64_t(hz) * n) % c.rate) / c.rate);
            }
            signal[2 * n] = signal[2 * n + 1] = float(x);
        }
        eq.Process(signal.data(), frames * 2);

        for (const uint32_t hz : tones) {
            double expected = 0.0;
            for (const Design& d : c.bands) {
                const double octaves = std::clamp(2.0 / std::log(2.0) * std::asinh(128.0 / d.q), 0.01, 4.0);
                expected += tone::Cookbook(ShapeOf(d.kind), d.freq, octaves, d.gain / 256.0, c.rate).MagnitudeDb(hz, c.rate);
            }
            for (size_t ch = 0; ch < 2; ++ch) {
                const double measured = tone::Db(tone::Amplitude(signal.data(), 2, size_t(settle) * 2 + ch, hz, c.rate) / kToneAmplitude);
                EXPECT_NEAR(measured, expected, 0.05) << "rate " << c.rate << " bands " << c.bands.size()
                                                      << " first kind " << USHORT(c.bands[0].kind) << " at " << hz
                                                      << " Hz, channel " << ch;
            }
        }
    }
}

TEST(SoftEq, BandsThatDoNothingAreNotRunAndLeaveTheSignalBitExact)
{
    struct Case { const char* what; std::vector<EqBandEntry> records; };
    const Case cases[] = {
        { "every Q 0", {
              Band(EqFilterKind::Peaking, 0, kBoth, 1000, 0, 6 * 256), Band(EqFilterKind::LowPass, 1, kBoth, 500, 0, 0),
              Band(EqFilterKind::HighPass, 2, kBoth, 5000, 0, 0), Band(EqFilterKind::LowShelf, 9, kBoth, 100, 0, -12 * 256) } },
        { "0 dB peaking and shelves", {
              Band(EqFilterKind::Peaking, 0, kBoth, 1000, 362, 0), Band(EqFilterKind::LowShelf, 1, kBoth, 100, 362, 0),
              Band(EqFilterKind::HighShelf, 2, kBoth, 9000, 362, 0) } },
        { "band 10 and above", {
              Band(EqFilterKind::Peaking, 10, kBoth, 1000, 362, 6 * 256), Band(EqFilterKind::LowPass, 15, kBoth, 500, 181, 0) } },
        { "no channel bit", { Band(EqFilterKind::Peaking, 3, 0x0400, 1000, 362, 6 * 256) } },
    };
    for (const Case& c : cases) {
        Equalizer eq(48000, 2);
        eq->SetParam(ULONG(SoftEqParam::Bands), c.records.data(), ULONG(c.records.size() * 8));
        AlignedFloats signal(4000);
        FillNoise(signal.span(), 3);
        std::vector<float> before(signal.data(), signal.data() + signal.size());
        eq.Process(signal.data(), ULONG(signal.size()));
        EXPECT_EQ(eq->RunningSections(0), 0u) << c.what;
        EXPECT_EQ(eq->RunningSections(1), 0u) << c.what;
        EXPECT_EQ(std::memcmp(before.data(), signal.data(), before.size() * sizeof(float)), 0) << c.what;
    }

    // Half a dB is a band that runs.
    Equalizer eq(48000, 2);
    eq.Send({ Band(EqFilterKind::Peaking, 4, kFirst, 1000, 362, 128) });
    float frame[2] = { 0.5f, 0.5f };
    eq.Process(frame, 2);
    EXPECT_EQ(eq->RunningSections(0), 1u);
    EXPECT_EQ(eq->RunningSections(1), 0u);
}

// Gains ramp one step per chunk: 2/256 dB up to a positive target, 7/256 dB otherwise, landing on it.
TEST(SoftEq, GainRampsOneStepPerChunk)
{
    struct Case { SHORT from; SHORT target; int chunks; };
    const Case cases[] = { { 0, 1536, 768 }, { 0, -1536, 220 }, { 0, 3, 2 }, { 1536, 0, 220 }, { -1536, 0, 220 } };
    for (const Case& c : cases) {
        Equalizer eq(48000, 2);
        eq.Send({ Band(EqFilterKind::Peaking, 0, kBoth, 1000, 362, c.from) });
        float chunk[2 * kSoftEqChunkFrames] = {};
        eq.Process(chunk, 2 * kSoftEqChunkFrames);                  // takes the first gain without a ramp
        eq.Send({ Band(EqFilterKind::Peaking, 0, kBoth, 1000, 362, c.target) });
        int chunks = 0;
        SHORT previous = c.from;
        double previousDb = c.from / 256.0;
        while (eq->CurrentGain(0, 0) != c.target && chunks < 2000) {
            eq.Process(chunk, 2 * kSoftEqChunkFrames);
            ++chunks;
            const SHORT now = eq->CurrentGain(0, 0);
            ASSERT_LE(std::abs(now - previous), c.target > 0 ? 2 : 7) << c.target << " chunk " << chunks;
            ASSERT_EQ(eq->CurrentGain(1, 0), now);
            // The section follows, never by more than the gain conversion's resolution (1/64 dB of half the gain).
            const double db = SectionDb(eq->Section(0, 0), 1000.0, 48000.0);
            ASSERT_LE(std::fabs(db - previousDb), 1.0 / 32.0 + 1e-4) << c.target << " chunk " << chunks;
            previous = now;
            previousDb = db;
        }
        EXPECT_EQ(chunks, c.chunks) << c.target;
        EXPECT_NEAR(previousDb, c.target / 256.0, 1.0 / 32.0) << c.target;
        eq.Process(chunk, 2 * kSoftEqChunkFrames);
        EXPECT_FALSE(eq->IsRamping()) << c.target;
    }

    // Steps count chunks, not time: 200 frames in one call are four chunks (64, 64, 64, 8).
    Equalizer eq(48000, 2);
    eq.Send({ Band(EqFilterKind::Peaking, 0, kBoth, 1000, 362, 0) });
    std::vector<float> samples(400, 0.0f);
    eq.Process(samples.data(), 2);
    eq.Send({ Band(EqFilterKind::Peaking, 0, kBoth, 1000, 362, 1536) });
    eq.Process(samples.data(), 400);
    EXPECT_EQ(eq->CurrentGain(0, 0), 8);
}

TEST(SoftEq, KindFrequencyAndQChangesApplyAtOnceWithTheCurrentGain)
{
    Equalizer eq(48000, 2);
    float chunk[2 * kSoftEqChunkFrames] = {};
    eq.Send({ Band(EqFilterKind::Peaking, 2, kBoth, 1000, 362, 0) });
    eq.Process(chunk, 2 * kSoftEqChunkFrames);
    eq.Send({ Band(EqFilterKind::Peaking, 2, kBoth, 1000, 362, 6 * 256) });
    for (int i = 0; i < 10; ++i) {
        eq.Process(chunk, 2 * kSoftEqChunkFrames);
    }
    const SHORT current = eq->CurrentGain(0, 2);
    ASSERT_EQ(current, 20);
    // A new frequency (and Q) mid-ramp: the next Process designs them before its first chunk's ramp step.
    eq.Send({ Band(EqFilterKind::Peaking, 2, kBoth, 3000, 500, 6 * 256) });
    float frame[2] = {};
    eq.Process(frame, 2);
    ExpectSectionIs(eq->Section(0, 2), DesignBand(EqFilterKind::Peaking, 3000, 500, SHORT(current + 2), 48000), "channel 0");
    ExpectSectionIs(eq->Section(1, 2), DesignBand(EqFilterKind::Peaking, 3000, 500, SHORT(current + 2), 48000), "channel 1");

    // At the target, a frequency-only change is designed at the target gain on the next Process.
    Equalizer steady(48000, 2);
    steady.Send({ Band(EqFilterKind::LowShelf, 5, kBoth, 200, 362, -4 * 256) });
    steady.Process(frame, 2);
    steady.Send({ Band(EqFilterKind::LowShelf, 5, kBoth, 300, 362, -4 * 256) });
    steady.Process(frame, 2);
    ExpectSectionIs(steady->Section(0, 5), DesignBand(EqFilterKind::LowShelf, 300, 362, -4 * 256, 48000), "steady");
    EXPECT_EQ(steady->CurrentGain(0, 5), -4 * 256);
}

// A record for both channels fills both entries; a later record for one channel replaces only its entry.
// Each entry then designs only its own channel's section, so channel 0 still ramping never overwrites
// channel 1.
TEST(SoftEq, ChannelsKeepTheirOwnDesignsWhenOneStillRamps)
{
    Equalizer eq(48000, 2);
    float chunk[2 * kSoftEqChunkFrames] = {};
    eq.Send({ Band(EqFilterKind::Peaking, 0, kBoth, 1000, 362, 0) });
    eq.Process(chunk, 2 * kSoftEqChunkFrames);
    eq.Send({ Band(EqFilterKind::Peaking, 0, kBoth, 1000, 362, 6 * 256) });
    eq.Process(chunk, 2 * kSoftEqChunkFrames);
    ASSERT_EQ(eq->CurrentGain(1, 0), 2);
    eq.Send({ Band(EqFilterKind::Peaking, 0, kSecond, 4000, 362, 2) });    // channel 1: at its gain already
    for (int i = 0; i < 5; ++i) {
        eq.Process(chunk, 2 * kSoftEqChunkFrames);
    }
    EXPECT_EQ(eq->CurrentGain(0, 0), 12);
    ExpectSectionIs(eq->Section(0, 0), DesignBand(EqFilterKind::Peaking, 1000, 362, 12, 48000), "channel 0");
    ExpectSectionIs(eq->Section(1, 0), DesignBand(EqFilterKind::Peaking, 4000, 362, 2, 48000), "channel 1");
    EXPECT_EQ(eq->RunningSections(0), 1u);
    EXPECT_EQ(eq->RunningSections(1), 1u);
}

TEST(SoftEq, ClipIndicatorIsReadAndCleared)
{
    struct Case { std::vector<float> samples; LONG code; };
    const Case cases[] = {
        { { 0.5f, 1.0f }, kClipHigh },
        { { -1.0f, 0.999969482421875f }, 0 },            // exactly -1 and exactly 32767/32768 do not clip
        { { 0.0f, -1.0001f }, kClipLow },
        { { 1.5f, 0.0f, 0.0f, -2.0f }, kClipLow },       // the last clipped sample decides
        { { -2.0f, 0.0f, 0.0f, 1.25f }, kClipHigh },
    };
    for (const Case& c : cases) {
        Equalizer eq(48000, 2);
        eq.SetU32(SoftEqParam::ClipDetect, 1);
        std::vector<float> samples = c.samples;
        eq.Process(samples.data(), ULONG(samples.size()));
        EXPECT_EQ(eq.ReadClip(), c.code) << c.samples[0] << " " << c.samples[1];
        EXPECT_EQ(eq.ReadClip(), 0);
    }
    Equalizer off(48000, 2);
    float loud[2] = { 3.0f, -3.0f };
    off.Process(loud, 2);
    EXPECT_EQ(off.ReadClip(), 0);
}

TEST(SoftEq, SixChannelStreamsEqualizeOnlyTheFirstTwo)
{
    constexpr ULONG kFrames = 1000;
    const std::initializer_list<EqBandEntry> bands = {
        Band(EqFilterKind::Peaking, 0, kFirst, 1000, 362, 6 * 256),
        Band(EqFilterKind::HighPass, 1, kSecond, 300, 181, 0),
        Band(EqFilterKind::LowShelf, 2, kBoth, 150, 256, 3 * 256),
    };
    Equalizer six(48000, 6);
    six.Send(bands);
    Equalizer two(48000, 2);
    two.Send(bands);
    AlignedFloats wide(kFrames * 6);
    FillNoise(wide.span(), 21);
    std::vector<float> original(wide.data(), wide.data() + wide.size());
    std::vector<float> pair(kFrames * 2);
    for (ULONG f = 0; f < kFrames; ++f) {
        pair[2 * f] = wide[6 * f];
        pair[2 * f + 1] = wide[6 * f + 1];
    }
    six.Process(wide.data(), kFrames * 6);
    two.Process(pair.data(), kFrames * 2);
    for (ULONG f = 0; f < kFrames; ++f) {
        EXPECT_NEAR(wide[6 * f], pair[2 * f], 1e-6) << f;
        EXPECT_NEAR(wide[6 * f + 1], pair[2 * f + 1], 1e-6) << f;
        for (ULONG ch = 2; ch < 6; ++ch) {
            ASSERT_EQ(std::memcmp(&wide[6 * f + ch], &original[6 * f + ch], sizeof(float)), 0) << f << " " << ch;
        }
    }
}

// A rate of 0 (NaN designs) or 0 channels (a chunk of no samples) passes the samples and returns.
TEST(SoftEq, ZeroFormatPassesTheSamples)
{
    struct Case { ULONG rate; ULONG channels; };
    for (const Case c : { Case { 0, 2 }, Case { 48000, 0 } }) {
        Equalizer eq(c.rate, c.channels);
        eq.Send({ Band(EqFilterKind::Peaking, 0, kBoth, 1000, 362, 6 * 256) });
        AlignedFloats in(512);
        FillNoise(in.span(), 8);
        AlignedFloats out(512, 7.0f);
        eq->Process(in.data(), out.data(), 512);
        EXPECT_EQ(std::memcmp(in.data(), out.data(), 512 * sizeof(float)), 0) << c.rate << " " << c.channels;
        // The bands wait for a usable format.
        eq.SetU32(SoftEqParam::SampleRate, 48000);
        eq.SetU32(SoftEqParam::ChannelCount, 2);
        eq.Process(out.data(), 512);
        EXPECT_EQ(eq->RunningSections(0), 1u);
    }
}

TEST(SoftEq, UnknownIdsAndShortDataChangeNothing)
{
    Equalizer eq(48000, 2);
    const ULONG rate = 96000;
    EXPECT_EQ(eq->SetParam(4, &rate, 4), 0);
    EXPECT_EQ(eq->SetParam(ULONG(SoftEqParam::SampleRate), &rate, 2), 0);
    EXPECT_EQ(eq->SetParam(ULONG(SoftEqParam::Bands), nullptr, 8), 0);
    const EqBandEntry half[1] = { Band(EqFilterKind::Peaking, 0, kBoth, 1000, 362, 6 * 256) };
    EXPECT_EQ(eq->SetParam(ULONG(SoftEqParam::Bands), half, 7), 1);     // no whole record: nothing merged
    float frame[2] = { 0.5f, 0.5f };
    eq.Process(frame, 2);
    EXPECT_EQ(frame[0], 0.5f);
    EXPECT_EQ(eq->RunningSections(0), 0u);
    LONG clip = 0;
    ULONG length = 0;
    EXPECT_EQ(eq->GetParam(1, &clip, 3, &length), 0);
    EXPECT_EQ(eq->GetParam(2, &clip, 4, &length), 0);
}

// A mono stream has no second channel: only channel 0's bands run, once per sample.
TEST(SoftEq, MonoStreamsRunOnlyTheFirstChannel)
{
    Equalizer mono(48000, 1);
    mono.Send({ Band(EqFilterKind::Peaking, 0, kFirst, 1000, 362, 6 * 256),
                Band(EqFilterKind::HighPass, 1, kSecond, 5000, 181, 0) });
    AlignedFloats signal(1000);
    FillNoise(signal.span(), 12);
    std::vector<float> expected(signal.data(), signal.data() + signal.size());
    mono.Process(signal.data(), 1000);

    const BandDesign d = DesignBand(EqFilterKind::Peaking, 1000, 362, 6 * 256, 48000);
    Biquad reference {};
    reference.Reset(1);
    reference.SetCoefficients(d.b0, d.b1, d.b2, d.a1, d.a2);
    reference.Run(expected.data(), expected.data(), 1000);
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_NEAR(signal[i], expected[i], 1e-6) << i;
    }
}
