#include "setup/inf_parser.h"

#include <gtest/gtest.h>

#include "base/wide_string.h"
#include "setup/setup_errors.h"

namespace {

using sim::InfParser;
using sim::ToUtf8;

std::unique_ptr<sim::InfFile> MustParse(std::u16string_view text)
{
    sim::InfParseError error;
    auto inf = InfParser::Parse(text, &error);
    EXPECT_TRUE(inf) << error.message;
    return inf;
}

std::vector<std::string> Fields(const sim::InfLine& line)
{
    std::vector<std::string> out;
    for (const auto& f : line.fields) {
        out.push_back(ToUtf8(f));
    }
    return out;
}

TEST(InfParser, FieldsQuotesCommentsAndContinuations)
{
    auto inf = MustParse(u"[Version]\r\n"
                         u"Signature = \"$Windows NT$\"   ; trailing comment\r\n"
                         u"[Reg]\r\n"
                         u"HKR, Settings , \"Name, with; marks\" , 0x10001,  1\r\n"
                         u"HKR,,\"  padded  \",,\"say \"\"hi\"\"\"\r\n"
                         u"HKR,Sub,Long,,first \\\r\n"
                         u"   ; a comment line in the middle is blank\r\n"
                         u"\r\n"
                         u"HKR,,After\r\n"
                         u"Key = a = b , c\r\n"
                         u"Empty =\r\n");
    ASSERT_TRUE(inf);
    EXPECT_TRUE(inf->HasWin4Signature());
    const auto& lines = inf->FindSection(u"REG")->lines;
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_FALSE(lines[0].key);
    EXPECT_EQ(Fields(lines[0]), (std::vector<std::string> { "HKR", "Settings", "Name, with; marks", "0x10001", "1" }));
    EXPECT_EQ(Fields(lines[1]), (std::vector<std::string> { "HKR", "", "  padded  ", "", "say \"hi\"" }));
    // "first \" continues onto the comment line, which adds nothing; the line keeps its first number.
    EXPECT_EQ(Fields(lines[2]), (std::vector<std::string> { "HKR", "Sub", "Long", "", "first" }));
    EXPECT_EQ(lines[2].lineNumber, 6u);
    EXPECT_EQ(lines[3].lineNumber, 9u);
    // Only the first '=' splits the key off.
    ASSERT_TRUE(lines[5].key);
    EXPECT_EQ(ToUtf8(*lines[5].key), "Empty");
    EXPECT_TRUE(lines[5].fields.empty());
    const sim::InfLine* key = inf->FindLine(u"reg", u"KEY");
    ASSERT_TRUE(key);
    EXPECT_EQ(Fields(*key), (std::vector<std::string> { "a = b", "c" }));
}

TEST(InfParser, StringSubstitution)
{
    auto inf = MustParse(u"[Version]\nSignature=$Chicago$\nProvider=%Mfg%\n"
                         u"[Models]\n%Desc% = Install, HDAUDIO\\FUNC_01&VEN_1AF4\n"
                         u"Percent = 100%% sure, %Unknown%, \"%Mfg% quoted\", %List%\n"
                         u"[Strings]\nMfg = \"Quintora Audio\"\nDesc=Speakers\nList=\"a,b\"\n"
                         u"[Strings.0409]\nDesc=Notebook Speakers\n");
    ASSERT_TRUE(inf);
    EXPECT_EQ(ToUtf8(*inf->Value(u"Version", u"Provider")), "Quintora Audio");
    const auto& models = inf->FindSection(u"Models")->lines;
    EXPECT_EQ(ToUtf8(*models[0].key), "Notebook Speakers");          // the language section wins
    // A replacement is one field: the commas of "a,b" do not split it.
    EXPECT_EQ(Fields(models[1]), (std::vector<std::string> { "100% sure", "%Unknown%", "Quintora Audio quoted", "a,b" }));
}

TEST(InfParser, KeylessLinesAndDuplicateSections)
{
    auto inf = MustParse(u"[Files]\nQHDA64.sys\nother.dll,,,2\n[Files]\nlast.dll\n");
    const auto& lines = inf->FindSection(u"files")->lines;
    ASSERT_EQ(lines.size(), 3u);                                     // both [Files] are one section
    EXPECT_TRUE(lines[0].KeyMatches(u"qhda64.SYS"));                 // one field: its own key
    EXPECT_EQ(ToUtf8(*lines[0].Field(0)), "QHDA64.sys");
    EXPECT_FALSE(lines[1].KeyMatches(u"other.dll"));                 // several fields: no key
    EXPECT_EQ(ToUtf8(*lines[1].Field(0)), "");
    EXPECT_EQ(lines[1].FieldCount(), 4u);
    EXPECT_EQ(lines[1].Field(5), nullptr);
}

TEST(InfParser, MalformedFilesNameTheirLine)
{
    struct Case { std::u16string_view text; DWORD code; UINT line; };
    const Case cases[] = {
        { u"; header comment\n\nSignature=x\n[Version]\n", ERROR_EXPECTED_SECTION_NAME, 3 },
        { u"[Version]\nSignature=$Windows NT$\n[Install\n", ERROR_BAD_SECTION_NAME_LINE, 3 },
        { u"[Version]\n[Install] junk\n", ERROR_BAD_SECTION_NAME_LINE, 2 },
        { u"[Version]\n[  ]\n", ERROR_BAD_SECTION_NAME_LINE, 2 },
        { u"[A]\nx=1\ny=\"open\n", ERROR_GENERAL_SYNTAX, 3 },
        { u"[A]\nx=1, \\", ERROR_GENERAL_SYNTAX, 2 },
    };
    for (const Case& c : cases) {
        sim::InfParseError error;
        EXPECT_FALSE(InfParser::Parse(c.text, &error)) << ToUtf8(c.text);
        EXPECT_EQ(error.code, c.code) << ToUtf8(c.text);
        EXPECT_EQ(error.line, c.line) << ToUtf8(c.text);
        EXPECT_NE(error.message.find("line " + std::to_string(c.line)), std::string::npos) << error.message;
    }
    std::u16string longName = u"[" + std::u16string(256, u'S') + u"]\n";
    sim::InfParseError error;
    EXPECT_FALSE(InfParser::Parse(longName, &error));
    EXPECT_EQ(error.code, ERROR_SECTION_NAME_TOO_LONG);
}

TEST(InfParser, DecodesUtf16AndDecoratedSections)
{
    std::u16string text = u"[Version]\r\nSignature=\"$Windows NT$\"\r\n[Install.NT]\r\n[Install.NTamd64]\r\n[Other]\r\n";
    std::vector<BYTE> bytes { 0xFF, 0xFE };
    for (WCHAR c : text) {
        bytes.push_back(BYTE(c));
        bytes.push_back(BYTE(c >> 8));
    }
    sim::InfParseError error;
    auto inf = InfParser::ParseBytes(bytes, &error);
    ASSERT_TRUE(inf) << error.message;
    std::u16string extension;
    EXPECT_EQ(ToUtf8(inf->ActualSection(u"install", &extension)), "Install.NTamd64");
    EXPECT_EQ(ToUtf8(extension), ".NTamd64");
    EXPECT_EQ(ToUtf8(inf->ActualSection(u"Other", &extension)), "Other");
    EXPECT_TRUE(extension.empty());
}

} // namespace
