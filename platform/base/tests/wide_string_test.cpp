#include "base/wide_string.h"

#include <gtest/gtest.h>

namespace {

struct NoCaseCase {
    std::u16string_view a;
    std::u16string_view b;
    int sign;
};
constexpr NoCaseCase kNoCaseCases[] = {
    { u"Settings", u"SETTINGS", 0 },
    { u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0 },         // Latin-1 accents
    { u"\u00ff", u"\u0178", 0 },                       // y with diaeresis folds outside Latin-1
    { u"\u0101\u0133\u0148", u"\u0100\u0132\u0147", 0 },  // Latin Extended-A, both pair parities
    { u"\u03b1\u03c9", u"\u0391\u03a9", 0 },           // Greek
    { u"\u0436\u0451", u"\u0416\u0401", 0 },           // Cyrillic, including the 0x450 block
    { u"\u00f7", u"\u00d7", 1 },                       // division and multiplication signs are not a case pair
    { u"\u00df", u"SS", 1 },                           // sharp s has no one-unit upper case
    { u"abc", u"abcd", -1 },
    { u"abd", u"ABC", 1 },
    { u"_", u"a", 1 },                                  // compared upper-cased: '_' (0x5F) sorts after 'A' (0x41)
};

TEST(WideString, CompareNoCaseFoldsBeyondAscii)
{
    for (const NoCaseCase& c : kNoCaseCases) {
        const int result = sim::WideCompareNoCase(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << sim::ToUtf8(c.a) << " vs " << sim::ToUtf8(c.b);
    }
    EXPECT_GT(sim::WideCompare(u"a", u"B"), 0);        // ordinal: 'a' 0x61 > 'B' 0x42
}

TEST(WideString, UpcaseAndDowncaseAreInverseOnPairs)
{
    for (WCHAR c = 0; c < 0x500; ++c) {
        const WCHAR upper = sim::UpcaseChar(c);
        if (upper != c) {
            EXPECT_EQ(sim::DowncaseChar(upper), c) << std::hex << int(c);
        }
    }
}

TEST(WideString, LengthAndCopyTruncateSafely)
{
    EXPECT_EQ(sim::WideLength(nullptr), 0u);
    EXPECT_EQ(sim::WideLength(u"abc"), 3u);
    EXPECT_EQ(sim::WideLength(u"abcdef", 4), 4u);

    WCHAR buffer[4] = { u'x', u'x', u'x', u'x' };
    EXPECT_TRUE(sim::WideCopy(buffer, u"abc"));
    EXPECT_EQ(std::u16string_view(buffer), u"abc");
    EXPECT_FALSE(sim::WideCopy(buffer, u"abcd"));       // no room for the terminator
    EXPECT_EQ(std::u16string_view(buffer), u"abc");
    EXPECT_FALSE(sim::WideCopy(std::span<WCHAR>(), u"a"));
}

TEST(WideString, Utf8RoundTripAndReplacement)
{
    const std::u16string text = u"Wid\u00e9 \u4e2d \U0001F50A";
    EXPECT_EQ(sim::FromUtf8(sim::ToUtf8(text)), text);
    EXPECT_EQ(sim::ToUtf8(u"\u00e9"), "\xc3\xa9");
    EXPECT_EQ(sim::ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");   // lone surrogate
    EXPECT_EQ(sim::FromUtf8("a\xff" "b"), u"a\ufffd" "b");
    EXPECT_EQ(sim::FromUtf8("\xc0\x80"), u"\ufffd\ufffd");                        // overlong NUL
    EXPECT_EQ(sim::FromUtf8("\xe2\x82"), u"\ufffd\ufffd");                        // cut short
}

} // namespace
