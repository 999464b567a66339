// A file the co-installer writes into the shared TEMP folder and installs with its own rights: whatever a
// standard user left there under that name is gone first, and the new file is out of that user's reach.
#include "private_file.h"

#include <string>

#include "dvprep_machine.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/files/win_file_io.h"
#include "user/files/win_files.h"

namespace {

using dtest::DvprepMachine;

constexpr char kPath[] = "C:\\Windows\\TEMP\\ABitMap.ini";
constexpr char16_t kWidePath[] = u"C:\\Windows\\TEMP\\ABitMap.ini";

// Writes `text` into a file of the calling process, as CREATE_ALWAYS would; false when refused.
bool WriteAs(const char* path, const char* text, DWORD disposition)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, text, DWORD(std::char_traits<char>::length(text)), &written, nullptr);
    CloseHandle(file);
    return ok;
}

TEST(PrivateFile, APlantedFileIsReplacedAndTheNewOneIsOutOfTheUsersReach)
{
    DvprepMachine m;
    sim::Process& user = m.machine.Processes().Create({ .imageName = u"user.exe", .is32Bit = false,
                                                        .token = sim::TokenKind::StandardUser });
    {
        sim::ProcessScope scope(user);
        ASSERT_TRUE(WriteAs(kPath, "[BitMapRegEdit]\nHKR,,Planted,,\"evil\"\n", CREATE_NEW));
        ASSERT_TRUE(WriteAs("C:\\Windows\\TEMP\\swap.ini", "swapped", CREATE_NEW));
    }
    dvprep::CPrivateFile file;
    ASSERT_TRUE(file.Create(kPath));
    ASSERT_TRUE(file.Write("[BitMapRegEdit]\n"));
    file.Close();
    {
        // Between the write and the install, every way of changing what the installer will read fails.
        sim::ProcessScope scope(user);
        EXPECT_FALSE(WriteAs(kPath, "HKR,,Planted,,\"evil\"\n", OPEN_EXISTING));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(WriteAs(kPath, "HKR,,Planted,,\"evil\"\n", CREATE_ALWAYS));
        EXPECT_EQ(CreateFileA(kPath, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_FALSE(DeleteFileA(kPath));
        EXPECT_FALSE(MoveFileExA("C:\\Windows\\TEMP\\swap.ini", kPath, MOVEFILE_REPLACE_EXISTING));
        EXPECT_FALSE(CopyFileA("C:\\Windows\\TEMP\\swap.ini", kPath, FALSE));
        EXPECT_FALSE(MoveFileExA(kPath, "C:\\Windows\\TEMP\\moved.ini", 0));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(m.Contents(kWidePath), "[BitMapRegEdit]\n");
}

TEST(PrivateFile, AFileThatCannotBeDeletedIsNotWritten)
{
    DvprepMachine m;
    sim::Process& user = m.machine.Processes().Create({ .imageName = u"user.exe", .is32Bit = false,
                                                        .token = sim::TokenKind::StandardUser });
    HANDLE held = INVALID_HANDLE_VALUE;
    {
        // The planting user keeps its file open without sharing its deletion.
        sim::ProcessScope scope(user);
        held = CreateFileA(kPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(held, "planted", 7, &written, nullptr));
    }
    dvprep::CPrivateFile file;
    EXPECT_FALSE(file.Create(kPath));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Write("[BitMapRegEdit]\n"));
    {
        sim::ProcessScope scope(user);
        CloseHandle(held);
    }
    EXPECT_EQ(m.Contents(kWidePath), "planted");
}

}  // namespace
