#include "user/files/win_files.h"
#include "user/files/win_find.h"

#include <gtest/gtest.h>

#include "registry/machine_registry.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"

namespace {

TEST(WinFiles, RelativePathsUseTheProcessFolderAndErrorsAreWindows)
{
    sim::Context context;
    sim::AttachThread attach(context);
    sim::Process& process = context.Service<sim::ProcessTable>().Create({ .currentDirectory = u"C:\\Windows\\TEMP" });
    sim::ProcessScope scope(process);
    ASSERT_TRUE(CopyFileW(u"C:\\Windows\\TEMP\\none", u"x", FALSE) == FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(context.Service<sim::FileSystem>().WriteAll(u"C:\\Windows\\TEMP\\a.ini", std::vector<BYTE> { 'x' }), 0u);
    ASSERT_TRUE(CopyFileA("a.ini", "b.ini", TRUE));
    EXPECT_NE(GetFileAttributesA("C:\\Windows\\TEMP\\B.INI"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(SetFileAttributesA("b.ini", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(DeleteFileA("b.ini"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Nope\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(MoveFileExA("a.ini", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(context.Service<sim::FileSystem>().PendingRenames().size(), 1u);
}

TEST(WinFiles, FolderCallsAndTheirBufferProtocol)
{
    sim::Context context;
    sim::AttachThread attach(context);
    char small[4];
    EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), 11u);         // "C:\Windows" and its terminator
    char folder[64];
    EXPECT_EQ(GetSystemDirectoryA(folder, sizeof folder), 19u);
    EXPECT_STREQ(folder, "C:\\Windows\\System32");
    EXPECT_EQ(GetTempPathA(sizeof folder, folder), 33u);
    EXPECT_STREQ(folder, "C:\\Users\\User\\AppData\\Local\\Temp\\");
    auto& store = context.Service<sim::MachineRegistry>().Store();
    const std::u16string user = store.CurrentUserSid();
    store.SetCurrentUserSid(u"S-1-5-18");                              // as the installer's server side
    EXPECT_EQ(GetTempPathA(sizeof folder, folder), 16u);
    EXPECT_STREQ(folder, "C:\\Windows\\TEMP\\");
    store.SetCurrentUserSid(user);
}

} // namespace

namespace {

TEST(WinFiles, FindWalksTheListingInOrderAndClosesItsHandle)
{
    sim::Context context;
    sim::AttachThread attach(context);
    sim::Process& process = context.Service<sim::ProcessTable>().Create({ .currentDirectory = u"C:\\Windows" });
    sim::ProcessScope scope(process);
    for (std::u16string_view name : { u"C:\\Windows\\INF\\oem10.inf", u"C:\\Windows\\INF\\OEM2.INF",
                                      u"C:\\Windows\\INF\\oem1.inf", u"C:\\Windows\\INF\\oem1.pnf" }) {
        ASSERT_EQ(context.Service<sim::FileSystem>().WriteAll(name, std::vector<BYTE> { 'x' }), 0u);
    }
    WIN32_FIND_DATAA data {};
    HANDLE find = FindFirstFileA("INF\\OEM*.INF", &data);                  // relative to C:\Windows
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::string> names { data.cFileName };
    while (FindNextFileA(find, &data)) {
        names.emplace_back(data.cFileName);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(names, (std::vector<std::string> { "oem1.inf", "oem10.inf", "OEM2.INF" }));
    EXPECT_EQ(data.nFileSizeLow, 1u);
    EXPECT_TRUE(FindClose(find));
    EXPECT_FALSE(FindNextFileA(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FindFirstFileA("C:\\Windows\\INF\\*.cab", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileA("C:\\NoFolder\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace
