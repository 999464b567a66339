// KString's editing operations, its buffer reuse rule, and the two list shapes' capacity and walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_list.h"
#include "k_string.h"
#include "k_string_list.h"

namespace {

using dvprep::KList;
using dvprep::KPosition;
using dvprep::KString;
using dvprep::KStringList;

enum class Op { Assign, Append, Delete, Trim, TrimRight, Upper };

struct Step {
    Op op;
    const char* text = nullptr;
    int index = 0;
    int count = 0;
};

struct EditCase {
    const char* name;
    std::vector<Step> steps;
    const char* text;
    uint64_t length;
    size_t capacity;            // 0: not checked
    int deleteResult = -1;      // the last Delete's result, -1: not checked
};

const std::vector<EditCase> kEditCases = {
    { "empty on a new string", { { Op::Assign, "" } }, "", 1, 6 },
    { "empty twice keeps the buffers", { { Op::Assign, "" }, { Op::Assign, "" } }, "", 1, 6 },
    { "shorter text reuses", { { Op::Assign, "abcdef" }, { Op::Assign, "abc" } }, "abc", 3, 11 },
    { "longer than recorded reallocates", { { Op::Assign, "abcdef" }, { Op::Assign, "abc" }, { Op::Assign, "abcd" } },
      "abcd", 4, 9 },
    { "empty after text keeps the buffers", { { Op::Assign, "abcdef" }, { Op::Assign, "" } }, "", 1, 11 },
    { "append to nothing", { { Op::Append, "xy" } }, "xy", 3, 8 },
    { "append grows", { { Op::Assign, "ab" }, { Op::Append, "cde" } }, "abcde", 5, 10 },
    { "empty append keeps", { { Op::Assign, "ab" }, { Op::Append, "" } }, "ab", 2, 7 },
    { "delete inside", { { Op::Assign, "abcdef" }, { Op::Delete, nullptr, 2, 3 } }, "abf", 3, 11, 3 },
    { "delete past the end", { { Op::Assign, "abcdef" }, { Op::Delete, nullptr, 4, 3 } }, "abcdef", 6, 11, 6 },
    { "delete to the end", { { Op::Assign, "abcdef" }, { Op::Delete, nullptr, 4, 2 } }, "abcd", 4, 11, 4 },
    { "trim right two blanks", { { Op::Assign, "ab  " }, { Op::TrimRight } }, "ab", 2, 0 },
    { "trim right keeps one blank of three", { { Op::Assign, "   " }, { Op::TrimRight } }, " ", 1, 0 },
    { "trim right one blank", { { Op::Assign, " " }, { Op::TrimRight } }, " ", 1, 0 },
    { "trim right leaves tabs", { { Op::Assign, "a\t" }, { Op::TrimRight } }, "a\t", 2, 0 },
    { "trim both ends", { { Op::Assign, "  a b  " }, { Op::Trim } }, "a b", 3, 0 },
    { "trim blanks only", { { Op::Assign, "   " }, { Op::Trim } }, "", 0, 0 },
    { "upper", { { Op::Assign, "hdaudio\\func_01&ven_1a2b" }, { Op::Upper } }, "HDAUDIO\\FUNC_01&VEN_1A2B", 24, 0 },
};

TEST(KString, EditsFollowTheirRules)
{
    for (const EditCase& c : kEditCases) {
        KString s;
        int deleted = -1;
        for (const Step& step : c.steps) {
            switch (step.op) {
            case Op::Assign: s.Assign(step.text); break;
            case Op::Append: s.Append(step.text); break;
            case Op::Delete: deleted = s.Delete(step.index, step.count); break;
            case Op::Trim: s.Trim(); break;
            case Op::TrimRight: s.TrimRight(); break;
            case Op::Upper: s.MakeUpper(); break;
            }
        }
        ASSERT_NE(s.Text(), nullptr) << c.name;
        EXPECT_STREQ(s.Text(), c.text) << c.name;
        EXPECT_EQ(s.Length(), c.length) << c.name;
        if (c.capacity) {
            EXPECT_EQ(s.Capacity(), c.capacity) << c.name;
        }
        if (c.deleteResult >= 0) {
            EXPECT_EQ(deleted, c.deleteResult) << c.name;
        }
    }
}

TEST(KString, ReplaceChangesTheFirstOccurrenceOnly)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* result;
    };
    const Case cases[] = {
        { "HKR,%KEY%\\%KEY%", "%KEY%", "Settings\\Longer", "HKR,Settings\\Longer\\%KEY%" },
        { "abc", "x", "y", "abc" },
        { "abc", "abc", "", "" },
    };
    for (const Case& c : cases) {
        KString s(c.text);
        s.Replace(c.pattern, c.replacement);
        EXPECT_STREQ(s.TextOrEmpty(), c.result) << c.text;
    }
}

TEST(KString, ReusedBuffersKeepTheirAddressAndHoldNoOldTail)
{
    KString s;
    s.Assign("abcdef");
    const char* buffer = s.Text();
    s.Assign("xy");
    EXPECT_EQ(s.Text(), buffer);
    EXPECT_EQ(std::string(s.Text(), 6), std::string("xy\0\0\0\0", 6));
    s.Assign("");
    EXPECT_EQ(s.Text(), buffer);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(KString, NewStringHasNoTextAndSelfAssignmentHolds)
{
    KString s;
    EXPECT_EQ(s.Text(), nullptr);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_TRUE(s.IsEmpty());
    s.Assign("abc");
    s.Append(s.Text());
    EXPECT_STREQ(s.Text(), "abcabc");
    s.Assign(s.Text() + 3);
    EXPECT_STREQ(s.Text(), "abc");
    KString copy(s);
    EXPECT_STREQ(copy.Text(), "abc");
    EXPECT_NE(copy.Text(), s.Text());
}

TEST(KString, ComparesWithoutCaseOverAsciiLetters)
{
    EXPECT_TRUE(dvprep::EqualNoCase("Software\\X", "SOFTWARE\\x"));
    EXPECT_FALSE(dvprep::EqualNoCase("abc", "abd"));
    EXPECT_LT(dvprep::CompareNoCase("abc", "ABCD"), 0);
    EXPECT_TRUE(dvprep::EqualNoCase(nullptr, ""));
}

TEST(KStringList, RefusesThe1501stItemSilently)
{
    KStringList list;
    for (size_t i = 0; i < dvprep::kListCapacity; ++i) {
        ASSERT_NE(list.AddTail(std::to_string(i).c_str()), dvprep::kNoPosition);
    }
    EXPECT_EQ(list.AddTail("one too many"), dvprep::kNoPosition);
    EXPECT_EQ(list.GetCount(), 1500u);
    std::string last;
    for (KPosition p = list.GetHeadPosition(); p != dvprep::kNoPosition;) {
        last = list.GetNext(p);
    }
    EXPECT_EQ(last, "1499");
}

TEST(KStringList, WalkReturnsEachItemThenEnds)
{
    KStringList list;
    EXPECT_EQ(list.GetHeadPosition(), dvprep::kNoPosition);
    std::string text = "a";
    list.AddTail(text.c_str());
    text = "changed";                  // the list keeps its own copy
    list.AddTail("b");
    list.AddTail("");
    std::vector<std::string> seen;
    KPosition p = list.GetHeadPosition();
    while (p != dvprep::kNoPosition) {
        seen.emplace_back(list.GetNext(p));
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "a", "b", "" }));
    KPosition outside = 7;
    EXPECT_EQ(list.GetNext(outside), nullptr);
    EXPECT_EQ(outside, dvprep::kNoPosition);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetHeadPosition(), dvprep::kNoPosition);
}

TEST(KList, HoldsRecordsInOrderUpToTheCapacity)
{
    struct Record {
        KString name;
    };
    KList<Record> list;
    for (size_t i = 0; i <= dvprep::kListCapacity; ++i) {
        auto* r = new Record;
        r->name.Assign(std::to_string(i).c_str());
        if (list.AddTail(r) == dvprep::kNoPosition) {
            delete r;
        }
    }
    EXPECT_EQ(list.GetCount(), 1500u);
    KPosition p = list.GetHeadPosition();
    EXPECT_STREQ(list.GetNext(p)->name.Text(), "0");
    EXPECT_STREQ(list.GetNext(p)->name.Text(), "1");
    list.FreeAll();
    EXPECT_EQ(list.GetCount(), 0u);
}

}  // namespace
