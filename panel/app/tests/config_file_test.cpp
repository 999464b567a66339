// OrvPanel.cfg: entries matched in order against the opened device's name, values read as a 32-bit
// wide-string conversion, bytes widened by sign extension, and the file's size limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config_file.h"
#include "sim/context.h"
#include "sim/thread.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"

namespace {

using orv::ConfigFile;

constexpr std::u16string_view kKind1Device = u"HDAUDIO\\FUNC_01&VEN_5154&DEV_7610&SUBSYS_10250110&REV_1000\\4&0&0&0001";

struct MatchCase {
    const char* what;
    std::u16string_view text;
    std::u16string_view device;
    std::optional<ULONG> mask;
};

const MatchCase kMatchCases[] = {
    { "the codec's entry", u"DEV_7610=265;Engineering=0;", kKind1Device, 265 },
    { "another codec: the engineering entry", u"DEV_1234=265;Engineering=0;", kKind1Device, 0 },
    { "legacy route: only engineering wins", u"DEV_7610=265;MyEngineering=9", u"", 9 },
    { "an empty name is skipped", u"A=1;=5;B=2", u"xBx", 2 },
    { "an entry without '=' is skipped", u"DEV_7610;B=3", u"B DEV_7610", 3 },
    { "no match, no semicolon", u"X=1", kKind1Device, std::nullopt },
    { "names are case-sensitive", u"dev_7610=1", kKind1Device, std::nullopt },
    { "a line break belongs to the next name", u"X=1;\nDEV_7610=7", kKind1Device, std::nullopt },
    { "the first of two matches", u"HDAUDIO=1;DEV_7610=2", kKind1Device, 1 },
    { "bit 31 as a negative number", u"DEV_7610=-2147483648", kKind1Device, 0x80000000u },
    { "hexadecimal is not read", u"DEV_7610=0x10", kKind1Device, 0 },
    { "a blank before the digits", u"DEV_7610= 16", kKind1Device, 16 },
    { "digits end at a blank", u"DEV_7610=1 6", kKind1Device, 1 },
    { "no digits", u"DEV_7610=on", kKind1Device, 0 },
    { "too large saturates", u"DEV_7610=99999999999", kKind1Device, 0x7FFFFFFFu },
    { "too small saturates", u"DEV_7610=-99999999999", kKind1Device, 0x80000000u },
    { "a sign and a tab", u"DEV_7610=\t+12", kKind1Device, 12 },
};

TEST(ConfigFile, EntriesAreMatchedInOrderAndTheirValuesConverted)
{
    for (const MatchCase& c : kMatchCases) {
        EXPECT_EQ(ConfigFile::Match(c.text, c.device), c.mask) << c.what;
    }
}

TEST(ConfigFile, BytesWidenBySignExtensionUpToTheFirstZero)
{
    const BYTE bytes[] = { 'A', '=', 0x80, 0xFF, 0, 'B' };
    EXPECT_EQ(ConfigFile::Widen(bytes), (std::u16string { u'A', u'=', char16_t(0xFF80), char16_t(0xFFFF) }));
}

class ConfigFileOnDisk : public ::testing::Test {
protected:
    std::u16string Put(const std::string& text)
    {
        const std::u16string path = u"C:\\Program Files\\Orvenza\\OrvPanel.cfg";
        sim::FileSystem& files = ctx.Service<sim::FileSystem>();
        files.CreateDirectory(u"C:\\Program Files\\Orvenza");
        EXPECT_EQ(files.WriteAll(path, std::span(reinterpret_cast<const BYTE*>(text.data()), text.size())), DWORD(ERROR_SUCCESS));
        return path;
    }

    sim::Context ctx;
    sim::AttachThread attach { ctx };
    sim::Process& process = ctx.Service<sim::ProcessTable>().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope scope { process };
};

TEST_F(ConfigFileOnDisk, ThirteenBytesAreParsedTwelveAreTooShortAndMissingIsMissing)
{
    std::u16string text;
    EXPECT_EQ(ConfigFile::Load(u"C:\\nowhere\\OrvPanel.cfg", text), ConfigFile::Read::Missing);
    EXPECT_EQ(ConfigFile::Load(Put("DEV_7610=265").c_str(), text), ConfigFile::Read::TooShort);
    EXPECT_EQ(ConfigFile::Load(Put("DEV_7610=265;").c_str(), text), ConfigFile::Read::Parsed);
    EXPECT_EQ(text, u"DEV_7610=265;");
}

TEST_F(ConfigFileOnDisk, OnlyTheFirst4096BytesCount)
{
    std::string padding(4096 - 4, ';');
    std::u16string text;
    ASSERT_EQ(ConfigFile::Load(Put(padding + "Z=1;DEV_7610=5").c_str(), text), ConfigFile::Read::Parsed);
    EXPECT_EQ(text.size(), 4096u);
    EXPECT_EQ(ConfigFile::Match(text, kKind1Device), std::nullopt);        // the entry lies past the limit
    ASSERT_EQ(ConfigFile::Load(Put(padding + "X=1;").c_str(), text), ConfigFile::Read::Parsed);
    EXPECT_EQ(ConfigFile::Match(text, u"X"), 1u);
}

}  // namespace
