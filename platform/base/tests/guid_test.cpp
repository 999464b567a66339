#include "base/guid.h"

#include <gtest/gtest.h>

namespace {

QHDA_DEFINE_GUID(kSampleGuid, 0x6994AD04, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
constexpr GUID kSampleFromText = sim::GuidFromString("{6994ad04-93ef-11d0-a3cc-00a0c9223196}");
static_assert(kSampleGuid == kSampleFromText);
static_assert(!IsEqualGUID(kSampleGuid, GUID_NULL));

TEST(Guid, FormatsInRegistryFormAndParsesBack)
{
    const std::u16string text = sim::FormatGuid(kSampleGuid);
    EXPECT_EQ(text, u"{6994AD04-93EF-11D0-A3CC-00A0C9223196}");
    EXPECT_EQ(sim::ParseGuid(text), kSampleGuid);
    EXPECT_EQ(sim::ParseGuid(std::u16string_view(text).substr(1, 36)), kSampleGuid);   // braces optional
}

TEST(Guid, MemoryLayoutIsLittleEndianFields)
{
    const auto* bytes = reinterpret_cast<const UCHAR*>(&kSampleGuid);
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x69);
    EXPECT_EQ(bytes[4], 0xEF);
    EXPECT_EQ(bytes[8], 0xA3);
}

TEST(Guid, RejectsMalformedText)
{
    const std::string_view bad[] = {
        "", "{6994AD04-93EF-11D0-A3CC-00A0C9223196", "6994AD04-93EF-11D0-A3CC-00A0C922319",
        "{6994AD04_93EF-11D0-A3CC-00A0C9223196}", "{6994AD0G-93EF-11D0-A3CC-00A0C9223196}",
        "{6994AD04-93EF-11D0-A3CC-00A0C9223196}x",
    };
    for (std::string_view text : bad) {
        EXPECT_FALSE(sim::ParseGuid(text).has_value()) << text;
    }
}

} // namespace
