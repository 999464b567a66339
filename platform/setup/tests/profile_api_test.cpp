#include "setup/profile_api.h"

#include <gtest/gtest.h>

#include "base/win32_error.h"
#include "setup_fixture.h"
#include "user/core/win_process.h"

namespace {

constexpr std::string_view kIni =
    "; a comment\r\n"
    "[ResponseResult]\r\n"
    "  ResultCode = 0  \r\n"
    "Quoted = \"  spaced  \"\r\n"
    "[Strings]\r\n"
    "Long=0123456789\r\n"
    "Other = x\r\n";

class ProfileApiTest : public setup_test::MachineTest {
protected:
    void SetUp() override { Put(u"C:\\Windows\\TEMP\\setup.log", kIni); }
    const char* kFile = "C:\\Windows\\TEMP\\setup.log";
};

TEST_F(ProfileApiTest, StringsTrimUnquoteAndTruncate)
{
    char value[64];
    EXPECT_EQ(GetPrivateProfileStringA("responseresult", "RESULTCODE", "", value, sizeof value, kFile), 1u);
    EXPECT_STREQ(value, "0");
    EXPECT_EQ(GetPrivateProfileStringA("ResponseResult", "Quoted", "", value, sizeof value, kFile), 10u);
    EXPECT_STREQ(value, "  spaced  ");
    char small[5];
    EXPECT_EQ(GetPrivateProfileStringA("Strings", "Long", "", small, sizeof small, kFile), 4u);
    EXPECT_STREQ(small, "0123");
    EXPECT_EQ(GetPrivateProfileStringA("Strings", "Missing", "dflt  ", value, sizeof value, kFile), 4u);
    EXPECT_STREQ(value, "dflt");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetPrivateProfileIntA("ResponseResult", "ResultCode", 7, kFile), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("ResponseResult", "Missing", 7, kFile), 7u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Strings", u"Long", 7, u"C:\\Windows\\TEMP\\setup.log"), 123456789u);
}

TEST_F(ProfileApiTest, ListsAreDoubleTerminatedAndCutAtTheBuffer)
{
    char buffer[64];
    DWORD n = GetPrivateProfileSectionA("strings", buffer, sizeof buffer, kFile);
    EXPECT_EQ(std::string(buffer, n + 1), std::string("Long=0123456789\0Other = x\0", n + 1));
    EXPECT_EQ(n, 26u);
    n = GetPrivateProfileSectionNamesA(buffer, sizeof buffer, kFile);
    EXPECT_EQ(std::string(buffer, n + 1), std::string("ResponseResult\0Strings\0", n + 1));
    char small[10];
    n = GetPrivateProfileSectionA("Strings", small, sizeof small, kFile);
    EXPECT_EQ(n, 8u);                                        // size - 2
    EXPECT_EQ(std::string(small, 10), std::string("Long=012\0\0", 10));
    n = GetPrivateProfileStringA("ResponseResult", nullptr, "", buffer, sizeof buffer, kFile);
    EXPECT_EQ(std::string(buffer, n + 1), std::string("ResultCode\0Quoted\0", n + 1));
}

TEST_F(ProfileApiTest, WritesChangeOnlyTheirLine)
{
    ASSERT_TRUE(WritePrivateProfileStringA("ResponseResult", "resultcode", "-5", kFile));
    ASSERT_TRUE(WritePrivateProfileStringA("Strings", "New", "v", kFile));
    ASSERT_TRUE(WritePrivateProfileStringA("Added", "K", "1", kFile));
    ASSERT_TRUE(WritePrivateProfileStringA("Strings", "Other", nullptr, kFile));
    EXPECT_EQ(Read(u"C:\\Windows\\TEMP\\setup.log"),
              "; a comment\r\n[ResponseResult]\r\nResultCode=-5\r\nQuoted = \"  spaced  \"\r\n[Strings]\r\n"
              "Long=0123456789\r\nNew=v\r\n[Added]\r\nK=1\r\n");
    ASSERT_TRUE(WritePrivateProfileStringA("Strings", nullptr, nullptr, kFile));
    char buffer[64];
    EXPECT_EQ(GetPrivateProfileSectionA("Strings", buffer, sizeof buffer, kFile), 0u);
    // A file name alone is in the Windows folder; a missing one is created.
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"V", u"fresh.ini"));
    EXPECT_EQ(Read(u"C:\\Windows\\fresh.ini"), "[S]\r\nK=V\r\n");
}

TEST_F(ProfileApiTest, MalformedFileIsNeitherReadNorOverwritten)
{
    Put(u"C:\\Windows\\bad.ini", "[Good]\r\nA=1\r\n[Broken\r\nB=2\r\n");
    char value[16];
    EXPECT_EQ(GetPrivateProfileStringA("Good", "A", "d", value, sizeof value, "bad.ini"), 1u);
    EXPECT_STREQ(value, "d");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_FALSE(WritePrivateProfileStringA("Good", "A", "9", "bad.ini"));
    EXPECT_EQ(Read(u"C:\\Windows\\bad.ini"), "[Good]\r\nA=1\r\n[Broken\r\nB=2\r\n");
}

} // namespace
