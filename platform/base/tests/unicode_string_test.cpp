#include "base/unicode_string.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(UnicodeString, InitMeasuresInBytes)
{
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, u"Settings");
    EXPECT_EQ(s.Length, 16);
    EXPECT_EQ(s.MaximumLength, 18);
    RtlInitUnicodeString(&s, nullptr);
    EXPECT_EQ(s.Length, 0);
    EXPECT_EQ(s.Buffer, nullptr);

    ANSI_STRING a;
    RtlInitAnsiString(&a, "abc");
    EXPECT_EQ(a.Length, 3);
    EXPECT_EQ(a.MaximumLength, 4);

    constexpr UNICODE_STRING literal = RTL_CONSTANT_STRING(u"\\Device");
    static_assert(literal.Length == 14 && literal.MaximumLength == 16);
}

TEST(UnicodeString, AppendIsAllOrNothing)
{
    std::array<WCHAR, 6> storage {};
    UNICODE_STRING dest;
    RtlInitEmptyUnicodeString(&dest, storage.data(), USHORT(sizeof(storage)));
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"abc"), STATUS_SUCCESS);
    EXPECT_EQ(sim::View(dest), u"abc");
    EXPECT_EQ(storage[3], 0);                                   // terminated while there is room

    UNICODE_STRING tail = RTL_CONSTANT_STRING(u"defg");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&dest, &tail), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(sim::View(dest), u"abc");                         // unchanged
    tail = RTL_CONSTANT_STRING(u"def");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&dest, &tail), STATUS_SUCCESS);
    EXPECT_EQ(sim::View(dest), u"abcdef");                      // exactly full: no terminator written
    EXPECT_EQ(dest.Length, dest.MaximumLength);
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, nullptr), STATUS_SUCCESS);
}

TEST(UnicodeString, CopyCutsToDestination)
{
    std::array<WCHAR, 3> storage {};
    UNICODE_STRING dest;
    RtlInitEmptyUnicodeString(&dest, storage.data(), USHORT(sizeof(storage)));
    UNICODE_STRING source = RTL_CONSTANT_STRING(u"abcdef");
    RtlCopyUnicodeString(&dest, &source);
    EXPECT_EQ(sim::View(dest), u"abc");
    RtlCopyUnicodeString(&dest, nullptr);
    EXPECT_EQ(dest.Length, 0);
}

TEST(UnicodeString, CompareEqualPrefix)
{
    struct Case { std::u16string_view a, b; bool insensitive; int sign; bool equal; bool prefix; };
    const Case cases[] = {
        { u"\\IntAzAudPrivateInterface", u"\\intazaudprivateinterface", true, 0, true, true },
        { u"\\IntAzAudPrivateInterface", u"\\intazaudprivateinterface", false, -1, false, false },
        { u"\\Name", u"\\Name2", true, -1, false, true },       // longer name does not match, but has the prefix
        { u"\u00c9cho", u"\u00e9CHO", true, 0, true, true },
        { u"", u"x", false, -1, false, true },
    };
    for (const Case& c : cases) {
        UNICODE_STRING a { USHORT(c.a.size() * 2), USHORT(c.a.size() * 2), const_cast<PWSTR>(c.a.data()) };
        UNICODE_STRING b { USHORT(c.b.size() * 2), USHORT(c.b.size() * 2), const_cast<PWSTR>(c.b.data()) };
        const LONG result = RtlCompareUnicodeString(&a, &b, c.insensitive);
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.insensitive), c.equal);
        EXPECT_EQ(RtlPrefixUnicodeString(&a, &b, c.insensitive), c.prefix);
    }
}

TEST(UnicodeString, IntegerConversions)
{
    std::array<WCHAR, 4> storage {};
    UNICODE_STRING text;
    RtlInitEmptyUnicodeString(&text, storage.data(), USHORT(sizeof(storage)));
    EXPECT_EQ(RtlIntegerToUnicodeString(255, 16, &text), STATUS_SUCCESS);
    EXPECT_EQ(sim::View(text), u"FF");
    EXPECT_EQ(RtlIntegerToUnicodeString(1234, 0, &text), STATUS_SUCCESS);
    EXPECT_EQ(sim::View(text), u"1234");
    EXPECT_EQ(RtlIntegerToUnicodeString(12345, 10, &text), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(RtlIntegerToUnicodeString(1, 7, &text), STATUS_INVALID_PARAMETER);

    struct Parse { std::u16string_view text; ULONG base; NTSTATUS status; ULONG value; };
    const Parse parses[] = {
        { u"  42", 0, STATUS_SUCCESS, 42 },
        { u"0x1F", 0, STATUS_SUCCESS, 0x1F },
        { u"0b101", 0, STATUS_SUCCESS, 5 },
        { u"0o17", 0, STATUS_SUCCESS, 15 },
        { u"-1", 10, STATUS_SUCCESS, 0xFFFFFFFFu },
        { u"12ab", 10, STATUS_SUCCESS, 12 },                    // stops at the first non-digit
        { u"ff", 16, STATUS_SUCCESS, 255 },
        { u"", 10, STATUS_SUCCESS, 0 },
        { u"9", 8, STATUS_SUCCESS, 0 },
        { u"1", 3, STATUS_INVALID_PARAMETER, 77 },
    };
    for (const Parse& p : parses) {
        UNICODE_STRING s { USHORT(p.text.size() * 2), USHORT(p.text.size() * 2), const_cast<PWSTR>(p.text.data()) };
        ULONG value = 77;
        EXPECT_EQ(RtlUnicodeStringToInteger(&s, p.base, &value), p.status);
        EXPECT_EQ(value, p.value);
    }
}

} // namespace
