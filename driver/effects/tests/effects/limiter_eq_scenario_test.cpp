#include "effects/limiter_eq_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "../dsp/tone_measure.h"
#include "../support/limiter_eq_rig.h"

namespace {

constexpr ULONG kEqProfile = ULONG(LimiterEqRequest::EqProfile);
constexpr ULONG kSetJackConfig = ULONG(LimiterEqRequest::SetJackConfig);
constexpr ULONG kWordsPerPass = LimiterEqRig::kFramesPerPass * LimiterEqRig::kChannels;

// Passes of equal stereo tones, continuing from what the stream has written; returns the processed words.
std::vector<float> PlayTones(LimiterEqRig& rig, const std::vector<uint32_t>& tones, double amplitude, int passes)
{
    std::vector<float> out;
    out.reserve(size_t(passes) * kWordsPerPass);
    std::vector<float> words(kWordsPerPass);
    for (int p = 0; p < passes; ++p) {
        const ULONGLONG firstFrame = rig.written / LimiterEqRig::kChannels;
        for (ULONG f = 0; f < LimiterEqRig::kFramesPerPass; ++f) {
            double x = 0.0;
            for (const uint32_t hz : tones) {
                x += amplitude * std::sin(2.0 * tone::kPi * double((hz * (firstFrame + f)) % LimiterEqRig::kRate) / LimiterEqRig::kRate);
            }
            words[2 * f] = words[2 * f + 1] = float(x);
        }
        const std::vector<float> done = rig.Play(words);
        out.insert(out.end(), done.begin(), done.end());
    }
    return out;
}

float Peak(std::span<const float> words)
{
    float peak = 0.0f;
    for (const float x : words) {
        peak = std::max(peak, std::fabs(x));
    }
    return peak;
}

struct PresetBand {
    EqFilterKind kind;
    ULONG freq;
    USHORT q;
    SHORT gain;       // dB Q8.8
};

void WritePreset(LimiterEqRig& rig, ULONG preset, ULONG clipping, const std::vector<PresetBand>& bands)
{
    rig.registry.Preset(preset, clipping);
    for (size_t b = 0; b < bands.size(); ++b) {
        const PresetBand& d = bands[b];
        rig.registry.Band(EqRegistryFixture::PresetKey(preset), ULONG(b + 1), 1,
                          { .flags = StoredBandFlags(ULONG(b), 0x300, ULONG(d.kind)), .gainQ16 = LONG(d.gain) * 256,
                            .freq = d.freq, .qQ16 = ULONG(d.q) * 256 });
    }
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

double DesignedDb(const std::vector<PresetBand>& bands, double hz, ULONG clipping)
{
    double db = 20.0 * std::log10(double(clipping) / 32767.0);
    for (const PresetBand& d : bands) {
        if (d.gain == 0 && d.kind != EqFilterKind::LowPass && d.kind != EqFilterKind::HighPass) {
            continue;
        }
        const double octaves = std::clamp(2.0 / std::log(2.0) * std::asinh(128.0 / d.q), 0.01, 4.0);
        db += tone::Cookbook(ShapeOf(d.kind), d.freq, octaves, d.gain / 256.0, LimiterEqRig::kRate).MagnitudeDb(hz, LimiterEqRig::kRate);
    }
    return db;
}

TEST(LimiterEqScenario, ProfileEqualizerPlaysThePresetOfTheNibbleInUse)
{
    const std::vector<PresetBand> speaker = {
        { EqFilterKind::LowShelf, 40, 256, 4 * 256 }, { EqFilterKind::Peaking, 100, 362, -3 * 256 },
        { EqFilterKind::Peaking, 200, 512, 2 * 256 }, { EqFilterKind::Peaking, 400, 362, -5 * 256 },
        { EqFilterKind::Peaking, 800, 724, 6 * 256 }, { EqFilterKind::Peaking, 1600, 362, -2 * 256 },
        { EqFilterKind::Peaking, 3200, 362, 3 * 256 }, { EqFilterKind::Peaking, 6400, 256, -4 * 256 },
        { EqFilterKind::Peaking, 10000, 362, 1 * 256 }, { EqFilterKind::HighShelf, 15000, 256, -6 * 256 },
    };
    // The headphone preset differs in band 1 and in its clipping volume.
    std::vector<PresetBand> headphone = speaker;
    headphone[1].gain = 5 * 256;
    constexpr ULONG kSpeakerClipping = 23197;        // about -3 dB
    std::vector<uint32_t> tones;
    for (const PresetBand& b : speaker) {
        tones.push_back(b.freq);
    }
    constexpr double kAmplitude = 0.02;

    LimiterEqRig rig;
    WritePreset(rig, 3, kSpeakerClipping, speaker);
    WritePreset(rig, 5, 32767, headphone);
    LimiterEqEffect* eq = rig.Build(true);
    ASSERT_NE(eq, nullptr);
    // Speaker nibble 3, headphone nibble 5; no headphone yet.
    ASSERT_EQ(eq->Request(kEqProfile, 0x35, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(eq->Location(), 3u);

    // +6 dB ramps in 768 chunks of 64 frames, about one second; then one second is measured.
    PlayTones(rig, tones, kAmplitude, 300);
    const std::vector<float> steady = PlayTones(rig, tones, kAmplitude, 200);
    for (const uint32_t hz : tones) {
        for (size_t ch = 0; ch < 2; ++ch) {
            const double measured = tone::Db(tone::Amplitude(steady.data(), 2, ch, hz, LimiterEqRig::kRate) / kAmplitude);
            EXPECT_NEAR(measured, DesignedDb(speaker, hz, kSpeakerClipping), 0.05) << hz << " Hz, channel " << ch;
        }
    }

    // A headphone comes: the low nibble's preset plays from the next pass, its clipping volume (+3 dB) at
    // once; the tones repeat every 50 ms, ten passes, so that pass is compared with the one ten before.
    const double before = RmsDb(std::span<const float>(steady).subspan(steady.size() - 10 * kWordsPerPass, kWordsPerPass));
    ASSERT_EQ(eq->Request(kEqProfile, 0x35, 1, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(eq->ProfileIndex(), 5u);
    const std::vector<float> next = PlayTones(rig, tones, kAmplitude, 1);
    EXPECT_GT(RmsDb(next) - before, 2.5);
    PlayTones(rig, tones, kAmplitude, 300);
    const std::vector<float> phones = PlayTones(rig, tones, kAmplitude, 200);
    for (const uint32_t hz : tones) {
        const double measured = tone::Db(tone::Amplitude(phones.data(), 2, 0, hz, LimiterEqRig::kRate) / kAmplitude);
        EXPECT_NEAR(measured, DesignedDb(headphone, hz, 32767), 0.05) << hz << " Hz";
    }

    // Preset 0: the start curve, flat at unity.
    ASSERT_EQ(eq->Request(kEqProfile, 0x30, 1, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(eq->ProfileIndex(), 0u);
    PlayTones(rig, tones, kAmplitude, 300);
    const std::vector<float> flat = PlayTones(rig, tones, kAmplitude, 200);
    for (const uint32_t hz : tones) {
        EXPECT_NEAR(tone::Db(tone::Amplitude(flat.data(), 2, 1, hz, LimiterEqRig::kRate) / kAmplitude), 0.0, 0.05) << hz;
    }
    rig.Finish();
}

struct JackScenario : ::testing::Test {
    LimiterEqRig rig;
    LimiterEqEffect* eq = nullptr;

    void SetUp() override
    {
        rig.model.configDefault = 0x00000007;      // equalizer index 7
        // Location 1 (speaker): one band, +3 dB at 1 kHz, the ceiling at -0.5 dB.
        rig.registry.Location(7, 1, 1, 32767);
        for (ULONG c = 1; c <= 2; ++c) {
            rig.registry.Band(EqRegistryFixture::LocationKey(7, 1), 1, c,
                              { .flags = StoredBandFlags(0, 0x80u << c), .gainQ16 = 0x30000, .freq = 1000, .qQ16 = 362 * 256 });
        }
        rig.registry.Limiter(EqRegistryFixture::LocationKey(7, 1), { .linearGain = 0.0f, .threshold = -3.0f, .clippingLevel = -0.5f, .attackTime = 20, .releaseTime = 5120 });
        // Location 2 (headphone): flat, the ceiling at -0.2 dB.
        rig.registry.Location(7, 2, 0, std::nullopt);
        rig.registry.Limiter(EqRegistryFixture::LocationKey(7, 2), { .clippingLevel = -0.2f, .attackTime = 20, .releaseTime = 100 });
        // The echo-control set limits to -12 dB.
        rig.registry.Limiter(EqRegistryFixture::AecDrcKey(), { .threshold = -12.0f, .maxInputLevel = 0.0f, .maxOutputLevel = -12.0f,
                                                               .clippingLevel = -0.5f, .attackTime = 2, .releaseTime = 5120 }, true);
        rig.registry.Level(std::nullopt, std::nullopt, 6 * 65536);
        eq = rig.Build(false);
        ASSERT_NE(eq, nullptr);
        ASSERT_EQ(eq->EqIndex(), 7u);
        ASSERT_EQ(eq->Request(ULONG(LimiterEqRequest::AecSwitch), 1, 0, nullptr), STATUS_SUCCESS);
    }
    void TearDown() override { rig.Finish(); }
};

TEST_F(JackScenario, TablesAndLimiterSetsFollowTheLocationAndHoldTheCeiling)
{
    const float ceiling1 = std::pow(10.0f, -0.5f / 20.0f);
    const float ceiling2 = std::pow(10.0f, -0.2f / 20.0f);
    ASSERT_EQ(eq->Request(kSetJackConfig, 2, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(eq->ActiveTable().entries[0].Gain, 0);
    std::vector<float> out = PlayTones(rig, { 1000 }, 1.0, 20);
    const auto afterLeadIn = [&] { return std::span<const float>(out).subspan(kWordsPerPass); };
    EXPECT_LE(Peak(afterLeadIn()), ceiling2 + 1e-6f);
    EXPECT_NEAR(Peak(std::span<const float>(out).last(10 * kWordsPerPass)), ceiling2, 1e-3);

    // The speaker: its +3 dB band and its lower ceiling, from the next pass on.
    ASSERT_EQ(eq->Request(kSetJackConfig, 1, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(eq->ActiveTable().entries[0].Gain, 0x300);
    out = PlayTones(rig, { 1000 }, 1.0, 40);
    EXPECT_LE(Peak(out), ceiling1 + 1e-6f);
    EXPECT_NEAR(Peak(std::span<const float>(out).last(20 * kWordsPerPass)), ceiling1, 1e-3);

    // A capture starts with echo control on: the echo-control limiter takes the mix down at once.
    rig.engine.BroadcastBufferState(BufferRole::Capture, ULONG(BufferState::Started));
    out = PlayTones(rig, { 1000 }, 1.0, 20);
    EXPECT_LT(RmsDb(std::span<const float>(out).subspan(2 * kWordsPerPass, kWordsPerPass)), -9.0);
    qhda::LimiterState state {};
    eq->Request(ULONG(LimiterEqRequest::LimiterState), 0, 0, &state);
    EXPECT_EQ(LONG(state.MaxOutputLevel), -12 * 65536);
    // It stops: the location's limiter is back with the next pass.
    rig.engine.BroadcastBufferState(BufferRole::Capture, ULONG(BufferState::Stopped));
    out = PlayTones(rig, { 1000 }, 1.0, 1);
    EXPECT_NEAR(Peak(out), ceiling1, 1e-3);
    eq->Request(ULONG(LimiterEqRequest::LimiterState), 0, 0, &state);
    EXPECT_EQ(LONG(state.ClippingLevel), -32768);        // -0.5 dB
}

TEST_F(JackScenario, NightModeLiftsQuietPassagesByTheBoost)
{
    ASSERT_EQ(eq->Request(kSetJackConfig, 1, 0, nullptr), STATUS_SUCCESS);
    PlayTones(rig, { 300 }, 0.05, 100);
    const double normal = RmsDb(PlayTones(rig, { 300 }, 0.05, 20));
    ASSERT_EQ(eq->Request(ULONG(LimiterEqRequest::NightMode), 1, 0, nullptr), STATUS_SUCCESS);
    PlayTones(rig, { 300 }, 0.05, 120);
    const double night = RmsDb(PlayTones(rig, { 300 }, 0.05, 20));
    EXPECT_NEAR(night - normal, 6.0, 0.2);
    ASSERT_EQ(eq->Request(ULONG(LimiterEqRequest::NightMode), 0, 0, nullptr), STATUS_SUCCESS);
    PlayTones(rig, { 300 }, 0.05, 400);
    EXPECT_NEAR(RmsDb(PlayTones(rig, { 300 }, 0.05, 20)), normal, 0.2);
}

TEST_F(JackScenario, ReloadReadsTheTreeOfTheLocationNumber)
{
    // With reload, the location number is also the equalizer index: location 3 reads EQ\3\...
    rig.registry.Location(3, 3, 1, 20000);
    rig.registry.Band(EqRegistryFixture::LocationKey(3, 3), 1, 1, { .flags = StoredBandFlags(0, 0x100), .gainQ16 = -0x60000, .freq = 500, .qQ16 = 362 * 256 });
    rig.registry.Limiter(EqRegistryFixture::LocationKey(3, 3), { .clippingLevel = -0.3f });
    rig.registry.Location(7, 3, 1, 10000);
    rig.registry.Limiter(EqRegistryFixture::LocationKey(7, 3), { .clippingLevel = -0.9f });

    ASSERT_EQ(eq->Request(kSetJackConfig, 3, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(eq->ClippingVolume(), 32767u) << "without reload the trees read at Init stay";
    ASSERT_EQ(eq->Request(kSetJackConfig, 1, 0, nullptr), STATUS_SUCCESS);
    const int reads = rig.adapter.Reads();
    ASSERT_EQ(eq->Request(kSetJackConfig, 3, 1, nullptr), STATUS_SUCCESS);
    EXPECT_GT(rig.adapter.Reads(), reads);
    EXPECT_EQ(eq->ClippingVolume(), 20000u);
    EXPECT_EQ(eq->ActiveTable().entries[0].Gain, -0x600);
    EXPECT_EQ(eq->ActiveLimiter().ClippingLevel, -19660);      // -0.3 dB
    const int afterReload = rig.adapter.Reads();
    EXPECT_EQ(eq->Request(kSetJackConfig, 3, 1, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(rig.adapter.Reads(), afterReload) << "the current location reloads nothing";
}

TEST(LimiterEqConcurrency, RequestsOnAPassiveThreadAgainstProcessOnTheDpc)
{
    LimiterEqRig rig;
    rig.model.configDefault = 2;
    for (ULONG d = 1; d <= 3; ++d) {
        rig.registry.Location(2, d, 2, 30000 - 1000 * d);
        rig.registry.Band(EqRegistryFixture::LocationKey(2, d), 2, 1, { .flags = StoredBandFlags(1, 0x100), .gainQ16 = LONG(d) << 16, .freq = 300 * d, .qQ16 = 362 * 256 });
        rig.registry.Limiter(EqRegistryFixture::LocationKey(2, d), { .clippingLevel = -0.1f * float(d), .attackTime = 20, .releaseTime = 500 });
    }
    WritePreset(rig, 1, 30000, { { EqFilterKind::Peaking, 100, 362, 2 * 256 } });
    WritePreset(rig, 2, 20000, { { EqFilterKind::Peaking, 200, 362, -2 * 256 }, { EqFilterKind::LowShelf, 90, 256, 256 } });
    LimiterEqEffect* profile = rig.Build(true);
    LimiterEqEffect* jack = rig.Build(false);
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(jack, nullptr);
    rig.engine.StartDpcThread();

    std::atomic<bool> stop { false };
    std::thread requests([&] {
        sim::AttachThread passive(rig.machine, "requests");
        for (ULONG i = 0; !stop.load(); ++i) {
            profile->Request(kEqProfile, (1 + i % 2) << 4, 0, nullptr);
            jack->Request(kSetJackConfig, 1 + i % 3, i % 2, nullptr);
            qhda::EqBandRequest set { .Request = 1, .Band = { .Flags = (1u << (16 + i % 10)) | 0x300, .Freq = 100 + 37 * i % 9000, .Bandwidth = 1.5f, .Gain = float(int(i % 13) - 6) } };
            jack->Request(ULONG(LimiterEqRequest::BandsInfo), 0, 0, &set);
            jack->Request(ULONG(LimiterEqRequest::NightMode), i % 2, 0, nullptr);
            jack->Request(ULONG(LimiterEqRequest::AecSwitch), i % 3 == 0, 0, nullptr);
            jack->OnBufferState(BufferRole::Capture, i % 2);
            qhda::EqBandRequest user { .Request = 4, .Argument = i % 2, .Band = set.Band };
            profile->Request(ULONG(LimiterEqRequest::BandsInfo), 0, 0, &user);
        }
    });
    std::vector<float> words(kWordsPerPass);
    auto playOnDpc = [&](int passes) {
        float* ring = rig.engine.RingData(BufferRole::RenderMix);
        const ULONG length = rig.engine.RingLength(BufferRole::RenderMix);
        for (int p = 0; p < passes; ++p) {
            FillTone(words, 2, 440, 48000, 0.5, rig.written / 2);
            for (size_t i = 0; i < words.size(); ++i) {
                ring[(rig.written + i) % length] = words[i];
            }
            rig.engine.SetDevicePosition(BufferRole::RenderMix, rig.written);
            rig.written += words.size();
            rig.engine.SetStreamWrite(BufferRole::RenderMix, rig.written);
            rig.engine.RunPassOnDpc();
        }
    };
    playOnDpc(200);
    stop = true;
    requests.join();
    // Once quiet, the bands each equalizer has designed are the table it plays.
    playOnDpc(300);
    for (LimiterEqEffect* eq : { profile, jack }) {
        EXPECT_FALSE(eq->Equalizer()->IsRamping());
        for (const EqBandEntry& e : eq->ActiveTable().entries) {
            for (ULONG c = 0; c < 2; ++c) {
                if ((e.Flags & (0x100 << c)) != 0) {
                    EXPECT_EQ(eq->Equalizer()->CurrentGain(c, EqBandOf(e.Flags)), e.Gain) << c << " " << EqBandOf(e.Flags);
                }
            }
        }
    }
    ULONGLONG position = 0;
    jack->GetOutputPosition(&position);
    EXPECT_EQ(position, rig.written);
    rig.Finish();
}

}  // namespace
