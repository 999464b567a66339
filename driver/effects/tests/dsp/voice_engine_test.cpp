#include "effects/dsp/voice_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

constexpr ULONG kBlock = kVoiceBlock;
constexpr double kPi = 3.14159265358979323846;

struct Engine {
    std::unique_ptr<unsigned char[]> block { new unsigned char[VoiceEngine::GetStateSize()]() };
    // The engine has no parameters of its own (its owner writes the settings): started by hand.
    VoiceEngine* ve = new (reinterpret_cast<void*>((ULONG_PTR(block.get()) + 15) & ~ULONG_PTR(15))) VoiceEngine();

    explicit Engine(USHORT channels = 1)
    {
        ve->settings.micChannels = channels;
        ve->Init();
    }
    // Runs interleaved microphone and mono reference signals, counting blocks as the owner does.
    std::vector<float> Run(std::vector<float> mic, std::vector<float> ref)
    {
        const ULONG ch = ve->settings.micChannels;
        std::vector<float> out(ref.size());
        for (size_t b = 0; b < ref.size() / kBlock; ++b) {
            alignas(16) float m[2 * kBlock];
            alignas(16) float r[kBlock];
            std::copy_n(mic.begin() + long(b * kBlock * ch), kBlock * ch, m);
            std::copy_n(ref.begin() + long(b * kBlock), kBlock, r);
            ve->Frame(m, r, out.data() + b * kBlock);
            ++ve->settings.blockCount;
        }
        return out;
    }
};

double PowerDb(const std::vector<float>& v, size_t first, size_t count)
{
    double sum = 0.0;
    for (size_t i = first; i < first + count; ++i) {
        sum += double(v[i]) * v[i];
    }
    return 10.0 * std::log10(sum / double(count) + 1e-30);
}

TEST(VoiceEngine, NoiseBandsFollowTheLevelAndNeverAmplify)
{
    const struct {
        ULONG level;
        ULONG beam;
        double floor[3];
        double threshold[3];
    } cases[] = {
        { 0, 0, { -19, -19, -19 }, { 10, 10, 10 } },
        { 2, 0, { -15.5, -17.5, -19.5 }, { 8.5, 11, 13 } },
        { 4, 0, { -12, -16, -20 }, { 7, 12, 16 } },
        { 8, 0, { -8, -10, -12 }, { 7, 12, 16 } },
        { 0, 1, { -8, -10, -12 }, { 7, 12, 16 } },
        { 14, 0, { -2, -1, 0 }, { 7, 12, 16 } },
        { 20, 0, { 0, 0, 0 }, { 7, 12, 16 } },
        { 0xFFFFFFFFu, 0, { 0, 0, 0 }, { 7, 12, 16 } },
    };
    for (const auto& c : cases) {
        Engine e;
        e.ve->settings.noiseLevel = c.level;
        e.ve->settings.beamforming = c.beam;
        e.ve->SetNoiseBands();
        for (ULONG b = 0; b < 3; ++b) {
            const NoiseBand want = NoiseBand::FromDb({ LONG(std::lround(c.floor[b] * 65536)) }, { LONG(std::lround(c.threshold[b] * 65536)) });
            const NoiseBand& got = e.ve->noise.bands[b];
            EXPECT_EQ(got.floor, want.floor) << c.level << " band " << b;
            EXPECT_EQ(got.upper, want.upper) << c.level << " band " << b;
            EXPECT_EQ(got.lower, want.lower) << c.level << " band " << b;
            EXPECT_LE(got.floor, 1.0f);
        }
        // The bands work: noise through the reducer stays finite.
        e.ve->settings.noiseReduction = 1;
        std::mt19937 rng(1);
        std::normal_distribution<float> dist(0.0f, 1000.0f);
        std::vector<float> mic(100 * kBlock);
        for (float& x : mic) {
            x = dist(rng);
        }
        e.ve->SetNoiseSchedule(true);
        for (float y : e.Run(mic, std::vector<float>(mic.size(), 0.0f))) {
            ASSERT_TRUE(std::isfinite(y)) << c.level;
        }
    }
}

TEST(VoiceEngine, ClipFlagRisesOnAFifthOfClippedBlocksAndAQuietSpellEndsTheEpisode)
{
    Engine e;
    e.ve->settings.blockCount = 20;
    std::vector<float> quiet(kBlock, 1000.0f);
    std::vector<float> loud(kBlock, 1000.0f);
    loud[7] = -29300.0f;
    // 125 blocks, 21 of them clipped (every sixth from the first).
    for (int b = 0; b < 125; ++b) {
        e.Run(b % 6 == 0 ? loud : quiet, quiet);
        if (b < 124) {
            EXPECT_EQ(e.ve->settings.clip.flag, 0u) << b;
        }
    }
    EXPECT_EQ(e.ve->settings.clip.clipped, 21u);
    ULONG flag = 0;
    e.ve->TakeClipFlag(&flag);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(e.ve->settings.clip.counted, 0u);
    e.ve->TakeClipFlag(&flag);
    EXPECT_EQ(flag, 0u);

    // 20 clipped of 125 is too few; 100 blocks after the last clip the episode is over.
    Engine f;
    f.ve->settings.blockCount = 20;
    for (int b = 0; b < 125; ++b) {
        f.Run(b % 6 == 0 && b < 120 ? loud : quiet, quiet);
    }
    EXPECT_EQ(f.ve->settings.clip.flag, 0u);
    for (int b = 0; b < 100; ++b) {
        f.Run(quiet, quiet);
    }
    EXPECT_EQ(f.ve->settings.clip.active, 0u);
    EXPECT_EQ(f.ve->settings.clip.counted, 0u);
    EXPECT_EQ(f.ve->settings.clip.clipped, 0u);
}

TEST(VoiceEngine, WithEveryStageOffTheOutputIsTheFirstChannel)
{
    Engine e(2);
    std::vector<float> mic(2 * 10 * kBlock);
    for (size_t i = 0; i < mic.size(); ++i) {
        mic[i] = float(i % 2 == 0 ? int(i) : -7);
    }
    const std::vector<float> out = e.Run(mic, std::vector<float>(10 * kBlock, 0.0f));
    for (size_t n = 0; n < out.size(); ++n) {
        ASSERT_EQ(out[n], mic[2 * n]);
    }
}

TEST(VoiceEngine, HighPassKeepsSpeechAndRemovesHum)
{
    const struct {
        double hz;
        double lo;
        double hi;
    } cases[] = { { 55, -100, -40 }, { 150, -4, -2 }, { 300, -0.1, 0.1 }, { 1000, -0.1, 0.1 }, { 6000, -0.1, 0.1 } };
    for (const auto& c : cases) {
        Engine e;
        e.ve->settings.highPass = 1;
        std::vector<float> mic(16000);
        for (size_t n = 0; n < mic.size(); ++n) {
            mic[n] = float(10000.0 * std::sin(2 * kPi * c.hz * double(n) / 16000.0));
        }
        const std::vector<float> out = e.Run(mic, std::vector<float>(mic.size(), 0.0f));
        const double gain = PowerDb(out, 8000, 8000) - PowerDb(mic, 8000, 8000);
        EXPECT_GE(gain, c.lo) << c.hz;
        EXPECT_LE(gain, c.hi) << c.hz;
    }
}

TEST(VoiceEngine, PostFilterTakesTheEchoGainsOneBlockBackOrNineWithTheBeam)
{
    for (USHORT beam : { USHORT(0), USHORT(1) }) {
        Engine e(beam != 0 ? 2 : 1);
        e.ve->settings.echoCancellation = 1;
        e.ve->settings.beamforming = beam;
        e.ve->beamGain = 1.0f;
        for (ULONG i = 0; i < VoiceEngine::kGainRing; ++i) {
            e.ve->gainRing[i] = float(i / kBlock + 1) / 16.0f;
        }
        e.ve->gainIndex = 3 * kBlock;
        // Activity (the level detector starts active) and an empty noise ring: y = g x.
        alignas(16) float x[kBlock];
        std::fill(x, x + kBlock, 1000.0f);
        e.ve->PostFilter(x);
        const float g = beam != 0 ? 4.0f / 16.0f : 3.0f / 16.0f;
        EXPECT_FLOAT_EQ(x[0], 1000.0f * g) << beam;
        e.ve->gainIndex = 0;
        std::fill(x, x + kBlock, 1000.0f);
        e.ve->PostFilter(x);
        EXPECT_FLOAT_EQ(x[5], 1000.0f * (beam != 0 ? 1.0f : 9.0f) / 16.0f) << "wraps back to the ring's end";
    }
}

TEST(VoiceEngine, ABackgroundStepOfMoreThanSixRestartsTheNoiseRecording)
{
    // Steady background through the post-filter alone fills the 0.5 s ring; then the background falls.
    const struct {
        float to;
        bool restarts;
    } cases[] = { { 1000.0f, false }, { 500.0f, false }, { 100.0f, true } };
    for (const auto& c : cases) {
        Engine e;
        std::mt19937 rng(5);
        std::normal_distribution<float> dist(0.0f, 1.0f);
        alignas(16) float x[kBlock];
        const auto block = [&](float rms) {
            for (float& v : x) {
                v = rms * dist(rng);
            }
            e.ve->PostFilter(x);
        };
        for (int b = 0; b < 400; ++b) {
            block(1000.0f);
        }
        ASSERT_EQ(e.ve->noiseFull, 1u) << "recorded a full ring";
        ASSERT_EQ(e.ve->level.activeHeld, 0u);
        // The detector's floor follows the fall within a few blocks; the recording restarts then.
        int restart = -1;
        for (int b = 0; b < 100 && restart < 0; ++b) {
            const float max = e.ve->previousMax;
            block(c.to);
            if (e.ve->noiseFull == 0) {
                restart = b;
                EXPECT_LT(e.ve->level.floor * 6.0f, max);
            }
        }
        if (!c.restarts) {
            EXPECT_EQ(restart, -1) << c.to;
            EXPECT_EQ(e.ve->noiseFill, VoiceEngine::kNoiseRing) << c.to;
            continue;
        }
        ASSERT_GE(restart, 0);
        EXPECT_LT(restart, 20);
        EXPECT_EQ(e.ve->noiseFill, kBlock) << "the recording starts again with this block";
        EXPECT_EQ(e.ve->noiseWrite, 0u);
        EXPECT_TRUE(std::equal(x, x + kBlock, e.ve->noiseRing)) << "quiet and not yet full: the block passes unchanged";
        EXPECT_TRUE(std::all_of(e.ve->noiseRing + VoiceEngine::kNoiseStart, e.ve->noiseRing + VoiceEngine::kNoiseRing,
                                [](float v) { return v == 0.0f; }));
        EXPECT_EQ(e.ve->previousMax, e.ve->level.floor) << "the new lap starts from this block's level";
    }
}

}  // namespace
