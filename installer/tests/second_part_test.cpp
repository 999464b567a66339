// The second part on a kind-1 notebook: a package whose INI file waits for the device installer is
// installed through the machine's device installer, and rundll32 runs the deferred file in its own
// process; the restart hand-off, the wait for a quiet device installer, the library copy rundll32 is
// given, and the DIFx library beside the uninstaller.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "adapter/driver_entry.h"
#include "base/wide_string.h"
#include "debug_log.h"
#include "device.h"
#include "dvprep_machine.h"
#include "dvprep_module.h"
#include "entry_points.h"
#include "ini_file.h"
#include "machine/module_catalog.h"
#include "setup/device_installer.h"
#include "user/core/system_info.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/core/win_sync_ansi.h"
#include "user/core/winreg.h"
#include "user/files/win_file_io.h"
#include "user/files/win_files.h"
#include "user/process/outside_programs.h"
#include "user/process/win_shell.h"

namespace {

using dtest::DvprepMachine;

// The tests put their INI files in this same folder, where the installation picks them up.
constexpr char16_t kInf[] = u"C:\\Pkg\\dvtest.inf";
// Lies under HKEY_LOCAL_MACHINE. Its values are named "0", "1" and so on, and each holds the full
// path of one deferred INI file.
constexpr char kDeferredKey[] = "Software\\QTRA_DVPREP";

// Builds the INF of the test package. `uninstallLines` lands at the end of [Dev.Reg], so its lines
// are processed as further AddReg entries. `coInstallers` becomes the data of the multi-string
// CoInstallers32 value (flag 0x10000): quoted "library,entry" items separated by commas, called in
// that order.
std::string PackageInf(const std::string& coInstallers, const std::string& uninstallLines)
{
    return R"([Version]
Signature   = "$Windows NT$"
Class       = MEDIA
ClassGuid   = {4d36e96c-e325-11ce-bfc1-08002be10318}
Provider    = Maker
DriverVer   = 06/01/2026,6.0.1.42

[Manufacturer]
Maker = Models, NTamd64

[Models.NTamd64]
Dev = Dev, HDAUDIO\FUNC_01&VEN_5154&DEV_7610

[Dev.NTamd64]
AddReg = Dev.Reg

[Dev.Reg]
HKR,,CompanyName,,"Acme"
HKR,,ProductName,,"Audio"
HKR,,InstallationPath,,"%1%"
)" + uninstallLines + R"(
[Dev.NTamd64.CoInstallers]
AddReg = Dev.CoReg
CopyFiles = Dev.CoCopy

[Dev.CoCopy]
dvprep.dll

[SourceDisksNames]
1 = Disk

[SourceDisksFiles]
dvprep.dll = 1

[DestinationDirs]
Dev.CoCopy = 11

[Dev.NTamd64.Services]
AddService = QHDA64, 0x2, Dev.Service

[Dev.Service]
ServiceType   = 1
StartType     = 3
ErrorControl  = 1
ServiceBinary = %12%\QHDA64.sys

[Dev.CoReg]
HKR,,CoInstallers32,0x10000,)" + coInstallers + "\n";
}

// An INI of ours beside the INF: its section writes `value` = 5 on the driver key.
std::string IniText(const std::string& value, const std::string& flags)
{
    // `flags` is pasted in front of the [Reg] header, so each flag line must bring its own line
    // end or the header would be glued to it. [Reg] comes last on purpose: text a caller appends
    // still belongs to it until a new section header follows. Flag 0x10001 makes the value a
    // DWORD, and DriverValue looks for the same 5.
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\nDEVTYPE_INI_FILE=1\r\n[TASKS]\r\nAddReg=Reg\r\nFLAGS=Flags\r\n"
           "[Flags]\r\n" + flags + "[Reg]\r\nHKR,," + value + ",0x10001,5\r\n";
}

// A library that answers the identification call with another text.
DWORD OtherId(char* buffer)
{
    // The text has 31 characters, so 32 bytes include its terminator; the caller's buffer must
    // hold at least that many.
    std::memcpy(buffer, "SOMEONE_ELSES_PRIMARY_DVPREP_ID", 32);
    return 0;
}

// Does nothing and reports success, so the installation goes on to the next co-installer in the
// list.
DWORD OtherCoInstaller(DI_FUNCTION, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA) { return NO_ERROR; }

// A machine booted with the package in place but not yet installed. A test adds its INI files
// first, then calls Install, then WaitForRundll before it looks at what the second part did. The
// two constructor arguments go into the INF unchanged.
struct SecondPart : DvprepMachine {
    explicit SecondPart(const std::string& coInstallers = "\"dvprep.dll,QAUDCoInstaller\"",
                        const std::string& uninstallLines = "")
        : DvprepMachine({ .windows = sim::WindowsRelease::Seven, .codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec" })
    {
        auto& catalog = machine.Ctx().Service<sim::ModuleCatalog>();
        dvprep::AddDvPrepModule(catalog);
        catalog.AddDriver(u"QHDA64.sys", qhda::DriverEntry);
        // Exports the identification function under the name GetDvPrepID but answers with a
        // foreign text. "Other" is the entry a test can list in CoInstallers32.
        catalog.AddLibrary(u"other.dll", { { "GetDvPrepID", reinterpret_cast<void*>(&OtherId) },
                                           { "Other", reinterpret_cast<void*>(&OtherCoInstaller) } });
        installer().SetOptions({ .vistaOrLater = true });
        PutFile(kInf, PackageInf(coInstallers, uninstallLines));
        // The INF's CopyFiles section takes the library from here to System32 (folder 11).
        // other.dll is not in that section and is therefore put into System32 directly.
        PutFile(u"C:\\Pkg\\dvprep.dll", "dvprep");
        PutFile(u"C:\\Windows\\System32\\other.dll", "other");
        PutFile(u"C:\\Windows\\System32\\RUNDLL32.EXE", "rundll32");
        PutFile(dtest::kMarker);
        std::string error;
        // An ASSERT macro cannot be used in a constructor, so a failed boot is reported here and
        // the test body still runs.
        EXPECT_TRUE(machine.Boot(&error)) << error;
        device = machine.FunctionNode();
    }
    sim::DeviceInstaller& installer() { return machine.Ctx().Service<sim::DeviceInstaller>(); }
    // The EXPECT prints the installer's own message; the result is returned as well, so that the
    // caller's ASSERT can end the test.
    DWORD Install()
    {
        sim::InstallOutcome outcome;
        const DWORD result = installer().Install(device, kInf, &outcome);
        EXPECT_EQ(result, ERROR_SUCCESS) << outcome.message;
        return result;
    }
    // Waits until every rundll32 process started so far has ended.
    void WaitForRundll()
    {
        // The name is matched with its case, so this relies on the image name being written in
        // capitals. With no such process it returns at once, which is why tests that expect no
        // second part can call it too.
        for (sim::Process* p : machine.Processes().All()) {
            if (p->ImageName().find(u"RUNDLL32") != std::u16string::npos) {
                EXPECT_TRUE(p->WaitForExit(sim::Seconds(600)));
            }
        }
    }
    std::vector<sim::OutsideProgramRun> RundllRuns()
    {
        // Filters the record of started programs, which still lists a run after its process has
        // ended.
        std::vector<sim::OutsideProgramRun> runs;
        for (const sim::OutsideProgramRun& r : machine.Ctx().Service<sim::OutsidePrograms>().Runs()) {
            if (sim::WideEqualNoCase(r.program, u"RUNDLL32.EXE")) {
                runs.push_back(r);
            }
        }
        return runs;
    }
    // True only if the device is found, the value exists on its driver key and it holds the 5 that
    // IniText writes. A missing device, a missing value and another number all give false.
    bool DriverValue(const char* name)
    {
        dvprep::CDevNode node;
        DWORD type = 0;
        DWORD data = 0;
        DWORD size = sizeof data;
        return node.CreateFromDeviceId("FUNC_01&VEN_5154") &&
               node.ReadDriverKeyValue(name, &type, reinterpret_cast<BYTE*>(&data), &size) != 0 && data == 5;
    }
    // Any failure to open the key counts as absent, not just a missing key.
    bool KeyExists(const char* path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    // Counts lines, not occurrences: a line holding the text twice adds one. Case matters.
    size_t LogCount(const std::string& text)
    {
        const std::vector<std::string> lines = LogLines();
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    // The scope makes the call run as the user's process, so the answer is that user's TEMP folder
    // and not the installer's. The path ends with a backslash, so callers append a file name
    // directly.
    std::string UserTemp()
    {
        sim::ProcessScope scope(user);
        char temp[260] {};
        GetTempPathA(sizeof temp, temp);
        return temp;
    }
    // Stays 0 until the constructor has booted the machine; Install and Remove are both given this
    // node.
    DEVINST device = 0;
    // A process of the logged-on user without elevation.
    sim::Process& user = machine.Processes().Create({ .imageName = u"user.exe", .is32Bit = false,
                                                      .token = sim::TokenKind::StandardUser });
};

// Two INI files, one plain and one with DEFER_INSTALL: the first must be in effect when Install
// returns, the second once rundll32 has ended.
TEST(SecondPart, ADeferredFileIsInstalledByRundll32OnceTheInstallerIsQuiet)
{
    SecondPart m;
    m.PutFile(u"C:\\Pkg\\early.ini", IniText("Early", ""));
    m.PutFile(u"C:\\Pkg\\late.ini", IniText("Late", "DEFER_INSTALL=1\r\nRESET_DEVICE=2\r\n"));
    // The next three polls report an installation still pending, which gives the three "Still
    // Waiting.." lines counted below.
    m.installer().SetPendingInstallPolls(3);
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    EXPECT_TRUE(m.DriverValue("Early"));
    m.WaitForRundll();
    EXPECT_TRUE(m.DriverValue("Late"));
    // The second part deletes the list once its file is installed, so a later run does not find it
    // again.
    EXPECT_FALSE(m.KeyExists(kDeferredKey));
    const std::vector<sim::OutsideProgramRun> runs = m.RundllRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].elevated);
    // The user's TEMP folder: the post-install work runs in the user's session on Windows 7.
    const std::string copy = m.UserTemp() + "dvprep.dll";
    // The comparison is exact: two blanks after the quoted program name, and the device ID in
    // lower case right behind -U.
    EXPECT_EQ(sim::ToUtf8(runs[0].commandLine),
              "\"RUNDLL32.EXE\"  " + copy + ",INIFilePart2  -Uhdaudio\\func_01&ven_5154&dev_7610");
    EXPECT_EQ(m.LogCount("Still Waiting.."), 3u);
    dvprep::CDevNode node;
    ASSERT_TRUE(node.CreateFromDeviceId("FUNC_01&VEN_5154"));
    EXPECT_TRUE(node.IsStarted());                             // disabled and enabled again by its reset
    // The deferred file leaves its uninstall copy, the removal undoes it.
    sim::InstallOutcome outcome;
    ASSERT_EQ(m.installer().Remove(m.device, &outcome), ERROR_SUCCESS);
    EXPECT_TRUE(m.Exists(sim::FromUtf8(copy)));                // the library copy stays in TEMP
}

// The appended HKR line falls into [Reg], the last section of IniText, and the application section
// follows it.
TEST(SecondPart, AFileThatRenamesTheDeviceRunsItsApplicationsInTheSecondPart)
{
    SecondPart m;
    // Its "DriverDesc" line defers it; the first part passes over its application section.
    m.PutFile(u"C:\\Pkg\\rename.ini", IniText("Renamed", "") + "HKR,,DriverDesc,,\"Renamed audio\"\r\n"
                                                                  "[InstallApp]\r\nInstallApp=setup.exe\r\n");
    m.PutFile(u"C:\\Pkg\\setup.exe", "setup");
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    // Has to be checked before the wait: the whole file is put off, not only its DriverDesc line,
    // so even the ordinary value is still missing.
    EXPECT_FALSE(m.DriverValue("Renamed"));
    m.WaitForRundll();
    EXPECT_TRUE(m.DriverValue("Renamed"));
    size_t setups = 0;
    for (const sim::OutsideProgramRun& r : m.machine.Ctx().Service<sim::OutsidePrograms>().Runs()) {
        // Adds 1 for each match. A total of 1 shows that the application ran, and that it did not
        // run in both parts.
        setups += sim::WideEqualNoCase(r.program, u"setup.exe");
    }
    EXPECT_EQ(setups, 1u);
}

// Calls the second part directly with three command lines. In the first, the text between "-U" and
// " -R" splits at the backslash into enumerator HDAUDIO and the ID to search for. In the second
// there is no backslash, so the enumerator reads PCI, yet the device is still found.
TEST(SecondPart, TheDeviceIdIsTheTextAfterUpToTheNextOption)
{
    const struct Case {
        const char* line;
        const char* enumerator;
        bool found;
    } cases[] = {
        { " -UHDAUDIO\\FUNC_01&VEN_5154&DEV_7610 -R", "HDAUDIO", true },    // the blank before "-R" is not searched
        { " -UFUNC_01&VEN_5154", "PCI", true },                               // no backslash: searched whole
        { " -UHDAUDIO\\FUNC_01&VEN_9999", "HDAUDIO", false },
    };
    for (const Case& c : cases) {
        // Each case gets a machine of its own, so the deferred key or driver value of one cannot
        // affect the next.
        SecondPart m;
        ASSERT_EQ(m.Install(), ERROR_SUCCESS);
        // Put in place only after Install, so the first part cannot have seen it. The deferred
        // list is then written by hand, with this file as its entry "0".
        m.PutFile(u"C:\\Pkg\\late.ini", IniText("Late", "REBOOT=1\r\n"));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDeferredKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        constexpr char kLate[] = "C:\\Pkg\\late.ini";
        // sizeof counts the terminating null, which REG_SZ data should include.
        RegSetValueExA(key, "0", 0, REG_SZ, reinterpret_cast<const BYTE*>(kLate), sizeof kLate);
        RegCloseKey(key);
        // The test calls the class directly, so it opens the log itself and deletes it after the
        // call.
        dvprep::CreateDebugLog();
        dvprep::GetDebugLog()->Open("DvPrep.log", 0);
        dvprep::CINIFile ini;
        DWORD reboot = 0;
        ini.InstallINIFilesPart2(c.line, &reboot);
        dvprep::DeleteDebugLog();
        EXPECT_STREQ(ini.Enumerator(), c.enumerator) << c.line;
        EXPECT_EQ(m.DriverValue("Late"), c.found) << c.line;
        // The 1 comes from the file's REBOOT line, so it appears only if the file was really
        // processed; otherwise the initial 0 stays.
        EXPECT_EQ(reboot, c.found ? 1u : 0u) << c.line;
        EXPECT_EQ(m.KeyExists(kDeferredKey), !c.found) << c.line;          // kept when the device is not found
    }
}

// other.dll stands first in CoInstallers32 and exports GetDvPrepID as well, so the search has to
// compare the returned text and go on to the second entry.
TEST(SecondPart, AnotherLibrarysIdentificationIsPassedOver)
{
    SecondPart m("\"other.dll,Other\",\"dvprep.dll,QAUDCoInstaller\"");
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    dvprep::CDevNode node;
    ASSERT_TRUE(node.CreateFromDeviceId("FUNC_01&VEN_5154"));
    // The INI object is given this variable's address, so it is a local declared ahead of `ini`
    // and outlives it.
    SP_DEVINFO_DATA element = node.Element();
    dvprep::CINIFile ini(node.Set(), &element);
    char name[260] {};
    EXPECT_TRUE(ini.FindOwnLibraryEntry(name));
    EXPECT_STREQ(name, "dvprep.dll");
}

// With the mutex present, a REBOOT value is written for the sibling and nothing is started or
// prompted. Without it, one rundll32 process is started and one restart prompt appears.
TEST(SecondPart, ARestartGoesToTheSiblingWhenItsMutexExistsElseToASecondPart)
{
    for (bool sibling : { true, false }) {
        SecondPart m;
        ASSERT_EQ(m.Install(), ERROR_SUCCESS);
        // Only runs started after this point count, so any that belong to the installation itself
        // are left out.
        const size_t before = m.RundllRuns().size();
        // Nobody takes ownership; the mutex only has to exist by name during SetupForReboot, so
        // its handle stays open until the checks are done.
        HANDLE mutex = sibling ? CreateMutexA(nullptr, FALSE, dvprep::kPassRebootMutex) : nullptr;
        dvprep::CDevNode node;
        ASSERT_TRUE(node.CreateFromDeviceId("FUNC_01&VEN_5154"));
        SP_DEVINFO_DATA element = node.Element();
        dvprep::CINIFile ini(node.Set(), &element);
        ini.SetupForReboot();
        m.WaitForRundll();
        DWORD type = 0;
        char text[8] {};
        DWORD size = sizeof text;
        HKEY key = nullptr;
        // The query runs only if the key was opened. On a failed open `key` stays null, and the
        // close below is skipped.
        const bool written = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QTRA_NORVEX_MUTEX", 0, KEY_READ, &key) ==
                                 ERROR_SUCCESS &&
                             RegQueryValueExA(key, "REBOOT", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                                 ERROR_SUCCESS;
        if (key) {
            RegCloseKey(key);
        }
        EXPECT_EQ(written, sibling);
        EXPECT_EQ(m.RundllRuns().size() - before, sibling ? 0u : 1u) << sibling;
        EXPECT_EQ(m.installer().RebootPrompts(), sibling ? 0u : 1u) << sibling;
        if (mutex) {
            CloseHandle(mutex);
        }
    }
}

TEST(SecondPart, TheWaitNeeds32QuietPollsInARow)
{
    SecondPart m;
    m.installer().SetPendingInstallPolls(5);
    sim::Process& process = m.process;
    // Events come back once the count has reached 10.
    sim::Thread* later = process.CreateThread([&m] {
        Sleep(1500);
        m.installer().SetPendingInstallPolls(3);
        return DWORD(0);
    }, false, "events");
    ASSERT_NE(later, nullptr);
    dvprep::CreateDebugLog();
    dvprep::GetDebugLog()->Open("DvPrep.log", 0);
    // The scheduler counts in units of 100 ns, so 1e7 of them make a second.
    const double start = double(m.machine.Ctx().Scheduler().Now()) / 1e7;
    dvprep::CINIFile().WaitForInstallationToComplete();
    const double waited = double(m.machine.Ctx().Scheduler().Now()) / 1e7 - start;
    dvprep::DeleteDebugLog();
    // The 5 busy polls at the start plus the 3 added by the thread.
    EXPECT_EQ(m.LogCount("Still Waiting.."), 8u);
    EXPECT_GE(waited, 1.5 + 0.3 + 3.1);
    EXPECT_LT(waited, 5.5);
}

// Fills the key with three old paths and saves a list of one. Entry "0" must hold the new path and
// "1" must be gone, since a leftover entry would be taken for a deferred file by the next second
// part.
TEST(SecondPart, SavingTheListLeavesNoEarlierPath)
{
    SecondPart m;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDeferredKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const char* name : { "0", "1", "2" }) {
        constexpr char kStale[] = "C:\\Old\\stale.ini";
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(kStale), sizeof kStale);
    }
    RegCloseKey(key);
    dvprep::KStringList list;
    list.AddTail("C:\\Pkg\\late.ini");
    dvprep::CINIFile().SaveDeferredINIFileList(list);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeferredKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    char data[64] {};
    DWORD type = 0;
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "0", nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    EXPECT_STREQ(data, "C:\\Pkg\\late.ini");
    // The query before has overwritten `size` with the length of its data, so the full buffer size
    // is set again.
    size = sizeof data;
    EXPECT_NE(RegQueryValueExA(key, "1", nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A file of the user's already sits where the library copy for rundll32 would go. The installation
// still succeeds, but the second part is not started and the deferred file stays uninstalled.
TEST(SecondPart, APlantedLibraryNeverRuns)
{
    SecondPart m;
    m.PutFile(u"C:\\Pkg\\late.ini", IniText("Late", "DEFER_INSTALL=1\r\n"));
    const std::string planted = m.UserTemp() + "dvprep.dll";
    sim::Process& user = m.user;
    HANDLE held = INVALID_HANDLE_VALUE;
    {
        // The user's file cannot be deleted while the user holds it.
        sim::ProcessScope scope(user);
        // Sharing leaves out FILE_SHARE_DELETE, so no one can delete the file until this handle is
        // closed.
        held = CreateFileA(planted.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        // These are the same six bytes as the package's library, so comparing contents would not
        // tell the two files apart.
        ASSERT_TRUE(WriteFile(held, "dvprep", 6, &written, nullptr));
    }
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    m.WaitForRundll();
    EXPECT_TRUE(m.RundllRuns().empty());
    EXPECT_FALSE(m.DriverValue("Late"));
    EXPECT_EQ(m.LogCount("The library copy is not ours, nothing started"), 1u);
    {
        // The handle belongs to the user's process, so it has to be closed from within that
        // process.
        sim::ProcessScope scope(user);
        CloseHandle(held);
    }
}

// The four uninstall entries cover the cases: A and B name programs in folders of their own, C
// runs rundll32, and D's %11% expands to System32.
TEST(SecondPart, TheDifxLibraryGoesBesideEachPackageUninstallerAndTheLastCopyIsRemoved)
{
    SecondPart m("\"dvprep.dll,QAUDCoInstaller\"",
                 "HKLM,SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A,UninstallString,,\"C:\\Program Files\\A\\setup.exe\"\n"
                 "HKLM,SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\B,UninstallString,,\"C:\\Program Files\\B\\setup.exe\"\n"
                 "HKLM,SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\C,UninstallString,,\"RUNDLL32.EXE C:\\x.dll,Remove\"\n"
                 "HKLM,SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\D,UninstallString,,\"%11%\\setup.exe /remove\"\n");
    m.PutFile(u"C:\\Pkg\\DIFXAPI.DLL", "difx");
    for (const char16_t* file : { u"C:\\Program Files\\A\\setup.exe", u"C:\\Program Files\\B\\setup.exe",
                                  u"C:\\Windows\\System32\\setup.exe" }) {
        m.PutFile(file, "program");
    }
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    EXPECT_EQ(m.Contents(u"C:\\Program Files\\A\\difxapi.dll"), "difx");
    EXPECT_EQ(m.Contents(u"C:\\Program Files\\B\\difxapi.dll"), "difx");
    EXPECT_FALSE(m.Exists(u"C:\\Windows\\System32\\difxapi.dll"));         // a system folder never gets one
    char path[260] {};
    DWORD type = 0;
    DWORD size = sizeof path;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExA(key, "DeleteDIFxFile", nullptr, &type, reinterpret_cast<BYTE*>(path), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    // Also shows that C and D did not replace the recorded path. The comparison is exact, so the
    // folder is expected in capitals and the file name in lower case.
    EXPECT_STREQ(path, "C:\\PROGRAM FILES\\B\\difxapi.dll");              // the second path wins
    sim::InstallOutcome outcome;
    ASSERT_EQ(m.installer().Remove(m.device, &outcome), ERROR_SUCCESS);
    // Only one path is recorded, so the removal deletes B's copy and leaves A's where it is.
    EXPECT_FALSE(m.Exists(u"C:\\Program Files\\B\\difxapi.dll"));
    EXPECT_TRUE(m.Exists(u"C:\\Program Files\\A\\difxapi.dll"));
}

}  // namespace
