#include "base/wide_format.h"

#include <gtest/gtest.h>

#include "base/wide_string.h"

namespace {

TEST(WideFormat, PatternsTheSystemUses)
{
    struct Case { std::u16string actual; std::u16string_view expected; };
    const Case cases[] = {
        { sim::FormatWideString(u"Wid%02x", 0x0a), u"Wid0a" },
        { sim::FormatWideString(u"Wid%02x", 0x1ab), u"Wid1ab" },          // width is a minimum
        { sim::FormatWideString(u"%04d", 7), u"0007" },
        { sim::FormatWideString(u"%04d", -7), u"-007" },                   // zero-pad goes after the sign
        { sim::FormatWideString(u"%03d|%-4d|%4d", 5, 5, 5), u"005|5   |   5" },
        { sim::FormatWideString(u"%08X", 0xBEEFu), u"0000BEEF" },
        { sim::FormatWideString(u"%04x", 0xBEEFu), u"beef" },
        { sim::FormatWideString(u"%u %d", 4294967295u, int(0x80000000u)), u"4294967295 -2147483648" },
        { sim::FormatWideString(u"%ld %lu %lX", LONG(-1), ULONG(0xFFFFFFFFu), ULONG(0xABCu)), u"-1 4294967295 ABC" },
        { sim::FormatWideString(u"%I64u %llx", ULONGLONG(1) << 40, ULONGLONG(0x123456789ull)), u"1099511627776 123456789" },
        { sim::FormatWideString(u"[%s] [%S] [%hs] [%ls]", u"w\u00e9", "n\xc3\xa9", "h", u"l"), u"[w\u00e9] [n\u00e9] [h] [l]" },
        { sim::FormatWideString(u"%c%c%%", u'A', u'\u00e9'), u"A\u00e9%" },
        { sim::FormatWideString(u"%s|%S", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr)), u"(null)|(null)" },
        { sim::FormatWideString(u"%.3s|%5s|%-5s|", u"abcdef", u"ab", u"ab"), u"abc|   ab|ab   |" },
        { sim::FormatWideString(u"%*d", 5, 42), u"   42" },
        { sim::FormatWideString(u"%q %d", 1), u"%q 1" },                   // unknown conversion kept, args untouched
        { sim::FormatWideString(u"trailing %"), u"trailing %" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << sim::ToUtf8(c.expected);
    }
}

TEST(WideFormat, BoundedFormTruncatesAndReports)
{
    WCHAR buffer[6];
    sim::FormatResult fits = sim::FormatWide(buffer, u"%s%d", u"ab", 123);
    EXPECT_FALSE(fits.truncated);
    EXPECT_EQ(fits.length, 5u);
    EXPECT_EQ(std::u16string_view(buffer), u"ab123");

    sim::FormatResult cut = sim::FormatWide(buffer, u"%s%d", u"ab", 1234);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.length, 5u);
    EXPECT_EQ(std::u16string_view(buffer), u"ab123");

    EXPECT_TRUE(sim::FormatWide(std::span<WCHAR>(), u"x").truncated);
}

TEST(WideFormat, KernelCountedFormStatuses)
{
    WCHAR buffer[8];
    EXPECT_EQ(RtlStringCchPrintfW(buffer, 8, u"Wid%02x", 0x1f), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string_view(buffer), u"Wid1f");
    // Truncation is a warning, not success, and still leaves a terminated prefix.
    const NTSTATUS status = RtlStringCchPrintfW(buffer, 4, u"Wid%02x", 0x1f);
    EXPECT_EQ(status, STATUS_BUFFER_OVERFLOW);
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_EQ(std::u16string_view(buffer), u"Wid");
    EXPECT_EQ(RtlStringCchPrintfW(buffer, 0, u"x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlStringCchPrintfW(nullptr, 4, u"x"), STATUS_INVALID_PARAMETER);
}

} // namespace
