#include "user/files/win_files.h"

#include <gtest/gtest.h>

#include "registry/machine_registry.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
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
