#include "user/files/file_system.h"

#include <gtest/gtest.h>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "user/files/open_file.h"

namespace {

using sim::FileOpenRequest;
using sim::FileSystem;

std::vector<BYTE> Bytes(std::string_view text) { return { text.begin(), text.end() }; }

class FileSystemTest : public ::testing::Test {
protected:
    void Put(std::u16string_view path, std::string_view text = "x")
    {
        ASSERT_EQ(files.WriteAll(path, Bytes(text)), ERROR_SUCCESS) << sim::ToUtf8(path);
    }
    FileSystem files;
};

TEST_F(FileSystemTest, DeleteGivesWindowsErrorCodes)
{
    ASSERT_EQ(files.CreateDirectory(u"C:\\Pkg"), ERROR_SUCCESS);
    Put(u"C:\\Pkg\\plain.dll");
    Put(u"C:\\Pkg\\loaded.dll");
    Put(u"C:\\Pkg\\readonly.ini");
    Put(u"C:\\Pkg\\locked.log");
    Put(u"C:\\Pkg\\shared.log");
    ASSERT_EQ(files.MapImage(u"C:\\Pkg\\LOADED.DLL"), ERROR_SUCCESS);
    ASSERT_EQ(files.SetAttributes(u"C:\\Pkg\\readonly.ini", FILE_ATTRIBUTE_READONLY), ERROR_SUCCESS);
    auto locked = files.Open(u"C:\\Pkg\\locked.log", { .access = GENERIC_READ, .share = FILE_SHARE_READ });
    auto shared = files.Open(u"C:\\Pkg\\shared.log",
                             { .access = GENERIC_READ, .share = FILE_SHARE_READ | FILE_SHARE_DELETE });
    ASSERT_TRUE(locked.file && shared.file);

    struct Case { std::u16string_view path; DWORD error; };
    const Case cases[] = {
        { u"C:\\Pkg\\plain.dll", ERROR_SUCCESS },
        { u"C:\\Pkg\\plain.dll", ERROR_FILE_NOT_FOUND },            // gone now
        { u"C:\\Missing\\x.dll", ERROR_PATH_NOT_FOUND },
        { u"C:\\Pkg\\loaded.dll", ERROR_ACCESS_DENIED },            // mapped as a loaded module
        { u"C:\\Pkg\\readonly.ini", ERROR_ACCESS_DENIED },
        { u"C:\\Pkg\\locked.log", ERROR_SHARING_VIOLATION },        // open without FILE_SHARE_DELETE
        { u"C:\\Pkg\\shared.log", ERROR_SUCCESS },
        { u"C:\\Pkg", ERROR_ACCESS_DENIED },                        // a folder
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files.Delete(c.path), c.error) << sim::ToUtf8(c.path);
    }
    // The handle of a file deleted under FILE_SHARE_DELETE still reads its data.
    BYTE byte = 0;
    DWORD read = 0;
    EXPECT_EQ(shared.file->Read({ &byte, 1 }, &read), ERROR_SUCCESS);
    EXPECT_EQ(read, 1u);
    // Clearing the attribute, unmapping and closing make the rest deletable.
    ASSERT_EQ(files.SetAttributes(u"C:\\Pkg\\readonly.ini", FILE_ATTRIBUTE_NORMAL), ERROR_SUCCESS);
    ASSERT_EQ(files.UnmapImage(u"C:\\Pkg\\loaded.dll"), ERROR_SUCCESS);
    locked.file.reset();
    for (std::u16string_view path : { u"C:\\Pkg\\readonly.ini", u"C:\\Pkg\\loaded.dll", u"C:\\Pkg\\locked.log" }) {
        EXPECT_EQ(files.Delete(path), ERROR_SUCCESS) << sim::ToUtf8(path);
    }
}

TEST_F(FileSystemTest, SharingIsCheckedBothWays)
{
    Put(u"C:\\Windows\\TEMP\\a.txt");
    auto reader = files.Open(u"C:\\Windows\\TEMP\\a.txt", { .access = GENERIC_READ, .share = FILE_SHARE_READ });
    ASSERT_EQ(reader.error, ERROR_SUCCESS);
    struct Case { DWORD access; DWORD share; DWORD error; };
    const Case cases[] = {
        { GENERIC_READ, FILE_SHARE_READ, ERROR_SUCCESS },
        { GENERIC_WRITE, FILE_SHARE_READ, ERROR_SHARING_VIOLATION },            // the reader shares no write
        { GENERIC_READ, FILE_SHARE_WRITE, ERROR_SHARING_VIOLATION },            // the new open shares no read
        { GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, ERROR_SUCCESS },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files.Open(u"C:\\Windows\\TEMP\\a.txt", { .access = c.access, .share = c.share }).error, c.error)
            << std::hex << c.access << " " << c.share;
    }
    EXPECT_EQ(files.Open(u"C:\\Windows\\TEMP\\a.txt", { .access = GENERIC_READ, .disposition = CREATE_NEW }).error,
              ERROR_FILE_EXISTS);
    auto again = files.Open(u"C:\\windows\\temp\\A.TXT",
                            { .access = GENERIC_READ, .share = FILE_SHARE_READ, .disposition = OPEN_ALWAYS });
    EXPECT_EQ(again.error, ERROR_SUCCESS);
    EXPECT_TRUE(again.existed);
}

TEST_F(FileSystemTest, FindListsInNtfsOrderWithDotEntries)
{
    ASSERT_EQ(files.CreateDirectory(u"C:\\Pkg"), ERROR_SUCCESS);
    for (std::u16string_view name : { u"oem10.inf", u"OEM2.INF", u"b.txt", u"oem1.pnf", u"_x.inf", u"Oem1.inf" }) {
        Put(u"C:\\Pkg\\" + std::u16string(name));
    }
    std::vector<sim::FindEntry> found;
    ASSERT_EQ(files.Find(u"C:\\Pkg\\OEM*.INF", &found), ERROR_SUCCESS);
    std::vector<std::string> names;
    for (const auto& entry : found) {
        names.push_back(sim::ToUtf8(entry.name));
    }
    // Upper-cased: "OEM1.INF" < "OEM10.INF" < "OEM2.INF"; the names keep their own case.
    EXPECT_EQ(names, (std::vector<std::string> { "Oem1.inf", "oem10.inf", "OEM2.INF" }));

    ASSERT_EQ(files.Find(u"C:\\Pkg\\*.*", &found), ERROR_SUCCESS);
    names.clear();
    for (const auto& entry : found) {
        names.push_back(sim::ToUtf8(entry.name));
    }
    // "." sorts before "OEM1.PNF"'s digits; '_' (0x5F) after every upper-case letter.
    EXPECT_EQ(names, (std::vector<std::string> { ".", "..", "b.txt", "Oem1.inf", "oem1.pnf", "oem10.inf",
                                                 "OEM2.INF", "_x.inf" }));
    EXPECT_EQ(files.Find(u"C:\\Pkg\\*.cab", &found), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(files.Find(u"C:\\Nope\\*.*", &found), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileSystemTest, DelayedMovesApplyAtReboot)
{
    Put(u"C:\\Windows\\System32\\dvx.dll", "old");
    Put(u"C:\\Windows\\TEMP\\dvx.new", "new");
    ASSERT_EQ(files.MapImage(u"C:\\Windows\\System32\\dvx.dll"), ERROR_SUCCESS);
    EXPECT_EQ(files.Delete(u"C:\\Windows\\System32\\dvx.dll"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(files.Move(u"C:\\Windows\\System32\\dvx.dll", u"", MOVEFILE_DELAY_UNTIL_REBOOT), ERROR_SUCCESS);
    ASSERT_EQ(files.Move(u"C:\\Windows\\TEMP\\dvx.new", u"C:\\Windows\\System32\\dvx.dll",
                         MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING), ERROR_SUCCESS);
    ASSERT_EQ(files.PendingRenames().size(), 2u);
    EXPECT_TRUE(files.Exists(u"C:\\Windows\\TEMP\\dvx.new"));       // nothing happens before the reboot

    files.ApplyPendingRenames();
    std::vector<BYTE> data;
    ASSERT_EQ(files.ReadAll(u"C:\\Windows\\System32\\dvx.dll", &data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes("new"));
    EXPECT_FALSE(files.Exists(u"C:\\Windows\\TEMP\\dvx.new"));
    EXPECT_TRUE(files.PendingRenames().empty());
}

TEST_F(FileSystemTest, MoveCopyAndFolders)
{
    Put(u"C:\\Windows\\TEMP\\a.dll", "module");
    ASSERT_EQ(files.SetModuleIdentity(u"C:\\Windows\\TEMP\\a.dll", u"dvprep.dll"), ERROR_SUCCESS);
    // A copy keeps its module identity, so a copied module loads as itself.
    ASSERT_EQ(files.Copy(u"C:\\Windows\\TEMP\\a.dll", u"C:\\Windows\\TEMP\\copy.dll", true), ERROR_SUCCESS);
    EXPECT_EQ(sim::ToUtf8(files.ModuleIdentity(u"C:\\Windows\\TEMP\\COPY.DLL")), "dvprep.dll");
    EXPECT_EQ(files.Copy(u"C:\\Windows\\TEMP\\a.dll", u"C:\\Windows\\TEMP\\copy.dll", true), ERROR_FILE_EXISTS);
    EXPECT_EQ(files.Copy(u"C:\\Windows\\TEMP\\a.dll", u"C:\\Windows\\TEMP\\copy.dll", false), ERROR_SUCCESS);
    ASSERT_EQ(files.MapImage(u"C:\\Windows\\TEMP\\copy.dll"), ERROR_SUCCESS);
    EXPECT_EQ(files.Copy(u"C:\\Windows\\TEMP\\a.dll", u"C:\\Windows\\TEMP\\copy.dll", false), ERROR_SHARING_VIOLATION);
    // A loaded module can be renamed, not replaced.
    EXPECT_EQ(files.Move(u"C:\\Windows\\TEMP\\a.dll", u"C:\\Windows\\TEMP\\copy.dll", MOVEFILE_REPLACE_EXISTING),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.Move(u"C:\\Windows\\TEMP\\copy.dll", u"C:\\Windows\\TEMP\\old.dll", 0), ERROR_SUCCESS);
    EXPECT_EQ(files.Move(u"C:\\Windows\\TEMP\\a.dll", u"C:\\Windows\\TEMP\\old.dll", 0), ERROR_ALREADY_EXISTS);

    EXPECT_EQ(files.CreateDirectory(u"C:\\A\\B"), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(files.CreateDirectories(u"C:\\A\\B"), ERROR_SUCCESS);
    EXPECT_EQ(files.CreateDirectory(u"C:\\a\\b"), ERROR_ALREADY_EXISTS);
    Put(u"C:\\A\\B\\f.txt");
    EXPECT_EQ(files.RemoveDirectory(u"C:\\A\\B"), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(files.RemoveDirectory(u"C:\\A\\B\\f.txt"), ERROR_DIRECTORY);
    EXPECT_EQ(files.Move(u"C:\\A", u"C:\\A\\B\\A", 0), ERROR_ACCESS_DENIED);
    ASSERT_EQ(files.Delete(u"C:\\A\\B\\f.txt"), ERROR_SUCCESS);
    EXPECT_EQ(files.RemoveDirectory(u"C:\\A\\B"), ERROR_SUCCESS);

    DWORD attributes = 0;
    ASSERT_EQ(files.GetAttributes(u"C:\\Windows\\INF", &attributes), ERROR_SUCCESS);
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(files.GetAttributes(u"C:\\Windows\\INF\\none.inf", &attributes), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(files.GetAttributes(u"C:\\Nope\\none.inf", &attributes), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileSystemTest, TempFolderDependsOnTheUser)
{
    EXPECT_EQ(sim::ToUtf8(files.TempPathFor(FileSystem::kSystemSid)), "C:\\Windows\\TEMP\\");
    const std::u16string user = files.TempPathFor(u"S-1-5-21-1-2-3-1001");
    EXPECT_EQ(sim::ToUtf8(user), "C:\\Users\\User\\AppData\\Local\\Temp\\");
    EXPECT_TRUE(files.Exists(user));
}

} // namespace
