// The microphone enhancement effect's library path against a recording double of the library.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../support/mic_rig.h"
#include "../support/signal.h"

namespace {

using mic_rig::MicRig;

// The library double: one instance at most, parameters by id, pass-through processing (every third
// frame with a reference, as the 16 kHz output of a 48 kHz capture), and a log of its calls.
struct FakeKit {
    bool refuse = false;
    LONG initResult = 0;
    LONG processResult = 0;
    LONG loadResultForZeroKey = 1;
    int instances = 0;
    std::map<USHORT, USHORT> params;
    std::vector<std::string> log;
    std::vector<ULONG> frames;
};
FakeKit g_kit;

const MicArrayKitOps kFakeOps = {
    .open = [](ULONG, ULONG, ULONG) -> void* {
        g_kit.log.push_back("open");
        if (g_kit.refuse || g_kit.instances != 0) {
            return nullptr;
        }
        ++g_kit.instances;
        return &g_kit;
    },
    .close = [](void*) {
        g_kit.log.push_back("close");
        --g_kit.instances;
    },
    .stop = [](void*) { g_kit.log.push_back("stop"); },
    .waveInInit = [](void*) -> LONG {
        g_kit.log.push_back("init");
        return g_kit.initResult;
    },
    .setParam = [](void*, USHORT id, USHORT value) -> LONG {
        g_kit.params[id] = value;
        return 0;
    },
    .getParam = [](void*, USHORT id, USHORT* value) -> LONG {
        *value = g_kit.params[id];
        return 0;
    },
    .loadParameterFile = [](void*, PCWSTR, USHORT vendor, USHORT device) -> LONG {
        g_kit.log.push_back("load " + std::to_string(vendor) + ":" + std::to_string(device));
        return vendor == 0 && device == 0 ? g_kit.loadResultForZeroKey : 0;
    },
    .processWithReference = [](void*, const SHORT* mic, const SHORT*, ULONG, ULONG frames, ULONG rate, SHORT* out,
                               ULONG* outFrames, ULONG outRate) -> LONG {
        g_kit.frames.push_back(frames);
        const ULONG made = rate == 0 ? 0 : ULONG(ULONGLONG(frames) * outRate / rate);
        for (ULONG i = 0; i < made; ++i) {
            out[2 * i] = mic[2 * (i * rate / outRate)];
            out[2 * i + 1] = mic[2 * (i * rate / outRate) + 1];
        }
        *outFrames = made;
        return g_kit.processResult;
    },
    .processCapture = [](void*, const SHORT* mic, ULONG frames, ULONG, SHORT* out, ULONG* outFrames, ULONG, ULONG) -> LONG {
        g_kit.frames.push_back(frames);
        std::copy(mic, mic + 2 * frames, out);
        *outFrames = frames;
        return g_kit.processResult;
    },
};

struct KitRig : MicRig {
    explicit KitRig(RingFormat captureFormat = {}) : MicRig(captureFormat)
    {
        g_kit = FakeKit {};
        adapter.kitOps = &kFakeOps;
        group.subsystemId = 0x10250815;
    }
    std::vector<float> Talk()
    {
        return Pass([](double) { return 0.0; }, [](double t, float) { return 0.3 * std::sin(2 * 3.14159265358979 * 300 * t); });
    }
};

}  // namespace

TEST(MicEnhanceKit, SwitchTableSetsTheParameterSets)
{
    struct Case { ULONG bf, nr, ec; int set; int noiseMode; bool switch3; ULONG micOnly; };
    const Case cases[] = {
        { 0, 0, 0, -1, 4, true, 1 },
        { 0, 1, 0, 1, 0, false, 0 },
        { 0, 1, 1, 1, 0, false, 0 },
        { 1, 0, 0, 2, 0, false, 0 },
        { 1, 1, 0, 2, 0, false, 0 },
        { 1, 1, 1, 3, 0, false, 0 },
        { 0, 0, 1, -1, -1, false, 1 },     // echo cancellation alone changes no library setting
        { 1, 0, 1, -1, -1, false, 0 },
    };
    for (const Case& c : cases) {
        KitRig rig;
        ASSERT_NE(rig.Build(true), nullptr);
        rig.Send(MicEnhanceRequest::BeamForming, c.bf);
        rig.Send(MicEnhanceRequest::NoiseReduction, c.nr);
        g_kit.params.clear();
        rig.Pass([](double) { return 0.0; }, [](double, float) { return 0.0; });     // the resync is consumed
        g_kit.params.clear();
        rig.Send(MicEnhanceRequest::EchoCancellation, c.ec);
        const auto param = [](KitParam id) { return g_kit.params.count(USHORT(id)) ? int(g_kit.params[USHORT(id)]) : -1; };
        const std::string what = std::to_string(c.bf) + std::to_string(c.nr) + std::to_string(c.ec);
        EXPECT_EQ(param(KitParam::ParameterSet), c.set) << what;
        EXPECT_EQ(param(KitParam::NoiseMode), c.noiseMode) << what;
        EXPECT_EQ(param(KitParam::Switch3) == 530, c.switch3) << what;
        EXPECT_EQ(rig.effect->MicOnly(), c.micOnly) << what;
        EXPECT_TRUE(rig.effect->Resyncing()) << what;
        rig.Finish();
        EXPECT_EQ(g_kit.instances, 0);
    }
}

TEST(MicEnhanceKit, WithoutTheSettingNoLibraryOpens)
{
    KitRig rig;
    ASSERT_NE(rig.Build(false), nullptr);
    EXPECT_FALSE(rig.effect->KitActive());
    EXPECT_TRUE(g_kit.log.empty());
    rig.Finish();
}

TEST(MicEnhanceKit, OpenAndFileLoadAtInit)
{
    struct Case { LONG zeroKey; std::vector<std::string> log; int set; };
    const Case cases[] = {
        { 0, { "open", "load 0:0" }, 1 },                          // a record for (0, 0) wins
        { 1, { "open", "load 0:0", "load 4133:2069" }, -1 },       // else the codec's own key
    };
    for (const Case& c : cases) {
        KitRig rig;
        g_kit.loadResultForZeroKey = c.zeroKey;
        ASSERT_NE(rig.Build(true), nullptr);
        EXPECT_EQ(g_kit.log, c.log);
        EXPECT_EQ(g_kit.params[USHORT(KitParam::Algorithm)], 66);
        EXPECT_EQ(g_kit.params.count(USHORT(KitParam::ParameterSet)) ? int(g_kit.params[USHORT(KitParam::ParameterSet)]) : -1, c.set);
        rig.Finish();
        EXPECT_EQ(g_kit.log.back(), "close");
    }
}

TEST(MicEnhanceKit, ARefusedOpenLeavesTheCaptureAndMovesOn)
{
    KitRig rig;
    g_kit.refuse = true;
    ASSERT_NE(rig.Build(true), nullptr);
    EXPECT_TRUE(rig.effect->KitActive());
    rig.Start(true);
    ULONGLONG before = 0;
    for (int p = 0; p < 20; ++p) {
        EXPECT_EQ(rig.Talk(), rig.lastCaptured) << p;
        ULONGLONG position = 0;
        rig.effect->GetOutputPosition(&position);
        if (p > 1) {
            EXPECT_GT(position, before) << p;
        }
        before = position;
    }
    rig.Finish();
}

TEST(MicEnhanceKit, AFailedStartKeepsThePreviousSettings)
{
    for (LONG init : { 0, 1 }) {
        KitRig rig;
        g_kit.initResult = init;
        ASSERT_NE(rig.Build(true), nullptr);
        rig.Start(true);
        rig.Talk();
        EXPECT_EQ(g_kit.params.count(USHORT(KitParam::SubsystemVendor)), init == 0 ? 1u : 0u);
        if (init == 0) {
            EXPECT_EQ(g_kit.params[USHORT(KitParam::SubsystemVendor)], 0x1025);
            EXPECT_EQ(g_kit.params[USHORT(KitParam::SubsystemDevice)], 0x0815);
        }
        rig.Finish();
    }
}

TEST(MicEnhanceKit, FourChannelsCarryTheLibraryOnTheFirstPair)
{
    KitRig rig(RingFormat { .channels = 4 });
    ASSERT_NE(rig.Build(true), nullptr);
    rig.Start(true);
    for (int p = 0; p < 10; ++p) {
        const std::vector<float> words = rig.Pass([](double) { return 0.0; }, [](double t, float) { return 0.25 * std::sin(2 * 3.14159265358979 * 200 * t); });
        if (p < 2) {
            continue;
        }
        const std::vector<float>& in = rig.lastCaptured;
        for (size_t f = 0; f < words.size() / 4; ++f) {
            ASSERT_NEAR(words[4 * f], in[4 * f], 2.0 / 32768) << f;
            ASSERT_NEAR(words[4 * f + 1], in[4 * f + 1], 2.0 / 32768) << f;
            ASSERT_EQ(words[4 * f + 2], in[4 * f + 2]) << f;
            ASSERT_EQ(words[4 * f + 3], in[4 * f + 3]) << f;
        }
    }
    EXPECT_FALSE(g_kit.frames.empty());
    rig.Finish();
}

TEST(MicEnhanceKit, ALongSpanGoesInPiecesThatFitTheBlocks)
{
    KitRig rig;
    ASSERT_NE(rig.Build(true), nullptr);
    rig.Start(true);
    rig.Talk();
    g_kit.frames.clear();
    std::vector<float> words(2 * 4000, 0.125f);       // 4000 frames in one pass: more than a block
    rig.engine.CaptureWords(words);
    rig.engine.RunPass();
    ULONG total = 0;
    for (ULONG f : g_kit.frames) {
        EXPECT_LE(2 * f, MicArrayKit::kBlockSamples);
        total += f;
    }
    // None is skipped; the converter into the blocks may hold the last frame back for the next pass.
    EXPECT_NEAR(double(total), 4000.0, 1.0) << ::testing::PrintToString(g_kit.frames);
    EXPECT_EQ(g_kit.frames.size(), 3u);
    rig.Finish();
}

TEST(MicEnhanceKit, AFailedAllocationLeavesTheCaptureAndNothingBehind)
{
    // Every allocation of the build in turn: the effect object, the module, the events, the four blocks
    // and the four converter states.
    for (int n = 1; n <= 12; ++n) {
        KitRig rig;
        rig.host.FailNth(n);
        if (rig.Build(true) == nullptr) {
            rig.Finish();
            continue;
        }
        rig.Start(true);
        const bool complete = rig.effect->Kit().converters[3] != nullptr && rig.effect->Kit().instance != nullptr;
        for (int p = 0; p < 5; ++p) {
            const std::vector<float> words = rig.Talk();
            if (!complete) {
                ASSERT_EQ(words, rig.lastCaptured) << "allocation " << n;
            }
        }
        rig.Finish();
        EXPECT_EQ(g_kit.instances, 0) << "allocation " << n;
    }
}
