// CString: Format with the patterns the programs use (and ones that do not match their arguments),
// buffers handed out and released, comparison and the search and slicing calls.
#include <gtest/gtest.h>

#include "mfc/c_string.h"
#include "mfc/string_array.h"
#include "mfc/string_list.h"

namespace {

std::string Narrow(const CString& s)
{
    std::string out;
    for (char16_t c : s.Str()) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

TEST(CStringFormat, PatternsOfThePrograms)
{
    const CString name(u"Speaker");
    struct Case { CString got; const char* want; };
    auto f = [](LPCWSTR pattern, const auto&... args) {
        CString s;
        s.Format(pattern, args...);
        return s;
    };
    const Case cases[] = {
        { f(u"%d", -17), "-17" },
        { f(u"%s%d", name, 2), "Speaker2" },
        { f(u"Band%d", 10), "Band10" },
        { f(u"%X", 0xBEEFu), "BEEF" },
        { f(u"0x%X", DWORD(0xC0000001)), "0xC0000001" },
        { f(u"%08X", 0x1Au), "0000001A" },
        { f(u"%04x", 0x409), "0409" },
        { f(u"%4.2f", 3.14159), "3.14" },
        { f(u"%u.%u.%u.%u", 6u, 1u, 7600u, 16385u), "6.1.7600.16385" },
        { f(u"%c%s%c", u'"', u"C:\\a b", u'"'), "\"C:\\a b\"" },
        { f(u"%s\\%s", u"dll", u"res0409.dll"), "dll\\res0409.dll" },
        { f(u"%s.NT%s.%d", u"Install", u"amd64", 6), "Install.NTamd64.6" },
        { f(u"%-6s|%5s|", u"ab", u"cd"), "ab    |   cd|" },
        { f(u"%.3s", u"abcdef"), "abc" },
        { f(u"%wd", 5), "5" },
        { f(u"%ld %lu", -1, 4000000000u), "-1 4000000000" },
        { f(u"%I64d", int64_t(-5000000000)), "-5000000000" },
        { f(u"%hs", "narrow"), "narrow" },
        { f(u"%S", "narrow"), "narrow" },
        { f(u"100%%"), "100%" },
        { f(u"%*d", 4, 7), "   7" },
        { f(u"%d", 0x1'0000'0005ll), "5" },        // without ll an integer is 32 bits
        { f(u"%s", 12), "(null)" },              // a number where a string was asked for
        { f(u"%d and %s"), "0 and (null)" },     // arguments missing
        { f(u"%n"), "%n" },                      // never writes through an argument
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Narrow(c.got), c.want);
    }
}

TEST(CStringFormat, AppendFormatAddsToTheEnd)
{
    CString s(u"kValueType = ");
    s.AppendFormat(u"%s, kValueData = %d\n", u"REG_DWORD", 3);
    EXPECT_EQ(s, u"kValueType = REG_DWORD, kValueData = 3\n");
}

TEST(CStringBuffer, WritesThroughGetBufferAndReleaseSetsTheLength)
{
    CString s(u"old");
    LPWSTR p = s.GetBuffer(16);
    const char16_t text[] = u"written";
    std::copy(std::begin(text), std::end(text), p);
    s.ReleaseBuffer();                           // up to the terminator
    EXPECT_EQ(s.GetLength(), 7);
    EXPECT_EQ(s, u"written");
    p = s.GetBuffer(0);
    p[3] = u'\0';
    s.ReleaseBuffer(2);                          // an explicit length wins
    EXPECT_EQ(s, u"wr");
    s.GetBufferSetLength(4);
    s.ReleaseBuffer(100);                        // never beyond what was handed out
    EXPECT_EQ(s.GetLength(), 4);
}

TEST(CStringOps, CompareSearchAndSlice)
{
    const CString s(u"Sampler HD Sound Console");
    EXPECT_EQ(s.Compare(u"Sampler HD Sound Console"), 0);
    EXPECT_LT(CString(u"abc").Compare(u"abd"), 0);
    EXPECT_EQ(CString(u"SPEAKER").CompareNoCase(u"speaker"), 0);
    EXPECT_GT(CString(u"b").CompareNoCase(u"A"), 0);
    EXPECT_EQ(s.Find(u"HD"), 8);
    EXPECT_EQ(s.Find(u'o', 3), 12);
    EXPECT_EQ(s.Find(u"none"), -1);
    EXPECT_EQ(s.Find(u'x', 99), -1);
    EXPECT_EQ(s.ReverseFind(u' '), 16);
    EXPECT_EQ(s.Left(7), u"Sampler");
    EXPECT_EQ(s.Right(7), u"Console");
    EXPECT_EQ(s.Mid(8, 2), u"HD");
    EXPECT_EQ(s.Mid(100), u"");
    EXPECT_EQ(s.Left(-1), u"");
    CString t(u"  a,b,,c  ");
    t.Trim();
    int at = 0;
    std::vector<std::string> tokens;
    for (CString tok = t.Tokenize(u",", at); at >= 0; tok = t.Tokenize(u",", at)) {
        tokens.push_back(Narrow(tok));
    }
    EXPECT_EQ(tokens, (std::vector<std::string> { "a", "b", "c" }));
    CString r(u"a.b.c");
    EXPECT_EQ(r.Replace(u".", u"::"), 2);
    EXPECT_EQ(r, u"a::b::c");
    EXPECT_EQ(r.Remove(u':'), 4);
    EXPECT_EQ(r.MakeUpper(), u"ABC");
}

TEST(Collections, ArraysAndListsKeepOrderAndCheckIndexes)
{
    CStringArray names;
    names.Add(u"Front");
    names.Add(u"Rear");
    names.InsertAt(1, u"Center");
    names.SetAtGrow(4, u"Side");
    ASSERT_EQ(names.GetSize(), 5);
    EXPECT_EQ(names[1], u"Center");
    EXPECT_EQ(names[3], u"");
    names.RemoveAt(3);
    EXPECT_EQ(names[3], u"Side");
    EXPECT_THROW(names.GetAt(9), std::out_of_range);
    EXPECT_THROW(names.RemoveAt(2, 9), std::out_of_range);

    CStringList list;
    list.AddTail(u"b");
    list.AddHead(u"a");
    list.AddTail(u"c");
    POSITION found = list.Find(u"b");
    ASSERT_NE(found, nullptr);
    list.RemoveAt(found);
    std::vector<std::string> order;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        order.push_back(Narrow(list.GetNext(pos)));
    }
    EXPECT_EQ(order, (std::vector<std::string> { "a", "c" }));
}

}  // namespace
