#include "effects/limiter_eq_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "../support/limiter_eq_rig.h"

namespace {

using qhda::EqBandRequest;
using qhda::LimiterParameters;

constexpr ULONG kAzPe = EffectPoolTag("AzPe");

EqBandRequest BandRequest(ULONG op, ULONG argument, ULONG flags, ULONG freq = 1000, float bandwidth = 1.0f,
                          float gain = 0.0f)
{
    return { .Request = op, .Argument = argument,
             .Band = { .Flags = flags, .Freq = freq, .Bandwidth = bandwidth, .Gain = gain } };
}

NTSTATUS Bands(LimiterEqEffect* eq, EqBandRequest& request)
{
    return eq->Request(ULONG(LimiterEqRequest::BandsInfo), 0, 0, &request);
}

ULONGLONG InputPosition(LimiterEqEffect* eq)
{
    ULONGLONG p = 0;
    eq->GetInputPosition(&p);
    return p;
}

ULONGLONG OutputPosition(LimiterEqEffect* eq)
{
    ULONGLONG p = 0;
    eq->GetOutputPosition(&p);
    return p;
}

TEST(LimiterEqProcess, FollowsTheDeviceAndTheCounterInChunksOf256Words)
{
    struct Case {
        const char* name;
        ULONG channels;
        bool enabled;
        ULONGLONG device;
        ULONGLONG write;
        ULONGLONG position;       // both positions after the pass
        int calls;
    };
    const Case cases[] = {
        { "disabled", 2, false, 1000, 1800, 0, 1 },
        { "resync lands 100 frames past the device, then 256 + 256 + 88", 2, true, 1000, 1800, 1800, 3 },
        { "six channels: 252 + 252 + 96", 6, true, 1200, 2400, 2400, 3 },
        { "counter under 100 words ahead waits", 2, true, 1000, 1090, 0, 1 },
        { "counter a whole ring ahead is skipped", 2, true, 1000, 1000 + LimiterEqRig::kRingWords, 0, 1 },
        { "counter behind the device", 2, true, 1000, 900, 0, 1 },
    };
    for (const Case& c : cases) {
        LimiterEqRig rig(RingFormat { .channels = c.channels });
        LimiterEqEffect* eq = rig.Build(true);
        ASSERT_NE(eq, nullptr);
        eq->SetEnabled(c.enabled ? 1 : 0);
        rig.engine.SetDevicePosition(BufferRole::RenderMix, c.device);
        rig.engine.SetStreamWrite(BufferRole::RenderMix, c.write);
        const int before = rig.engine.ProcessCalls();
        rig.engine.RunPass();
        EXPECT_EQ(rig.engine.ProcessCalls() - before, c.calls) << c.name;
        EXPECT_EQ(InputPosition(eq), c.position) << c.name;
        EXPECT_EQ(OutputPosition(eq), c.position) << c.name;
        rig.Finish();
    }
}

TEST(LimiterEqProcess, RestartsWhenTheDevicePassesIt)
{
    LimiterEqRig rig;
    LimiterEqEffect* eq = rig.Build(true);
    ASSERT_NE(eq, nullptr);
    rig.engine.SetDevicePosition(BufferRole::RenderMix, 1000);
    rig.engine.SetStreamWrite(BufferRole::RenderMix, 1400);
    rig.engine.RunPass();
    ASSERT_EQ(InputPosition(eq), 1400u);
    // The device has run past what was processed: the words in between are left alone.
    rig.engine.SetDevicePosition(BufferRole::RenderMix, 2000);
    rig.engine.SetStreamWrite(BufferRole::RenderMix, 2400);
    rig.engine.RunPass();
    EXPECT_EQ(InputPosition(eq), 2400u);
    // A render start restarts from the device as well; a sync of the output only asks for it.
    eq->OnBufferState(BufferRole::RenderMix, ULONG(BufferState::Started));
    rig.engine.SetDevicePosition(BufferRole::RenderMix, 2400);
    rig.engine.SetStreamWrite(BufferRole::RenderMix, 2800);
    rig.engine.RunPass();
    EXPECT_EQ(InputPosition(eq), 2800u);
    rig.Finish();
}

TEST(LimiterEqRequests, AnswersAsEachKindShould)
{
    struct Case {
        bool profile;
        ULONG id;
        ULONG value;
        bool pointer;
        NTSTATUS status;
    };
    const Case cases[] = {
        { true, 999, 0, false, STATUS_INVALID_PARAMETER },
        { false, 102, 0, false, STATUS_INVALID_PARAMETER },
        { true, ULONG(LimiterEqRequest::DebugPipes), 1, false, STATUS_INVALID_PARAMETER },
        { false, ULONG(LimiterEqRequest::DebugPipes), 0, false, STATUS_INVALID_PARAMETER },
        { false, ULONG(LimiterEqRequest::EqProfile), 0x11, false, STATUS_INVALID_PARAMETER },
        { true, ULONG(LimiterEqRequest::LimiterState), 0, true, STATUS_INVALID_PARAMETER },
        { false, ULONG(LimiterEqRequest::LimiterState), 0, false, STATUS_INVALID_PARAMETER },
        { false, ULONG(LimiterEqRequest::LimiterParameters), 0, false, STATUS_UNSUCCESSFUL },
        { true, ULONG(LimiterEqRequest::GetClippingFlag), 0, false, STATUS_INVALID_PARAMETER },
        { true, ULONG(LimiterEqRequest::GetJackStatus), 0, false, STATUS_SUCCESS },
        { false, ULONG(LimiterEqRequest::SetJackConfig), 0, false, STATUS_INVALID_PARAMETER },   // the current one
        { false, ULONG(LimiterEqRequest::SetJackConfig), 20, false, STATUS_UNSUCCESSFUL },
        { true, ULONG(LimiterEqRequest::SetJackConfig), 3, false, STATUS_SUCCESS },
    };
    for (const Case& c : cases) {
        LimiterEqRig rig;
        LimiterEqEffect* eq = rig.Build(c.profile);
        ASSERT_NE(eq, nullptr);
        const EqBandTable before = eq->ActiveTable();
        BYTE out[40] {};
        EXPECT_EQ(eq->Request(c.id, c.value, 0, c.pointer ? out : nullptr), c.status)
            << (c.profile ? "profile " : "jack ") << std::hex << c.id << " " << c.value;
        EXPECT_EQ(std::memcmp(&before, &eq->ActiveTable(), sizeof(before)), 0);
        rig.Finish();
    }
}

TEST(LimiterEqRequests, JackConfigOutsideTheTablesKeepsTheTableButReportsTheLocation)
{
    LimiterEqRig rig;
    rig.registry.Location(1, 2, 1, 16000);
    rig.registry.Band(EqRegistryFixture::LocationKey(1, 2), 1, 1, { .flags = StoredBandFlags(0, 0x100), .gainQ16 = 0x60000, .freq = 100, .qQ16 = 362 * 256 });
    rig.model.configDefault = 1;
    LimiterEqEffect* eq = rig.Build(false);
    ASSERT_NE(eq, nullptr);
    ASSERT_EQ(eq->Request(ULONG(LimiterEqRequest::SetJackConfig), 2, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(eq->ActiveTable().entries[0].Gain, 0x600);
    EXPECT_EQ(eq->ClippingVolume(), 16000u);
    EXPECT_NEAR(eq->Gain(), 16000.0 / 32767.0, 1e-6);

    EXPECT_EQ(eq->Request(ULONG(LimiterEqRequest::SetJackConfig), 20, 0, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(eq->ActiveTable().entries[0].Gain, 0x600);
    ULONG location = 0;
    eq->Request(ULONG(LimiterEqRequest::GetJackStatus), 0, 0, &location);
    EXPECT_EQ(location, 20u);
    ULONG index = 0;
    eq->Request(ULONG(LimiterEqRequest::GetProfileLocation), 0, 0, &index);
    EXPECT_EQ(index, 1u);
    rig.Finish();
}

TEST(LimiterEqRequests, ClippingVolumeScalesTheMixWithinUnity)
{
    struct Case {
        ULONG volume;
        float gain;
    };
    // A word above 32767 from a program would multiply the mix by up to about 131,000.
    const Case cases[] = { { 16383, 16383.0f / 32767.0f }, { 32767, 1.0f }, { 0, 0.0f }, { 0xFFFFFFFF, 1.0f },
                           { 40000, 1.0f } };
    for (const Case& c : cases) {
        LimiterEqRig rig;
        LimiterEqEffect* eq = rig.Build(true);
        ASSERT_NE(eq, nullptr);
        rig.Play(std::vector<float>(480, 0.0f));
        ASSERT_EQ(eq->Request(ULONG(LimiterEqRequest::SetClippingVolume), c.volume, 0, nullptr), STATUS_SUCCESS);
        EXPECT_FLOAT_EQ(eq->Gain(), c.gain) << c.volume;
        EXPECT_EQ(eq->ClippingVolume(), 32767u);
        EXPECT_EQ(eq->Location(), 0u);
        std::vector<float> tone(480);
        FillTone(tone, 2, 1000, 48000, 0.5);
        const std::vector<float> out = rig.Play(tone);
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_NEAR(out[i], tone[i] * c.gain, 1e-6) << c.volume << " sample " << i;
        }
        // The next table selection takes the gain from the table's clipping volume again.
        EqBandRequest select = BandRequest(3, 0, 0);
        EXPECT_EQ(Bands(eq, select), 0);
        EXPECT_EQ(eq->Gain(), 1.0f);
        rig.Finish();
    }
}

TEST(LimiterEqBands, OperationsAnswerAsOneTable)
{
    LimiterEqRig rig;
    LimiterEqEffect* eq = rig.Build(true);
    ASSERT_NE(eq, nullptr);
    const EqBandEntry stored = eq->StoredTable(0).entries[6];

    struct Step {
        const char* name;
        EqBandRequest request;
        NTSTATUS result;
        ULONG location;
    };
    const ULONG band3 = 1u << (16 + 3);
    const Step steps[] = {
        { "op 0 is invalid", BandRequest(0, 0, band3 | 0x300), qhda::kEqResultInvalidOperation, 0 },
        { "op 7 is invalid", BandRequest(7, 0, band3 | 0x300), qhda::kEqResultInvalidOperation, 0 },
        { "op 1 sets band 3 of both channels", BandRequest(1, 0, band3 | 0x300 | 1, 500, 2.0f, 4.5f), 0, 0 },
        { "op 1 with no channel changes nothing", BandRequest(1, 0, band3, 900, 1.0f, -9.0f), 0, 0 },
        { "op 2 without a channel finds nothing", BandRequest(2, 0, band3), qhda::kEqResultNotFound, 0 },
        { "op 2 reads the second channel", BandRequest(2, 0, band3 | 0x200), 0, 0 },
        { "op 3 with table 16 fails but moves the location", BandRequest(3, 16, 0), qhda::kEqResultFailed, 16 },
        { "op 3 back to table 0", BandRequest(3, 0, 0), 0, 0 },
        { "op 5 reads the headphone user table", BandRequest(5, 1, band3 | 0x100), 0, 0 },
        { "op 6 names no table above 1", BandRequest(6, 2, 0), qhda::kEqResultFailed, 0 },
    };
    for (const Step& s : steps) {
        EqBandRequest request = s.request;
        EXPECT_EQ(Bands(eq, request), s.result) << s.name;
        EXPECT_EQ(eq->Location(), s.location) << s.name;
        if (s.request.Request == 2 && s.result == 0) {
            EXPECT_EQ(request.Band.Flags, band3 | 0x200 | 1) << s.name;
            EXPECT_EQ(request.Band.Freq, 500u);
            EXPECT_NEAR(request.Band.Bandwidth, 2.0f, 0.01f);
            EXPECT_FLOAT_EQ(request.Band.Gain, 4.5f);
        }
        if (s.request.Request == 5) {
            // The user tables start as the flat user curve: band 3 is a 250 Hz peaking band.
            EXPECT_EQ(request.Band.Flags, band3 | 0x100);
            EXPECT_EQ(request.Band.Freq, 250u);
        }
        if (std::string_view(s.name) == "op 1 with no channel changes nothing") {
            EXPECT_EQ(eq->ActiveTable().entries[6].Freq, 500);
            EXPECT_EQ(eq->ActiveTable().entries[7].Gain, SHORT(4.5 * 256));
            EXPECT_EQ(eq->ActiveTable().entries[7].Flags, 0x200 | (3 << 4) | 1);
            EXPECT_EQ(eq->ActiveTable().entries[8].Freq, stored.Freq * 2);
            EXPECT_EQ(std::memcmp(&eq->StoredTable(0).entries[6], &stored, sizeof(stored)), 0);
        }
    }
    // Selecting the table again restored the stored band.
    EXPECT_EQ(std::memcmp(&eq->ActiveTable().entries[6], &stored, sizeof(stored)), 0);
    EXPECT_EQ(eq->Request(ULONG(LimiterEqRequest::BandsInfo), 0, 0, nullptr), qhda::kEqResultFailed);
    rig.Finish();
}

TEST(LimiterEqBands, OutOfRangeAndNotANumberBandsSaturate)
{
    struct Case {
        float gain;
        float bandwidth;
        SHORT storedGain;
        USHORT storedQ;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { 200.0f, 1.0f, 32767, 362 },
        { -200.0f, 1.0f, -32768, 362 },
        { nan, 1.0f, 0, 362 },
        { 6.0f, nan, 1536, 0 },
        { 6.0f, inf, 1536, 0 },
    };
    for (const Case& c : cases) {
        LimiterEqRig rig;
        LimiterEqEffect* eq = rig.Build(false);
        ASSERT_NE(eq, nullptr);
        EqBandRequest set = BandRequest(1, 0, (1u << 20) | 0x300, 2000, c.bandwidth, c.gain);
        ASSERT_EQ(Bands(eq, set), 0);
        EXPECT_EQ(eq->ActiveTable().entries[8].Gain, c.storedGain) << c.gain << " " << c.bandwidth;
        EXPECT_EQ(eq->ActiveTable().entries[8].Q, c.storedQ) << c.gain << " " << c.bandwidth;
        std::vector<float> tone(480);
        for (int pass = 0; pass < 20; ++pass) {
            FillTone(tone, 2, 2000, 48000, 0.9, pass * 240);
            for (const float x : rig.Play(tone)) {
                ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f) << c.gain << " " << c.bandwidth << " " << x;
            }
        }
        rig.Finish();
    }
}

TEST(LimiterEqLimiter, ParametersReadBackFromTheLimiterInUse)
{
    LimiterEqRig rig;
    rig.registry.Limiter(EqRegistryFixture::AecDrcKey(), { .clippingLevel = -10.0f }, true);
    rig.registry.Level(std::nullopt, std::nullopt, 0x30000);
    LimiterEqEffect* eq = rig.Build(false);
    ASSERT_NE(eq, nullptr);

    const LimiterParameters record { .Param0 = 0x20000, .Param1 = ULONG(-0x40000), .Param2 = 0x10000, .Param3 = ULONG(-0x8000),
                                     .Level0 = 5, .Level1 = 100, .LevelScale = 1, .Reserved = 77, .Level2 = 64,
                                     .Reserved2 = 0, .Param4 = ULONG(-0x30000), .Param5 = ULONG(-0x18000) };
    ASSERT_EQ(eq->Request(ULONG(LimiterEqRequest::LimiterParameters), 0, 0, const_cast<LimiterParameters*>(&record)),
              STATUS_SUCCESS);
    EXPECT_EQ(eq->ActiveLimiter().AttackTime, 200);        // x 40 in the time unit 1
    EXPECT_EQ(eq->ActiveLimiter().ReleaseTime, 4000);

    auto read = [&] {
        qhda::LimiterState state;
        std::memset(&state, 0xAB, sizeof(state));
        EXPECT_EQ(eq->Request(ULONG(LimiterEqRequest::LimiterState), 0, 0, &state), STATUS_SUCCESS);
        EXPECT_EQ(state.Zero, 0xABAB) << "bytes 22-23 are not the limiter's";
        EXPECT_EQ(state.Zero2, 0xABABABABu) << "the reply's last word is not the limiter's";
        return state;
    };
    qhda::LimiterState state = read();
    EXPECT_EQ(state.LinearGain, 0x20000u);
    EXPECT_EQ(state.Threshold, ULONG(-0x40000));
    EXPECT_EQ(state.MaxOutputLevel, ULONG(-0x8000));
    EXPECT_EQ(state.AttackTime, 200);
    EXPECT_EQ(state.ReleaseTime, 4000);
    EXPECT_EQ(state.FastRelease, 64);
    EXPECT_EQ(state.ReleaseRateTh, ULONG(-0x30000));
    EXPECT_EQ(state.ClippingLevel, ULONG(-0x18000));

    // Night mode adds the boost to the make-up gain.
    ASSERT_EQ(eq->Request(ULONG(LimiterEqRequest::NightMode), 1, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(read().LinearGain, 0x50000u);
    // Echo control with the capture running limits through the echo-control set, at once.
    eq->Request(ULONG(LimiterEqRequest::AecSwitch), 1, 0, nullptr);
    EXPECT_FALSE(eq->UsesAecLimiter());
    eq->OnBufferState(BufferRole::Capture, ULONG(BufferState::Started));
    EXPECT_TRUE(eq->UsesAecLimiter());
    state = read();
    EXPECT_EQ(state.ClippingLevel, ULONG(-10 * 65536));
    EXPECT_EQ(state.LinearGain, 0x30000u) << "night mode lifts the echo-control set as well";
    for (const BufferState stop : { BufferState::Paused, BufferState::Stopped }) {
        eq->OnBufferState(BufferRole::Capture, ULONG(BufferState::Started));
        eq->OnBufferState(BufferRole::Capture, ULONG(stop));
        EXPECT_FALSE(eq->UsesAecLimiter());
        EXPECT_EQ(read().ClippingLevel, ULONG(-0x18000));
    }
    // Without attack or release times night mode plays the default set at the boost.
    const LimiterParameters untimed { .Level0 = 0, .Level1 = 100 };
    eq->Request(ULONG(LimiterEqRequest::LimiterParameters), 0, 0, const_cast<LimiterParameters*>(&untimed));
    state = read();
    EXPECT_EQ(state.LinearGain, 0x30000u);
    EXPECT_EQ(state.AttackTime, kDefaultLimiterSet.AttackTime);
    EXPECT_EQ(state.ClippingLevel, ULONG(kDefaultLimiterSet.ClippingLevel));
    rig.Finish();
}

TEST(LimiterEqLimiter, ProfileEqualizerStoresLimiterParametersWithoutLimiters)
{
    LimiterEqRig rig;
    LimiterEqEffect* eq = rig.Build(true);
    ASSERT_NE(eq, nullptr);
    ASSERT_EQ(eq->Limiter(), nullptr);
    const LimiterParameters record { .Param0 = 0x10000, .Level0 = 30, .Level1 = 300, .Level2 = 50 };
    EXPECT_EQ(eq->Request(ULONG(LimiterEqRequest::LimiterParameters), 0, 0, const_cast<LimiterParameters*>(&record)),
              STATUS_SUCCESS);
    EXPECT_EQ(eq->ActiveLimiter().LinearGain, 0x10000);
    EXPECT_EQ(eq->ActiveLimiter().AttackTime, 30);
    EXPECT_EQ(eq->Request(ULONG(LimiterEqRequest::NightMode), 1, 0, nullptr), STATUS_SUCCESS);
    rig.Play(std::vector<float>(480, 0.25f));
    rig.Finish();
}

TEST(LimiterEqLifecycle, PoolFailureAtEachInitAllocationLeavesNothing)
{
    struct Case {
        bool profile;
        int failing;          // 1 is the object itself; Init allocates the equalizer, then the two limiters
    };
    const Case cases[] = { { true, 2 }, { false, 2 }, { false, 3 }, { false, 4 }, { false, 1 } };
    for (const Case& c : cases) {
        LimiterEqRig rig;
        rig.pool.FailNth(c.failing);
        EXPECT_EQ(rig.Build(c.profile), nullptr) << c.failing;
        EXPECT_EQ(rig.pool.OutstandingBytes(kAzPe), 0u) << c.failing;
        EXPECT_TRUE(rig.engine.Chain(EffectChainKind::Render).empty());
        rig.Finish();
    }
}

TEST(LimiterEqLifecycle, SetFormatRefusesMixedContainersAndKeepsTheSteps)
{
    LimiterEqRig rig;
    LimiterEqEffect* eq = rig.Build(false);
    ASSERT_NE(eq, nullptr);
    EffectFormat format {};
    eq->GetFormat(&format);
    EffectFormat mixed = format;
    mixed.InputChannels = mixed.OutputChannels = 6;
    mixed.OutputContainerBits = 16;
    EXPECT_EQ(eq->SetFormat(&mixed), STATUS_INVALID_PARAMETER);
    rig.Play(std::vector<float>(480, 0.0f));
    EXPECT_EQ(InputPosition(eq) % 2, 0u);
    EXPECT_EQ(InputPosition(eq), 480u) << "still stepping by two channels";
    EXPECT_EQ(eq->SetFormat(&format), STATUS_SUCCESS);
    rig.Finish();
}

TEST(LimiterEqClipping, FlagIsRaisedOnceArmedAndClearedByTheRead)
{
    LimiterEqRig rig;
    LimiterEqEffect* eq = rig.Build(true);
    ASSERT_NE(eq, nullptr);
    rig.Play(std::vector<float>(480, 0.0f));
    rig.Play(std::vector<float>(480, 1.0f));
    ULONG flag = 7;
    EXPECT_EQ(eq->Request(ULONG(LimiterEqRequest::GetClippingFlag), 0, 0, &flag), STATUS_SUCCESS);
    EXPECT_EQ(flag, 0u) << "not armed";
    EXPECT_EQ(eq->Request(ULONG(LimiterEqRequest::ArmClipDetect), 0, 0, nullptr), STATUS_SUCCESS);
    rig.Play(std::vector<float>(480, 1.0f));
    eq->Request(ULONG(LimiterEqRequest::GetClippingFlag), 0, 0, &flag);
    EXPECT_EQ(LONG(flag), kClipHigh);
    eq->Request(ULONG(LimiterEqRequest::GetClippingFlag), 0, 0, &flag);
    EXPECT_EQ(flag, 0u);
    rig.Finish();
}

}  // namespace
