// The equalizer band page's bands: user bands placed on standard bands, their registry form with its
// counts and hundredths, and the set-band requests with their gain limits.
#include <gtest/gtest.h>

#include <string>

#include "pages/eq_band_model.h"
#include "sim/context.h"
#include "sim/thread.h"
#include "user/core/process_table.h"

namespace {

using orv::EqBandModel;

// Checks how EqBandModel puts five user bands on top of ten standard ones, and how both travel
// between floats, the registry's hundredths and the requests. The fixture helpers seed and read
// back keys under the equalizer key, while each test drives its own model. Data flows from stored
// values through a read or Reload into the model, then PlaceUserBands copies the user bands behind
// the standard ones, and from there they are written back or turned into requests. Placement
// therefore has to come before the user range is requested.
class EqBands : public ::testing::Test {
protected:
    // Opens the key if it already exists, so tests also use it to get a handle on seeded keys. The
    // caller closes the handle. A failure is recorded with EXPECT because ASSERT cannot be used in
    // a function that returns a value, so the test continues.
    HKEY Create(const std::u16string& path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    void Put(const std::u16string& path, const std::u16string& name, DWORD value)
    {
        HKEY key = Create(path);
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        RegCloseKey(key);
    }
    // A missing key, a missing value and a value that is not a REG_DWORD all come back as nullopt,
    // so a test can tell "absent" from a stored 0.
    std::optional<DWORD> Get(const std::u16string& path, const std::u16string& name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        DWORD value = 0;
        DWORD size = sizeof(value);
        DWORD type = 0;
        const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_DWORD) {
            return std::nullopt;
        }
        return value;
    }
    // Band<n> of the EQ key (or of a subkey of it) with the same values for both channels.
    void PutBand(const std::u16string& under, int n, DWORD flags, DWORD freq, LONG bwx100, LONG gainx100)
    {
        const std::u16string path = under + u"\\Band" + Text(n);
        for (const char16_t* c : { u"1", u"2" }) {
            Put(path, std::u16string(u"Flags") + c, flags);
            Put(path, std::u16string(u"Freq") + c, freq);
            // Signed hundredths are stored as their two's complement bits, so a gain of -45
            // becomes 0xFFFFFFD3; readers must cast back to LONG.
            Put(path, std::u16string(u"BWx100") + c, DWORD(bwx100));
            Put(path, std::u16string(u"Gainx100") + c, DWORD(gainx100));
        }
    }
    static std::u16string Text(int n)
    {
        std::u16string text;
        for (char c : std::to_string(n)) {
            text.push_back(char16_t(c));
        }
        return text;
    }

    const std::u16string eq = EqBandModel::kEqKey;
    // Declaration order matters from here on: the thread attachment and the process need the
    // context, and the scope needs the process. Destruction runs in reverse.
    sim::Context ctx;
    sim::AttachThread attach { ctx };
    sim::Process& process = ctx.Service<sim::ProcessTable>().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope scope { process };
};

TEST_F(EqBands, UserBandsTakeZeroGainBandsFirstThenTheNearerNeighbour)
{
    struct Case {
        const char* name;
        std::array<float, 10> gains;
        std::array<uint32_t, 5> userFreqs;
        std::array<int, 5> carriers;
    };
    // A user band may share its carrier with another: in "two flat", bands 0 and 1 take the
    // zero-gain bands 2 and 7, then 6000 Hz lands on 7 again.
    constexpr std::array<uint32_t, 5> kFreqs = EqBandModel::kUserFreqs;
    const Case cases[] = {
        { "all flat", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, kFreqs, { 0, 1, 2, 3, 4 } },
        // two zero-gain bands; 1000 Hz sits on a standard band, 6000 Hz between 4000 and 8000 takes the lower
        { "two flat", { 1, 1, 0, 1, 1, 1, 1, 0, 1, 1 }, kFreqs, { 2, 7, 5, 7, 9 } },
        // 200 Hz is nearer 250 than 125, 600 Hz nearer 500 than 1000
        { "none flat", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, kFreqs, { 3, 4, 5, 7, 9 } },
        { "outside the range", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, { 20, 40, 300, 17000, 30000 }, { 0, 0, 3, 9, 9 } },
    };
    for (const Case& c : cases) {
        EqBandModel model;
        for (int j = 0; j < 10; ++j) {
            // Scaling by position gives each non-flat band its own gain, so the base gain checked
            // below identifies the carrier; zero stays zero.
            model.channels[0][size_t(j)].Gain = c.gains[size_t(j)] * float(j + 1);
        }
        for (int i = 0; i < 5; ++i) {
            model.user[size_t(i)].freq = c.userFreqs[size_t(i)];
            model.user[size_t(i)].gain = 0.5f;
        }
        model.PlaceUserBands();
        // With carrier 5 at gain 6, the first call gives 6.5. The second must still give 6.5, not
        // 12.5, so the earlier base gain may not be added twice.
        model.PlaceUserBands();   // placing again keeps the stored gain
        for (int i = 0; i < 5; ++i) {
            const int carrier = c.carriers[size_t(i)];
            const auto& band = model.user[size_t(i)];
            EXPECT_EQ(model.carrier[size_t(i)], carrier) << c.name << " band " << i;
            // The upper half of the flags holds one bit for the carrier: carrier 7 gives 0x80
            // after the shift.
            EXPECT_EQ(band.flags >> 16, 1u << carrier) << c.name << " band " << i;
            EXPECT_FLOAT_EQ(band.baseGain, model.channels[0][size_t(carrier)].Gain) << c.name << " band " << i;
            EXPECT_FLOAT_EQ(band.gain, 0.5f + band.baseGain) << c.name << " band " << i;
            for (int ch = 0; ch < 2; ++ch) {
                // User band i sits in slot 10 + i of both channels, behind the ten standard bands.
                // The copies differ in the channel bits, 0x100 for the first and 0x200 for the
                // second.
                const auto& placed = model.channels[size_t(ch)][size_t(10 + i)];
                EXPECT_EQ(placed.Flags & 0xFF00u, 0x100u << ch) << c.name;
                EXPECT_EQ(placed.Freq, band.freq) << c.name;
                EXPECT_FLOAT_EQ(placed.Gain, band.gain) << c.name;
            }
        }
    }
}

TEST_F(EqBands, WithoutALocationKeyTheUserBandsAreWrittenPerChannelWithTruncatedGains)
{
    Put(eq, u"NumEUBands", 5);
    const LONG gains[] = { 123, -45, 0, 999, -3600 };
    for (int i = 0; i < 5; ++i) {
        // Both channels are stored with the full 0xFF00 channel mask, so the separate 0x100 and
        // 0x200 read back below show that Reload rewrote the values.
        PutBand(eq, i + 1, (0x10000u << i) | 0xFF00, EqBandModel::kUserFreqs[size_t(i)], 150, gains[i]);
    }
    EqBandModel model;
    EXPECT_TRUE(model.Reload(u"3\\1"));
    for (int i = 0; i < 5; ++i) {
        const std::u16string band = eq + u"\\Band" + Text(i + 1);
        EXPECT_EQ(Get(band, u"Flags1").value_or(0) & 0xFF00u, 0x100u) << i;
        EXPECT_EQ(Get(band, u"Flags2").value_or(0) & 0xFF00u, 0x200u) << i;
        EXPECT_EQ(Get(band, u"BWx1002"), 150u) << i;
        // The fallback of 1 is not among the expected gains, so a missing value cannot pass for
        // the stored 0 of band 3.
        EXPECT_EQ(LONG(Get(band, u"Gainx1001").value_or(1)), gains[i]) << i;
        EXPECT_EQ(LONG(Get(band, u"Gainx1002").value_or(1)), gains[i]) << i;
    }
    EXPECT_EQ(Get(eq, u"Channel"), 9u);

    // A stored gain with a fraction of a hundredth is truncated toward zero, not rounded.
    EqBandModel fractions;
    fractions.PlaceUserBands();
    // Set after placement, so the write has to pick up the user record's current gain.
    fractions.user[0].gain = 1.2379f;
    fractions.user[1].gain = -0.4599f;
    HKEY key = Create(eq);
    fractions.WriteUserBands(key);
    RegCloseKey(key);
    // 1.2379 is 123.79 hundredths and -0.4599 is -45.99. Rounding to nearest would give 124 and
    // -46, and rounding down would also give -46.
    EXPECT_EQ(LONG(Get(eq + u"\\Band1", u"Gainx1001").value_or(0)), 123);
    EXPECT_EQ(LONG(Get(eq + u"\\Band2", u"Gainx1001").value_or(0)), -45);
}

TEST_F(EqBands, AUserBandCountOtherThanFiveGivesTheDefaultsAndReadsNoFurther)
{
    // Bands 1-40 are present, so a loop bounded by the count alone would run past the five records.
    for (int n = 1; n <= 40; ++n) {
        PutBand(eq, n, 0x10000u | 0xFF00, 777, 250, 300);
    }
    // The neighbours of five, the number of bands present, and the largest signed and unsigned
    // values; the last is -1 if taken as signed.
    const DWORD counts[] = { 0, 4, 6, 40, 0x7FFFFFFF, 0xFFFFFFFF };
    for (DWORD count : counts) {
        Put(eq, u"NumEUBands", count);
        EqBandModel model;
        HKEY key = Create(eq);
        EXPECT_FALSE(model.ReadUserBands(key)) << count;
        RegCloseKey(key);
        for (int i = 0; i < 5; ++i) {
            // The stored 777 differs from the defaults, so a record that was read would show here.
            EXPECT_EQ(model.user[size_t(i)].freq, EqBandModel::kUserFreqs[size_t(i)]) << count;
            EXPECT_EQ(model.user[size_t(i)].flags, (0x10000u << i) | 0xFF00) << count;
            EXPECT_FLOAT_EQ(model.user[size_t(i)].gain, 0.0f) << count;
        }
    }
    // With five the records are read; one band missing a value restores all defaults.
    Put(eq, u"NumEUBands", 5);
    EqBandModel model;
    HKEY key = Create(eq);
    EXPECT_TRUE(model.ReadUserBands(key));
    // The hundredths are divided on reading: 250 becomes a bandwidth of 2.5 and 300 a gain of 3.0.
    EXPECT_EQ(model.user[4].freq, 777u);
    EXPECT_FLOAT_EQ(model.user[4].bandwidth, 2.5f);
    EXPECT_FLOAT_EQ(model.user[4].gain, 3.0f);
    // Without the count the read fails as well, and the defaults replace the 777 Hz records loaded
    // just before.
    RegDeleteValueW(key, u"NumEUBands");
    EXPECT_FALSE(model.ReadUserBands(key));
    EXPECT_EQ(model.user[4].freq, 15000u);
    RegCloseKey(key);
}

TEST_F(EqBands, ALocationKeyGivesTheStandardBandsWhenComplete)
{
    const std::u16string location = eq + u"\\2\\1";
    Put(location, u"NumBands", 10);
    for (int n = 1; n <= 10; ++n) {
        // Band 10 gets 1000 Hz and -2000 hundredths, which is the -20.0 expected from the last
        // slot of the second channel.
        PutBand(location, n, (0x10000u << (n - 1)) | 0x100, 100u * DWORD(n), 100, -200 * n);
    }
    EqBandModel model;
    // False here, where the location supplies the bands, and true in the test without a location
    // key, where the user bands are written.
    EXPECT_FALSE(model.Reload(u"2\\1"));
    EXPECT_EQ(model.channels[1][9].Freq, 1000u);
    EXPECT_FLOAT_EQ(model.channels[1][9].Gain, -20.0f);
    EXPECT_FALSE(Get(eq + u"\\Band1", u"Flags1").has_value());   // nothing placed or written

    // Another count, or a band lacking a value, leaves the defaults.
    for (DWORD count : { DWORD(9), DWORD(11), DWORD(0xFFFFFFFF) }) {
        Put(location, u"NumBands", count);
        EqBandModel other;
        EXPECT_FALSE(other.Reload(u"2\\1"));
        EXPECT_EQ(other.channels[0][9].Freq, 16000u) << count;
    }
    Put(location, u"NumBands", 10);
    HKEY key = Create(location + u"\\Band10");
    // Only the last band's second channel is incomplete, yet the first band must show its default
    // 31 Hz instead of the stored 100: the set is taken whole or not at all.
    RegDeleteValueW(key, u"Freq2");
    RegCloseKey(key);
    EqBandModel partial;
    EXPECT_FALSE(partial.Reload(u"2\\1"));
    EXPECT_EQ(partial.channels[0][0].Freq, 31u);
}

TEST_F(EqBands, RequestsJoinBothChannelsFlagsAndLimitTheGain)
{
    EqBandModel model;
    const float gains[] = { -50.0f, -36.0f, 0.25f, 10.0f, 25.0f };
    // Gains are held within -36 to 10: -50 and 25 move to the nearest limit, while values on a
    // limit or inside pass unchanged.
    const float sent[] = { -36.0f, -36.0f, 0.25f, 10.0f, 10.0f };
    for (int j = 0; j < 5; ++j) {
        model.channels[0][size_t(j)].Gain = gains[j];
        model.channels[0][size_t(j)].Flags = (0x10000u << j) | 0x100;
        model.channels[1][size_t(j)].Flags = (0x10000u << j) | 0x200;
        model.channels[1][size_t(j)].Gain = 99.0f;   // the second channel's gain is not sent
    }
    const auto standard = model.Requests(EqBandModel::Range::Standard);
    ASSERT_EQ(standard.size(), 10u);
    for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(standard[size_t(j)].Request, 1u);
        // The channel bits 0x100 and 0x200 combine to 0x300, so one request serves both channels.
        EXPECT_EQ(standard[size_t(j)].Band.Flags, (0x10000u << j) | 0x300) << j;
        EXPECT_EQ(standard[size_t(j)].Band.Freq, EqBandModel::kStandardFreqs[size_t(j)]) << j;
        EXPECT_FLOAT_EQ(standard[size_t(j)].Band.Gain, sent[j]) << j;
    }
    model.PlaceUserBands();
    const auto user = model.Requests(EqBandModel::Range::User);
    ASSERT_EQ(user.size(), 5u);
    // The request carries the user band's own 200 Hz, not the frequency of the standard band it
    // was placed on.
    EXPECT_EQ(user[0].Band.Freq, 200u);
    EXPECT_EQ(user[0].Band.Flags & 0xFF00u, 0x300u);
}

}  // namespace
