#include "setup/inf_api.h"

#include <gtest/gtest.h>

#include "base/wide_string.h"
#include "setup/file_location_api.h"
#include "setup/inf_handle_table.h"
#include "setup/setup_errors.h"
#include "setup_fixture.h"
#include "user/core/win_process.h"

namespace {

constexpr std::string_view kInf =
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Class=MEDIA\r\n"
    "[Settings]\r\n"
    "Mode = 0x10\r\n"
    "Count = -3\r\n"
    "Name = Speakers\r\n"
    "Mode = 2\r\n"
    "Bad = 12abc\r\n"
    "List = a, b ,c\r\n"
    "[Install.NT]\r\n";

class InfApiTest : public setup_test::MachineTest {
protected:
    void SetUp() override
    {
        Put(u"C:\\Windows\\INF\\oem3.inf", kInf);
        inf = SetupOpenInfFileW(u"oem3.inf", nullptr, INF_STYLE_WIN4, nullptr);
        ASSERT_NE(inf, INVALID_HINF) << std::hex << GetLastError();
    }
    void TearDown() override { SetupCloseInfFile(inf); }
    HINF inf = INVALID_HINF;
};

TEST_F(InfApiTest, FindLinesAndReadFields)
{
    INFCONTEXT line {};
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"settings", u"MODE", &line));
    INT value = 0;
    ASSERT_TRUE(SetupGetIntField(&line, 1, &value));
    EXPECT_EQ(value, 0x10);
    INFCONTEXT next {};
    ASSERT_TRUE(SetupFindNextMatchLineW(&line, u"Mode", &next));       // the search starts after `line`
    ASSERT_TRUE(SetupGetIntField(&next, 1, &value));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(SetupFindNextMatchLineW(&next, u"Mode", &next));
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);

    ASSERT_TRUE(SetupFindFirstLineA(inf, "Settings", "Count", &line));
    ASSERT_TRUE(SetupGetIntField(&line, 1, &value));
    EXPECT_EQ(value, -3);
    ASSERT_TRUE(SetupFindFirstLineA(inf, "Settings", "Bad", &line));
    EXPECT_FALSE(SetupGetIntField(&line, 1, &value));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);

    // The size protocol: ask, fail short, then read; field 0 is the key.
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"Settings", u"Name", &line));
    DWORD required = 0;
    ASSERT_TRUE(SetupGetStringFieldW(&line, 1, nullptr, 0, &required));
    EXPECT_EQ(required, 9u);
    WCHAR small[4];
    EXPECT_FALSE(SetupGetStringFieldW(&line, 1, small, 4, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char text[32];
    ASSERT_TRUE(SetupGetStringFieldA(&line, 1, text, sizeof text, nullptr));
    EXPECT_STREQ(text, "Speakers");
    ASSERT_TRUE(SetupGetStringFieldA(&line, 0, text, sizeof text, nullptr));
    EXPECT_STREQ(text, "Name");
    EXPECT_FALSE(SetupGetStringFieldA(&line, 2, text, sizeof text, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    ASSERT_TRUE(SetupFindFirstLineW(inf, u"Settings", u"List", &line));
    EXPECT_EQ(SetupGetFieldCount(&line), 3u);
    char multi[16];
    ASSERT_TRUE(SetupGetMultiSzFieldA(&line, 2, multi, sizeof multi, &required));
    EXPECT_EQ(required, 5u);
    EXPECT_EQ(std::string(multi, 5), std::string("b\0c\0\0", 5));

    EXPECT_EQ(SetupGetLineCountW(inf, u"Settings"), 6);
    EXPECT_EQ(SetupGetLineCountW(inf, u"Nope"), -1);
    ASSERT_TRUE(SetupGetLineByIndexW(inf, u"Settings", 2, &line));
    ASSERT_TRUE(SetupGetStringFieldA(&line, 0, text, sizeof text, nullptr));
    EXPECT_STREQ(text, "Name");
    EXPECT_FALSE(SetupGetLineByIndexW(inf, u"Settings", 6, &line));
    EXPECT_FALSE(SetupFindFirstLineW(inf, u"Install.NT", nullptr, &line));     // an empty section
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
}

TEST_F(InfApiTest, ActualSectionPointsTheExtensionIntoTheBuffer)
{
    WCHAR section[64];
    PWSTR extension = nullptr;
    DWORD required = 0;
    ASSERT_TRUE(SetupDiGetActualSectionToInstallW(inf, u"Install", section, 64, &required, &extension));
    EXPECT_EQ(sim::ToUtf8(section), "Install.NT");
    EXPECT_EQ(required, 11u);
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(sim::ToUtf8(extension), ".NT");
}

TEST_F(InfApiTest, OpenErrorsAndHandles)
{
    Put(u"C:\\Pkg\\nosig.inf", "[Version]\r\nClass=MEDIA\r\n");
    Put(u"C:\\Pkg\\broken.inf", "[Version]\r\nSignature=$Windows NT$\r\n\r\n[Install\r\n");
    struct Case { std::u16string_view path; const WCHAR* cls; DWORD style; DWORD error; UINT line; };
    const Case cases[] = {
        { u"C:\\Pkg\\nosig.inf", nullptr, INF_STYLE_WIN4, ERROR_WRONG_INF_STYLE, 0 },
        { u"C:\\Pkg\\broken.inf", nullptr, INF_STYLE_WIN4, ERROR_BAD_SECTION_NAME_LINE, 4 },
        { u"C:\\Pkg\\none.inf", nullptr, INF_STYLE_WIN4, ERROR_FILE_NOT_FOUND, 0 },
        { u"C:\\Windows\\INF\\oem3.inf", u"Modem", INF_STYLE_WIN4, ERROR_CLASS_MISMATCH, 0 },
    };
    for (const Case& c : cases) {
        UINT line = 99;
        std::u16string path(c.path);
        EXPECT_EQ(SetupOpenInfFileW(path.c_str(), c.cls, c.style, &line), INVALID_HINF) << sim::ToUtf8(c.path);
        EXPECT_EQ(GetLastError(), c.error) << sim::ToUtf8(c.path);
        EXPECT_EQ(line, c.line) << sim::ToUtf8(c.path);
    }
    HINF old = SetupOpenInfFileA("C:\\Pkg\\nosig.inf", "media", INF_STYLE_OLDNT, nullptr);
    EXPECT_NE(old, INVALID_HINF);
    SetupCloseInfFile(old);
    INFCONTEXT line {};
    EXPECT_FALSE(SetupFindFirstLineW(old, u"Version", nullptr, &line));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(context.Service<sim::InfHandleTable>().OpenCount(), 1u);     // only the fixture's
}

TEST_F(InfApiTest, SourceAndTargetOfCopiedFiles)
{
    Put(u"C:\\Pkg\\files.inf",
        "[Version]\r\nSignature=$Windows NT$\r\n"
        "[SourceDisksNames]\r\n1 = Disk,,,\\drv\r\n2 = Other\r\n"
        "[SourceDisksFiles]\r\nA.sys = 1\r\nB.dll = 2, sub\r\nC.sys = 1, x64\r\n"
        "[SourceDisksFiles.amd64]\r\nC.sys = 2\r\n"
        "[DestinationDirs]\r\nDefaultDestDir = 12\r\nCopy.Apps = 16422, Maker\\Audio\r\nCopy.Src = 1\r\n"
        "[Copy.Apps]\r\nNew.dll, B.dll\r\n"
        "[Copy.Other]\r\nA.sys\r\n");
    HINF files = SetupOpenInfFileA("C:\\Pkg\\files.inf", nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(files, INVALID_HINF);
    char text[80] {};
    UINT disk = 0;
    // The disk's path and the file's folder join without doubled or outer backslashes; ".amd64" first.
    struct Source { const char* file; const char* folder; UINT disk; };
    for (const Source& s : { Source { "A.sys", "drv", 1 }, Source { "b.dll", "sub", 2 }, Source { "C.sys", "", 2 } }) {
        ASSERT_TRUE(SetupGetSourceFileLocationA(files, nullptr, s.file, &disk, text, sizeof text, nullptr)) << s.file;
        EXPECT_STREQ(text, s.folder) << s.file;
        EXPECT_EQ(disk, s.disk) << s.file;
    }
    EXPECT_FALSE(SetupGetSourceFileLocationA(files, nullptr, "D.sys", &disk, text, sizeof text, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);
    // A copy line names its source in field 2, its target's folder by its section.
    INFCONTEXT line {};
    ASSERT_TRUE(SetupFindFirstLineA(files, "Copy.Apps", nullptr, &line));
    ASSERT_TRUE(SetupGetSourceFileLocationA(files, &line, nullptr, &disk, text, sizeof text, nullptr));
    EXPECT_STREQ(text, "sub");
    ASSERT_TRUE(SetupGetTargetPathA(files, &line, nullptr, text, sizeof text, nullptr));
    EXPECT_STREQ(text, "C:\\Program Files\\Maker\\Audio");
    // A section without its own entry takes the default; DIRID 1 is the INF's own folder.
    struct Target { const char* section; const char* folder; };
    for (const Target& t : { Target { "Copy.Other", "C:\\Windows\\System32\\Drivers" },
                             Target { "Copy.Src", "C:\\Pkg" }, Target { nullptr, "C:\\Windows\\System32\\Drivers" } }) {
        ASSERT_TRUE(SetupGetTargetPathA(files, nullptr, t.section, text, sizeof text, nullptr));
        EXPECT_STREQ(text, t.folder);
    }
    DWORD needed = 0;
    EXPECT_FALSE(SetupGetTargetPathA(files, nullptr, "Copy.Apps", text, 5, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, sizeof "C:\\Program Files\\Maker\\Audio");
    SetupCloseInfFile(files);
}

} // namespace
