// The .res reader and the version walker on damaged input: every failure is an error, never a read outside
// the buffer (the cases run under the address sanitizer with exactly sized buffers).
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <vector>

#include "user/resources/res_file.h"
#include "user/resources/version_info.h"

std::span<const unsigned char> TestModuleRes();

namespace {

std::vector<BYTE> Entry(DWORD dataSize, DWORD headerSize, std::vector<WORD> typeAndName, size_t dataBytes)
{
    std::vector<BYTE> b(8);
    std::memcpy(b.data(), &dataSize, 4);
    std::memcpy(b.data() + 4, &headerSize, 4);
    for (WORD w : typeAndName) {
        b.push_back(BYTE(w));
        b.push_back(BYTE(w >> 8));
    }
    while (b.size() % 4) {
        b.push_back(0);
    }
    b.resize(b.size() + 16, 0);
    b.resize(b.size() + dataBytes, 0xAB);
    return b;
}

TEST(ResFile, ReadsTheCompiledModuleAndSkipsTheLeadingEmptyEntry)
{
    std::vector<sim::ResEntry> entries;
    const auto image = TestModuleRes();
    ASSERT_EQ(sim::ResFile::Parse(image, entries), STATUS_SUCCESS);
    ASSERT_FALSE(entries.empty());
    for (const sim::ResEntry& e : entries) {
        EXPECT_FALSE(e.type.IsOrdinal() && e.type.ordinal == 0);
    }
    const std::vector<BYTE> good = Entry(4, 32, { 0xFFFF, 10, 0xFFFF, 7 }, 4);
    ASSERT_EQ(sim::ResFile::Parse(good, entries), STATUS_SUCCESS);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, (std::vector<BYTE> { 0xAB, 0xAB, 0xAB, 0xAB }));
}

TEST(ResFile, RefusesDamagedFiles)
{
    struct Case { const char* name; std::vector<BYTE> bytes; };
    std::vector<Case> cases = {
        { "data past the end", Entry(8, 32, { 0xFFFF, 10, 0xFFFF, 7 }, 4) },
        { "header past the end", Entry(0, 64, { 0xFFFF, 10, 0xFFFF, 7 }, 0) },
        { "header too small for its fields", Entry(0, 12, { 0xFFFF, 10, 0xFFFF, 7 }, 0) },
        { "name without a terminator", Entry(0, 24, { u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H' }, 0) },
        { "huge data size", Entry(0xFFFFFFF0u, 32, { 0xFFFF, 10, 0xFFFF, 7 }, 4) },
        { "a lone byte count", { 4, 0, 0, 0 } },
    };
    // Every cut of the compiled module inside an entry.
    const auto image = TestModuleRes();
    for (size_t n : { size_t(7), size_t(33), size_t(61), image.size() / 2 + 3, image.size() - 1 }) {
        cases.push_back({ "truncated module", std::vector<BYTE>(image.begin(), image.begin() + long(n)) });
    }
    for (const Case& c : cases) {
        std::vector<sim::ResEntry> entries(1);
        EXPECT_NE(sim::ResFile::Parse(c.bytes, entries), STATUS_SUCCESS) << c.name << " (" << c.bytes.size() << " bytes)";
        EXPECT_EQ(entries.size(), 1u) << "a failed parse leaves the output alone";
    }
}

TEST(VersionInfo, WalksOnlyInsideItsNodes)
{
    // VS_VERSION_INFO with no value and one child whose length claims more than its parent holds.
    std::vector<WORD> words = { 0, 0, 0 };
    for (char16_t c : std::u16string_view(u"VS_VERSION_INFO")) {
        words.push_back(c);
    }
    words.push_back(0);
    while (words.size() % 2) {
        words.push_back(0);
    }
    const size_t child = words.size();
    words.insert(words.end(), { 400, 0, 1, u'X', 0 });
    words[0] = WORD(words.size() * 2);
    sim::VersionValue value;
    EXPECT_FALSE(sim::QueryVersionValue({ reinterpret_cast<const BYTE*>(words.data()), words.size() * 2 }, u"\\X", value));
    words[child] = 10;
    EXPECT_TRUE(sim::QueryVersionValue({ reinterpret_cast<const BYTE*>(words.data()), words.size() * 2 }, u"\\X", value));
    EXPECT_FALSE(sim::QueryVersionValue({ reinterpret_cast<const BYTE*>(words.data()), 5 }, u"\\", value));
}

}  // namespace

#include <random>

#include "user/resources/dialog_template.h"
#include "user/resources/menu_template.h"

namespace {

TEST(ResFile, RandomDamageIsRefusedOrReadWithinBounds)
{
    const uint32_t seed = ::testing::UnitTest::GetInstance()->random_seed();
    std::mt19937 random(seed);
    const auto image = TestModuleRes();
    for (int round = 0; round < 2000; ++round) {
        std::vector<BYTE> b(image.begin(), image.end());
        for (int e = 0; e < 1 + int(random() % 3); ++e) {
            b[random() % b.size()] = BYTE(random());
        }
        std::vector<sim::ResEntry> entries;
        if (sim::ResFile::Parse(b, entries) != STATUS_SUCCESS) {
            continue;
        }
        for (const sim::ResEntry& e : entries) {
            (void)sim::DialogTemplate::Parse(e.data);
            (void)sim::MenuTemplate::Parse(e.data);
            sim::VersionValue value;
            (void)sim::QueryVersionValue(e.data, u"\\StringFileInfo\\040904b0\\FileVersion", value);
        }
    }
    SUCCEED() << "seed " << seed;
}

}  // namespace
