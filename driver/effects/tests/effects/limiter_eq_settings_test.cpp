#include "effects/limiter_eq_effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "../support/limiter_eq_rig.h"

namespace {

using qhda::EqBandRequest;

constexpr ULONG kSetJackConfig = ULONG(LimiterEqRequest::SetJackConfig);
constexpr ULONG kEqProfile = ULONG(LimiterEqRequest::EqProfile);

bool SameEntry(const EqBandEntry& a, const EqBandEntry& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The start curve entry i of every table.
EqBandEntry StartEntry(ULONG i)
{
    return { .Flags = USHORT(((i & 1) != 0 ? 0x200 : 0x100) | ((i / 2) << 4)), .Freq = USHORT(31u << (i / 2)),
             .Q = 362, .Gain = 0 };
}

TEST(EqRegistrySettings, BandValuesDecodeAsStored)
{
    struct Case {
        const char* name;
        BandValues values;
        EqBandEntry entry;     // entry 0 of table 0 after Init
    };
    const Case cases[] = {
        { "dB Q16 gain, Q16 quality", { .flags = StoredBandFlags(0, 0x100), .gainQ16 = 0x30000, .freq = 1000, .qQ16 = 362 * 256 },
          { .Flags = 0x100, .Freq = 1000, .Q = 362, .Gain = 0x300 } },
        { "hundredths of a dB, bandwidth x 100", { .flags = StoredBandFlags(0, 0x100, 1), .gainHundredths = -250, .freq = 80, .bwHundredths = 100 },
          { .Flags = 0x101, .Freq = 80, .Q = 362, .Gain = -640 } },
        { "the dB Q16 gain and the Q value win", { .flags = StoredBandFlags(0, 0x100), .gainQ16 = 0x10000, .gainHundredths = 900, .freq = 50, .qQ16 = 512 * 256, .bwHundredths = 300 },
          { .Flags = 0x100, .Freq = 50, .Q = 512, .Gain = 0x100 } },
        { "band off: no quality read", { .flags = StoredBandFlags(0, 0x100) | 0x80, .gainQ16 = 0x30000, .freq = 1000, .qQ16 = 362 * 256 },
          { .Flags = 0x100, .Freq = 1000, .Q = 0, .Gain = 0x300 } },
        { "flags alone: 32 Hz, off, flat", { .flags = StoredBandFlags(0, 0x100) },
          { .Flags = 0x100, .Freq = 32, .Q = 0, .Gain = 0 } },
        { "no band bit reads band 0; frequency keeps its low 16 bits", { .flags = 0x104, .freq = 0x10000 + 440, .qQ16 = 256 * 256 },
          { .Flags = 0x104, .Freq = 440, .Q = 256, .Gain = 0 } },
        { "the lowest band bit numbers the entry", { .flags = StoredBandFlags(4, 0x100) | StoredBandFlags(7, 0), .freq = 500, .qQ16 = 362 * 256 },
          { .Flags = 0x140, .Freq = 500, .Q = 362, .Gain = 0 } },
        { "no flags: the start curve stays", { .gainQ16 = 0x60000, .freq = 9000, .qQ16 = 100 * 256 }, StartEntry(0) },
    };
    for (const Case& c : cases) {
        LimiterEqRig rig;
        rig.registry.DriverEq(1, std::nullopt);
        rig.registry.Band(EqRegistryFixture::DriverEqKey(), 1, 1, c.values);
        LimiterEqEffect* eq = rig.Build(false);
        ASSERT_NE(eq, nullptr);
        const EqBandEntry& e = eq->StoredTable(0).entries[0];
        EXPECT_TRUE(SameEntry(e, c.entry)) << c.name << ": flags " << std::hex << e.Flags << " freq " << std::dec
                                           << e.Freq << " q " << e.Q << " gain " << e.Gain;
        EXPECT_TRUE(SameEntry(eq->ActiveTable().entries[0], c.entry)) << c.name;
        rig.Finish();
    }
}

TEST(EqRegistrySettings, LimiterValuesDecodeAsStored)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        LimiterValues values;
        std::function<void(LimiterSet&)> expect;     // applied to the default set
    };
    const Case cases[] = {
        { "only the release in ms", { .releaseTimeInMs = 300 }, [](LimiterSet& s) { s.ReleaseTime = 300; } },
        { "float levels x 65536", { .linearGain = 3.5f, .threshold = -6.25f, .maxInputLevel = 2.0f, .maxOutputLevel = -0.5f, .clippingLevel = -1.0f, .releaseRateTh = -4.0f },
          [](LimiterSet& s) {
              s.LinearGain = 0x38000; s.Threshold = -0x64000; s.MaxInputLevel = 0x20000; s.MaxOutputLevel = -0x8000;
              s.ClippingLevel = -0x10000; s.ReleaseRateTh = -0x40000;
          } },
        { "an infinite gain saturates, not a number is 0", { .linearGain = inf, .threshold = -inf, .clippingLevel = nan },
          [](LimiterSet& s) { s.LinearGain = std::numeric_limits<LONG>::max(); s.Threshold = std::numeric_limits<LONG>::min(); s.ClippingLevel = 0; } },
        { "times keep their low 16 bits", { .attackTime = 0x10019, .releaseTime = 1000, .fastReleaseMs = 64 },
          [](LimiterSet& s) { s.AttackTime = 25; s.ReleaseTime = 1000; s.FastRelease = 64; } },
        { "the ms values replace the plain ones", { .attackTime = 50, .releaseTime = 900, .attackTimeInMs = 30, .releaseTimeInMs = 400 },
          [](LimiterSet& s) { s.AttackTime = 30; s.ReleaseTime = 400; } },
    };
    for (const Case& c : cases) {
        LimiterEqRig rig;
        rig.model.configDefault = 0x2;
        rig.registry.Limiter(EqRegistryFixture::LocationKey(2, 2), c.values);
        LimiterEqEffect* eq = rig.Build(false);
        ASSERT_NE(eq, nullptr);
        LimiterSet expected = kDefaultLimiterSet;
        c.expect(expected);
        EXPECT_EQ(std::memcmp(&eq->StoredLimiterSet(2), &expected, sizeof(expected)), 0) << c.name;
        EXPECT_EQ(std::memcmp(&eq->ActiveLimiter(), &expected, sizeof(expected)), 0) << c.name << ": index 2 plays set 2";
        EXPECT_EQ(std::memcmp(&eq->StoredLimiterSet(1), &kDefaultLimiterSet, sizeof(expected)), 0) << c.name;
        rig.Finish();
    }
}

TEST(EqRegistrySettings, EchoControlAndLevelKeys)
{
    LimiterEqRig rig;
    rig.registry.Limiter(EqRegistryFixture::AecDrcKey(), { .clippingLevel = -10.0f, .releaseTimeInMs = 700 }, true);
    rig.registry.Level(0x10064, 0xFFFF8000, -0x20000);
    LimiterEqEffect* eq = rig.Build(false);
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(eq->AecDrcSet().ClippingLevel, -10 * 65536);
    EXPECT_EQ(eq->AecDrcSet().ReleaseTime, 700);
    EXPECT_EQ(eq->AecLimiterSet().ReleaseTime, 700);
    EXPECT_EQ(eq->DcSettings().LimiterThreshold, 0x64);
    EXPECT_EQ(eq->DcSettings().RequiredDC, SHORT(-0x8000));
    EXPECT_EQ(eq->NightModeGainBoost().value, -0x20000);
    rig.Finish();
}

TEST(EqRegistrySettings, LimiterSetIndexOutsideTheSetsPlaysTheDefault)
{
    for (const ULONG index : { 14u, 200u }) {
        LimiterEqRig rig;
        rig.model.configDefault = index;
        for (ULONG i = 0; i < 14; ++i) {
            rig.registry.Limiter(EqRegistryFixture::LocationKey(index, i), { .linearGain = 6.0f, .attackTime = 40 });
        }
        LimiterEqEffect* eq = rig.Build(false);
        ASSERT_NE(eq, nullptr);
        EXPECT_EQ(eq->EqIndex(), index);
        EXPECT_EQ(eq->StoredLimiterSet(13).LinearGain, 6 * 65536);
        EXPECT_EQ(std::memcmp(&eq->ActiveLimiter(), &kDefaultLimiterSet, sizeof(LimiterSet)), 0) << index;
        // The same number through the one-key sound mode's jack request, with reload.
        ASSERT_EQ(eq->Request(kSetJackConfig, 5, 1, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(eq->ActiveLimiter().LinearGain, 0);
        EXPECT_EQ(eq->Request(kSetJackConfig, index, 1, nullptr), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(std::memcmp(&eq->ActiveLimiter(), &kDefaultLimiterSet, sizeof(LimiterSet)), 0) << index;
        rig.Finish();
    }
}

TEST(EqRegistrySettings, LocationTreesFillTheirTables)
{
    LimiterEqRig rig;
    rig.model.configDefault = 3;
    rig.registry.Location(3, 1, std::nullopt, 20000);     // a clipping volume and no band count: no bands
    rig.registry.Band(EqRegistryFixture::LocationKey(3, 1), 1, 1, { .flags = StoredBandFlags(0, 0x100), .gainQ16 = 0x60000, .freq = 60, .qQ16 = 362 * 256 });
    rig.registry.Location(3, 2, 50, std::nullopt);        // 50 bands: the table's ten are read
    for (ULONG k = 1; k <= 12; ++k) {
        for (ULONG c = 1; c <= 2; ++c) {
            rig.registry.Band(EqRegistryFixture::LocationKey(3, 2), k, c,
                              { .flags = StoredBandFlags(k <= 10 ? k - 1 : 9, 0x80u << c), .gainQ16 = LONG(k) << 16, .freq = 100 * k, .qQ16 = 300 * 256 });
        }
    }
    LimiterEqEffect* eq = rig.Build(false);
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(eq->StoredClipping(1), 20000u);
    EXPECT_TRUE(SameEntry(eq->StoredTable(1).entries[0], StartEntry(0)));
    for (ULONG i = 0; i < 20; ++i) {
        const EqBandEntry& e = eq->StoredTable(2).entries[i];
        EXPECT_EQ(e.Gain, SHORT((i / 2 + 1) * 256)) << i;
        EXPECT_EQ(e.Flags, USHORT((0x100 << (i & 1)) | ((i / 2) << 4))) << i;
        EXPECT_TRUE(SameEntry(eq->StoredTable(3).entries[i], StartEntry(i))) << "table 3 untouched, entry " << i;
    }
    EXPECT_EQ(eq->StoredClipping(2), 32767u);
    rig.Finish();
}

TEST(EqRegistrySettings, DriverKeyBandsTakePrecedenceOverTheLocationTrees)
{
    LimiterEqRig rig;
    rig.model.configDefault = 1;
    rig.registry.DriverEq(2, 30000);
    rig.registry.Band(EqRegistryFixture::DriverEqKey(), 2, 2, { .flags = StoredBandFlags(1, 0x200, 2), .gainQ16 = -0x30000, .freq = 8000, .bwHundredths = 200 });
    rig.registry.Location(1, 1, 1, 10000);
    LimiterEqEffect* eq = rig.Build(false);
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(eq->StoredClipping(0), 30000u);
    EXPECT_EQ(eq->ClippingVolume(), 30000u);
    EXPECT_EQ(eq->StoredTable(0).entries[3].Flags, 0x212);
    EXPECT_EQ(eq->StoredTable(0).entries[3].Q, BandwidthToQ(2.0f));
    EXPECT_EQ(eq->StoredClipping(1), 32767u) << "the location trees are not read";
    rig.Finish();
}

TEST(EqRegistrySettings, SecondLocationPlaceOnlyWhenEveryLocationHasBandsAndNoClipping)
{
    for (const bool oneClipping : { false, true }) {
        LimiterEqRig rig;
        rig.model.configDefault = 4;
        for (ULONG d = 1; d <= 13; ++d) {
            rig.registry.Location(4, d, d == 13 ? 1 : 0, oneClipping && d == 5 ? std::optional<ULONG>(1000) : std::nullopt);
        }
        const std::u16string second = EqRegistryFixture::SecondLocationKey(4, 7);
        rig.registry.Dword(second, u"ClippingCtrlVol", 12345);
        rig.registry.Band(second, 1, 2, { .flags = StoredBandFlags(0, 0x200), .gainQ16 = 0x20000, .freq = 70, .qQ16 = 256 * 256 });
        rig.registry.Band(second, 2, 1, { .flags = StoredBandFlags(1, 0x100), .gainQ16 = 0x20000, .freq = 70, .qQ16 = 256 * 256 });
        LimiterEqEffect* eq = rig.Build(false);
        ASSERT_NE(eq, nullptr);
        EXPECT_EQ(eq->StoredClipping(7), oneClipping ? 32767u : 12345u) << oneClipping;
        EXPECT_EQ(eq->StoredTable(7).entries[1].Freq, oneClipping ? 31 : 70) << oneClipping;
        EXPECT_EQ(eq->StoredTable(7).entries[2].Freq, 62) << "the last location counted one band";
        rig.Finish();
    }
}

struct ProfileRig : LimiterEqRig {
    LimiterEqEffect* eq = nullptr;

    // Preset p with a clipping volume (or none) and band 1 of the first channel at +gain dB Q16.
    void Preset(ULONG p, std::optional<ULONG> clipping, LONG gain, std::optional<ULONG> secondFlags = std::nullopt)
    {
        registry.Preset(p, clipping);
        registry.Band(EqRegistryFixture::PresetKey(p), 1, 1, { .flags = StoredBandFlags(0, 0x100), .gainQ16 = gain, .freq = 100 * p, .qQ16 = 362 * 256 });
        if (secondFlags) {
            registry.Band(EqRegistryFixture::PresetKey(p), 1, 2, { .flags = *secondFlags });
        }
    }
    void Start()
    {
        eq = Build(true);
        ASSERT_NE(eq, nullptr);
    }
};

TEST(EqRegistrySettings, PresetChoiceEdgeCases)
{
    ProfileRig rig;
    rig.Preset(2, 16384, 0x30000);
    rig.Preset(3, std::nullopt, 0x30000);          // bands but no clipping volume
    rig.Preset(4, 32767, -0x20000, StoredBandFlags(0, 0x200, 2));
    rig.Start();
    LimiterEqEffect* eq = rig.eq;

    // Speaker nibble 2, headphone nibble 4: no headphone plays the high nibble.
    ASSERT_EQ(eq->Request(kEqProfile, 0x24, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(eq->ProfileIndex(), 2u);
    EXPECT_EQ(eq->Location(), 2u);
    EXPECT_EQ(eq->ClippingVolume(), 16384u);
    EXPECT_NEAR(eq->Gain(), 16384.0 / 32767.0, 1e-6);
    // A preset band without a second flags value gives both channels the first channel's band.
    EXPECT_TRUE(SameEntry(eq->ActiveTable().entries[0], { .Flags = 0x100, .Freq = 200, .Q = 362, .Gain = 0x300 }));
    EXPECT_TRUE(SameEntry(eq->ActiveTable().entries[1], eq->ActiveTable().entries[0]));

    // The preset in use again: refused, but the user tables are read again.
    rig.registry.Dword(EqRegistryFixture::PresetKey(4), u"ClippingCtrlVol", 20000);
    EXPECT_EQ(eq->Request(kEqProfile, 0x24, 0, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(eq->StoredClipping(15), 20000u) << "user table 15 follows the low nibble's preset";
    EXPECT_EQ(eq->StoredClipping(14), 16384u);

    // A preset without a clipping volume does not exist, whatever bands it has.
    EXPECT_EQ(eq->Request(kEqProfile, 0x34, 0, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(eq->ProfileIndex(), 2u);

    // The headphone nibble: a second flags value replaces only the second channel's flags.
    ASSERT_EQ(eq->Request(kEqProfile, 0x24, 1, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(eq->ProfileIndex(), 4u);
    EXPECT_EQ(eq->ClippingVolume(), 20000u);
    EXPECT_TRUE(SameEntry(eq->ActiveTable().entries[0], { .Flags = 0x100, .Freq = 400, .Q = 362, .Gain = -0x200 }));
    EXPECT_TRUE(SameEntry(eq->ActiveTable().entries[1], { .Flags = 0x202, .Freq = 400, .Q = 362, .Gain = -0x200 }));

    // Preset 0 while a preset plays: every clipping volume back to unity and table 0 plays.
    ASSERT_EQ(eq->Request(kEqProfile, 0x20, 1, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(eq->ProfileIndex(), 0u);
    EXPECT_EQ(eq->Gain(), 1.0f);
    for (ULONG t = 0; t < 14; ++t) {
        EXPECT_EQ(eq->StoredClipping(t), 32767u) << t;
    }
    for (ULONG i = 0; i < 20; ++i) {
        EXPECT_TRUE(SameEntry(eq->ActiveTable().entries[i], StartEntry(i))) << i;
    }
    rig.Finish();
}

TEST(EqRegistrySettings, UserBandIsSavedAsDwordsAndLoadsIntoAFreshInstance)
{
    std::vector<EqBandEntry> played;
    {
        ProfileRig rig;
        rig.Start();
        // Band 3 of the speaker's user table, both channels: 1 octave, -2.5 dB; band 9 switched off.
        EqBandRequest set { .Request = 4, .Argument = 0, .Band = { .Flags = (1u << 19) | 0x300, .Freq = 250, .Bandwidth = 1.0f, .Gain = -2.5f } };
        ASSERT_EQ(rig.eq->Request(ULONG(LimiterEqRequest::BandsInfo), 0, 0, &set), 0);
        EXPECT_EQ(rig.eq->Location(), 14u);
        EXPECT_TRUE(SameEntry(rig.eq->ActiveTable().entries[6], rig.eq->StoredTable(14).entries[6]))
            << "no headphone: the speaker's user table plays at once";
        EqBandRequest off { .Request = 4, .Argument = 0, .Band = { .Flags = (1u << 25) | 0x300 | 0x80, .Freq = 15000 } };
        ASSERT_EQ(rig.eq->Request(ULONG(LimiterEqRequest::BandsInfo), 0, 0, &off), 0);
        EqBandRequest save { .Request = 6, .Argument = 0 };
        ASSERT_EQ(rig.eq->Request(ULONG(LimiterEqRequest::BandsInfo), 0, 0, &save), 0);

        const std::u16string band4 = EqRegistryFixture::UserKey(14) + u"\\Band4";
        struct Stored { std::u16string_view name; ULONG value; };
        const Stored stored[] = {
            { u"Qfactor1", 362 * 256 }, { u"BWx1001", 100 }, { u"Flags1", (1u << 19) | 0x100 },
            { u"Freq1", 250 }, { u"Gain_dB1", ULONG(-163840) }, { u"Gainx1001", ULONG(-250) },
        };
        for (const Stored& s : stored) {
            EXPECT_EQ(rig.registry.ReadDword(band4, s.name), s.value) << std::string(s.name.begin(), s.name.end());
            EXPECT_EQ(rig.registry.ReadType(band4, s.name), REG_DWORD);
        }
        EXPECT_EQ(rig.registry.ReadDword(EqRegistryFixture::UserKey(14), u"NumBands"), 10u);
        EXPECT_EQ(rig.registry.ReadDword(EqRegistryFixture::UserKey(14) + u"\\Band10", u"Flags1"), (1u << 25) | 0x180);
        for (const EqBandEntry& e : rig.eq->StoredTable(14).entries) {
            played.push_back(e);
        }
        rig.Finish();
        // A fresh machine with the same registry.
        ProfileRig again;
        rig.Store().ForEachKey([&](const std::u16string& path, bool, const std::vector<sim::RegistryValue>& values) {
            again.Store().PutKey(path);
            for (const sim::RegistryValue& v : values) {
                again.Store().PutValue(path, v.name, v.type, v.data);
            }
        });
        again.Start();
        // The speaker nibble names user table 14.
        ASSERT_EQ(again.eq->Request(kEqProfile, 0xE0, 0, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(again.eq->ProfileIndex(), 14u);
        for (ULONG i = 0; i < 20; ++i) {
            EXPECT_TRUE(SameEntry(again.eq->StoredTable(14).entries[i], played[i])) << i;
            EXPECT_TRUE(SameEntry(again.eq->ActiveTable().entries[i], played[i])) << i;
        }
        again.Finish();
    }
}

TEST(EqRegistrySettings, UserTableMissingOneValueLoadsTheFlatCurve)
{
    ProfileRig rig;
    rig.registry.Preset(5, 32767);
    for (ULONG k = 1; k <= 10; ++k) {
        BandValues v { .flags = StoredBandFlags(k - 1, 0x100), .gainQ16 = 0x30000, .freq = 100 * k, .qQ16 = 362 * 256 };
        if (k == 6) {
            v.freq.reset();
        }
        rig.registry.Band(EqRegistryFixture::PresetKey(5), k, 1, v);
    }
    rig.Start();
    ASSERT_EQ(rig.eq->Request(kEqProfile, 0x05, 1, nullptr), STATUS_SUCCESS);
    const EqBandTable& user = rig.eq->StoredTable(15);
    constexpr USHORT kFlatFreqs[] = { 31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };
    for (ULONG j = 0; j < 10; ++j) {
        for (ULONG c = 0; c < 2; ++c) {
            const EqBandEntry& e = user.entries[2 * j + c];
            const USHORT kind = j == 0 ? 1 : j == 9 ? 2 : 0;
            EXPECT_TRUE(SameEntry(e, { .Flags = USHORT((0x100 << c) | (j << 4) | kind), .Freq = kFlatFreqs[j], .Q = 362, .Gain = 0 }))
                << j << " " << c;
        }
    }
    rig.Finish();
}

TEST(EqRegistrySettings, FailedUserSaveAnswersDoneAndLeavesTheStoredCurve)
{
    ProfileRig rig;
    rig.Start();
    EqBandRequest first { .Request = 4, .Argument = 1, .Band = { .Flags = (1u << 18) | 0x100, .Freq = 500, .Bandwidth = 1.0f, .Gain = 3.0f } };
    ASSERT_EQ(rig.eq->Request(ULONG(LimiterEqRequest::BandsInfo), 0, 0, &first), 0);
    const std::u16string band3 = EqRegistryFixture::UserKey(15) + u"\\Band3";
    ASSERT_EQ(rig.registry.ReadDword(band3, u"Freq1"), 500u);
    rig.Store().InjectFault({ .operation = sim::RegistryOperation::Write, .keyPath = band3, .status = STATUS_ACCESS_DENIED });
    EqBandRequest second = first;
    second.Band.Freq = 900;
    EXPECT_EQ(rig.eq->Request(ULONG(LimiterEqRequest::BandsInfo), 0, 0, &second), 0);
    EXPECT_EQ(rig.registry.ReadDword(band3, u"Freq1"), 500u);
    EXPECT_EQ(rig.registry.ReadDword(band3, u"Gain_dB1"), ULONG(3 * 65536));
    EXPECT_EQ(rig.eq->StoredTable(15).entries[4].Freq, 900) << "the table in memory holds the edit";
    rig.Store().ClearFaults();
    rig.Finish();
}

}  // namespace
