// The uninstall copies of a booted notebook's audio function: what a copy turns each line into, the
// removal installing the copies in reverse order and deleting emptied HKLM keys, the folder's life from
// one installation to the next, and copies nobody can vouch for being passed over.
#include "ini_file.h"

#include <string>
#include <vector>

#include "debug_log.h"
#include "dev_node.h"
#include "device.h"
#include "dvprep_machine.h"
#include "private_file.h"
#include "registry/registry_store.h"
#include "setup/setupapi_types.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/files/win_file_io.h"
#include "user/files/win_files.h"

namespace {

using dtest::DvprepMachine;
using dvprep::CINIFile;

constexpr char kFunctionIdPiece[] = "func_01&ven_0000&dev_0000";
constexpr char kFolder[] = "C:\\Ini";
constexpr char16_t kTestKey[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\UninstallTest";

// An INI of ours, ordered by `order`, whose section writes `value` on the driver key and under
// HKLM "SOFTWARE\UninstallTest\<value>".
std::string IniText(const std::string& value, int order, const std::string& flags = "")
{
    // The order line comes before [TASKS] and so belongs to Version. Each value gets an HKLM key
    // of its own below UninstallTest, so the tests can tell whose key was removed and whether the
    // shared parent went too.
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\nDEVTYPE_INI_FILE=1\r\nINI_ORDER=" + std::to_string(order) +
           "\r\n[TASKS]\r\nAddReg=Reg\r\nFLAGS=Flags\r\n[Flags]\r\n" + flags + "[Reg]\r\nHKR,," + value +
           ",0x10001,7\r\nHKLM,SOFTWARE\\UninstallTest\\" + value + ",Data,0x10001,1\r\n";
}

// Like a normal installation setup, but it also works out where the uninstall copies of this
// device must lie, so that tests can look into that folder directly.
struct Uninstall : DvprepMachine {
    Uninstall()
    {
        std::string error;
        EXPECT_TRUE(machine.Boot(&error)) << error;
        EXPECT_TRUE(node.CreateFromDeviceId(kFunctionIdPiece));
        element = node.Element();
        EXPECT_TRUE(node.WriteDriverKeyValue("InstallationPath", kFolder, DWORD(sizeof kFolder)));
        Files().CreateDirectories(u"C:\\Ini");
        PutFile(dtest::kMarker);
        dvprep::CreateDebugLog();
        dvprep::GetDebugLog()->Open("DvPrep.log", 0);
        char driver[260] {};
        // One byte is held back from the zeroed buffer, so the text stays terminated however much
        // is written.
        DWORD size = sizeof driver - 1;
        node.GetClassDeviceRegistryProperty(SPDRP_DRIVER, reinterpret_cast<BYTE*>(driver), &size);
        driverKey = driver;
        std::string folder = "C:\\Windows\\TEMP\\";
        for (char c : driverKey) {
            // The driver key reads as a class GUID, a backslash and a number. Dropping the
            // backslash turns {guid}\0001 into the single folder name {guid}0001 instead of two
            // nested folders.
            if (c != '\\') {
                folder += c;
            }
        }
        copyFolder = sim::FromUtf8(folder);
    }
    ~Uninstall() { dvprep::DeleteDebugLog(); }
    void Ini(const std::string& name, const std::string& text) { PutFile(u"C:\\Ini\\" + sim::FromUtf8(name), text); }
    void Run(DWORD mode)
    {
        CINIFile ini(node.Set(), &element);
        ini.Run(node.Set(), &element, mode);
    }
    std::string Copy(const std::string& name) { return Contents(copyFolder + u"\\" + sim::FromUtf8(name)); }
    // Asks just whether the value exists, whatever its data, since a removal is judged by its
    // absence.
    bool DriverValue(const char* name)
    {
        DWORD type = 0;
        DWORD data = 0;
        DWORD size = sizeof data;
        return node.ReadDriverKeyValue(name, &type, reinterpret_cast<BYTE*>(&data), &size) != 0;
    }
    // `below` must start with a backslash; an empty string asks about the UninstallTest key
    // itself.
    bool Key(std::u16string_view below) { return machine.Registry().KeyExists(std::u16string(kTestKey) + std::u16string(below)); }
    // The INI files the log shows opened, in order, by their file names.
    std::vector<std::string> Opened(const std::string& marker)
    {
        std::vector<std::string> names;
        for (const std::string& line : LogLines()) {
            if (const size_t at = line.find(marker); at != std::string::npos) {
                // Takes what follows the last backslash, so it relies on the logged path ending
                // the line.
                names.push_back(line.substr(line.rfind('\\') + 1));
            }
        }
        return names;
    }

    dvprep::CDevNode node;
    SP_DEVINFO_DATA element {};
    std::string driverKey;
    std::u16string copyFolder;
};

TEST(IniUninstall, TheCopyTurnsEveryAddingDirectiveAtALinesStartIntoItsRemovingTwin)
{
    // In the long case the semicolon and 258 x's fill 259 characters, so AddReg starts exactly
    // where the next piece is read. It has to stay as it is, because that piece continues a line.
    const struct Case {
        std::string line;
        std::string copied;
    } cases[] = {
        { "AddReg=Reg\n", "DelReg=Reg\n" },
        { "  AddReg = Reg\n", "  DelReg = Reg\n" },                       // indented by blanks
        { "\taddreg=Reg\n", "\tDelReg=Reg\n" },                           // a tab, lower case
        { "COPYFILES=Files\n", "DelFiles=Files\n" },
        { "RegisterDlls=Dlls\n", "UnregisterDlls=Dlls\n" },
        { "AddRegistry=Reg\n", "AddRegistry=Reg\n" },                     // another key
        { "HKR,,AddReg,,1\n", "HKR,,AddReg,,1\n" },
        { "DelReg=Old\n", "DelReg=Old\n" },
        // A line over 259 characters: its later piece is not a line's start.
        { ";" + std::string(258, 'x') + "AddReg=Reg\n", ";" + std::string(258, 'x') + "AddReg=Reg\n" },
        { "[TASKS]\n", "[TASKS]\n" },
    };
    Uninstall m;
    std::string text;
    std::string expected;
    for (const Case& c : cases) {
        // All cases go into one file, so a line that is lost or split shows up in the comparison
        // of the whole text. Most of them precede any section header: the conversion does not
        // depend on the section a line is in.
        text += c.line;
        expected += c.copied;
    }
    m.Ini("conv.ini", text);
    CINIFile ini(m.node.Set(), &m.element);
    // SetupForUninstall is called on its own here, so the test reads the class itself beforehand.
    ASSERT_TRUE(ini.ReadDeviceClass());
    ini.SetupForUninstall("C:\\Ini\\conv.ini", "TASKS");
    EXPECT_EQ(m.Copy("conv.ini"), expected);
    // The folder and the copy are out of every other user's reach.
    EXPECT_TRUE(dvprep::IsPrivatePath(sim::ToUtf8(m.copyFolder).c_str()));
    EXPECT_TRUE(dvprep::IsPrivatePath((sim::ToUtf8(m.copyFolder) + "\\conv.ini").c_str()));
}

TEST(IniUninstall, TheRemovalUndoesTheCopiesInReverseOrderAndDeletesTheEmptiedKeys)
{
    Uninstall m;
    m.Ini("a.ini", IniText("First", 1));
    m.Ini("b.ini", IniText("Second", 2));
    // Without INI_ORDER this file counts as 99 and comes after a.ini (1) and b.ini (2).
    m.Ini("sibling.ini", "[Version]\r\nSignature=\"$Windows NT$\"\r\nDEVTYPE_NORVEX_INI_FILE=1\r\n"
                         "[TASKS]\r\nAddReg=Reg\r\n[Reg]\r\nHKLM,SOFTWARE\\UninstallTest\\Sibling,Data,0x10001,1\r\n");
    m.Run(dvprep::kModeInstallPost);
    ASSERT_TRUE(m.DriverValue("First") && m.DriverValue("Second"));
    ASSERT_TRUE(m.Key(u"\\First") && m.Key(u"\\Second"));
    EXPECT_NE(m.Copy("a.ini").find("DelReg=Reg"), std::string::npos);
    EXPECT_NE(m.Copy("sibling.ini").find("AddReg=Reg"), std::string::npos);   // the sibling's file, unchanged

    // The installation's lines go with the old log, so Opened() below sees nothing but what the
    // removal writes.
    dvprep::GetDebugLog()->Close();
    m.Files().Delete(dtest::kLog);
    dvprep::GetDebugLog()->Open("DvPrep.log", 0);
    m.Run(dvprep::kModeRemovePre);
    EXPECT_FALSE(m.DriverValue("First"));
    EXPECT_FALSE(m.DriverValue("Second"));
    // An empty suffix means the parent key, which can disappear only once both First and Second
    // are gone from under it.
    EXPECT_FALSE(m.Key(u""));                                             // the emptied keys and their parent
    EXPECT_EQ(m.Opened("szUninstallINIFile = "), (std::vector<std::string> { "sibling.ini", "b.ini", "a.ini" }))
        << "the copies in reverse order; the sibling's file (no order: last installed) is passed over";

    // Needs no device: the folder name is formed from the driver key text alone.
    CINIFile ini;
    ini.CleanUpPreviousINIInstall(m.driverKey.c_str());
    EXPECT_FALSE(m.Exists(m.copyFolder));
}

TEST(IniUninstall, AReinstallationEmptiesTheFolderFirst)
{
    Uninstall m;
    m.Ini("a.ini", IniText("First", 1));
    m.Ini("b.ini", IniText("Second", 2));
    m.Run(dvprep::kModeInstallPost);
    // Confirms that the copy existed, or its absence after the second run would say nothing.
    ASSERT_FALSE(m.Copy("b.ini").empty());
    // With its source gone, b.ini takes no part in the second run, so any copy of it found later
    // would be left over from the first.
    m.Files().Delete(u"C:\\Ini\\b.ini");
    m.Run(dvprep::kModeUpgradePost);
    EXPECT_FALSE(m.Exists(m.copyFolder + u"\\b.ini"));                    // gone without being undone
    // The copy was deleted, not installed, so the value written by the first run remains.
    EXPECT_TRUE(m.DriverValue("Second"));
    EXPECT_FALSE(m.Copy("a.ini").empty());
}

TEST(IniUninstall, ACopyAStandardUserPlantedIsNeverInstalled)
{
    Uninstall m;
    sim::Process& user = m.machine.Processes().Create({ .imageName = u"user.exe", .is32Bit = false,
                                                        .token = sim::TokenKind::StandardUser });
    const std::string folder = sim::ToUtf8(m.copyFolder);
    // A valid file that is marked as ours and would write its values if installed, so its contents
    // give no reason to pass it over.
    const std::string planted = IniText("Planted", 1);
    {
        // The calls inside this block are made as the standard user, who therefore owns the folder
        // and the file. The scope ends before the removal runs.
        sim::ProcessScope scope(user);
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        // CREATE_NEW fails if the file exists, so success proves that this user created it.
        HANDLE file = CreateFileA((folder + "\\x.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, planted.data(), DWORD(planted.size()), &written, nullptr));
        CloseHandle(file);
    }
    m.Run(dvprep::kModeRemovePre);
    EXPECT_FALSE(m.Key(u"\\Planted"));
    EXPECT_FALSE(m.DriverValue("Planted"));
    // The log shows that the copy was found and skipped, which the missing values alone could not
    // tell from its never having been seen.
    EXPECT_FALSE(m.Opened("Skipped, not private : ").empty());
    // The next installation cannot use that folder either: the user's files go first.
    m.Ini("a.ini", IniText("First", 1));
    m.Run(dvprep::kModeInstallPost);
    // The folder has the same path as the user's, but has to be private again before new copies
    // are put into it.
    EXPECT_TRUE(dvprep::IsPrivatePath(folder.c_str()));
    EXPECT_FALSE(m.Exists(m.copyFolder + u"\\x.ini"));
    EXPECT_FALSE(m.Copy("a.ini").empty());
}

}  // namespace
