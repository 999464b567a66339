// Programs of the installation INI files on a booted notebook: their command lines and waits, the tie of
// a program to the device (its program-list and installer entries hidden), the InstallShield results and
// response files, and the uninstall commands of the removal with the entries they leave or take.
#include <optional>
#include <string>
#include <vector>

#include "debug_log.h"
#include "dvprep_machine.h"
#include "ini_file.h"
#include "machine/module_catalog.h"
#include "registry/registry_store.h"
#include "user/core/win_sync.h"
#include "user/core/winreg.h"
#include "user/process/outside_programs.h"
#include "user/process/win_processes.h"

namespace {

using dtest::DvprepMachine;
using dvprep::CINIFile;
using sim::Seconds;

// The tie writes this text into "CorrespondingDevice", and the removal finds its entries by it.
constexpr char kDriverPath[] = "{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
constexpr char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Its braces begin with 0, so it sorts before the {FFFF0000-...} entry of the same display name
// and is the one the tie takes.
constexpr char kEntry[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0A1B2C3D-1111-2222-3333-444455556666}";
// Relative to HKEY_CLASSES_ROOT. A product installed for one user has the same key under
// Software\Microsoft\Installer in HKEY_CURRENT_USER.
constexpr char kProduct[] = "Installer\\Products\\D3C2B1A011112222";
// Ends with a backslash so that file names can be appended. The braces hold the GUID that the
// InstallShield test writes, without braces, as ProductGUID in SETUP.INI.
constexpr char kInformation[] =
    "C:\\Program Files\\InstallShield Installation Information\\{9F8E7D6C-0000-1111-2222-333344445555}\\";

// The machine is the base class, so it is built before the ini member and destroyed after it.
struct Apps : DvprepMachine {
    Apps()
    {
        std::string error;
        // The machine is booted before files, registry values and the driver path are put in
        // place. A failed boot is reported but does not stop the constructor.
        EXPECT_TRUE(machine.Boot(&error)) << error;
        PutFile(u"C:\\Windows\\System32\\msiexec.exe", "MZ");
        PutFile(u"C:\\Pkg\\Tool\\setup.exe", "MZ");
        PutFile(u"C:\\Tools\\setup.exe", "MZ");
        Key(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "C:\\Program Files");
        ini.SetDriverPath(kDriverPath);
        PutFile(dtest::kMarker);
        dvprep::CreateDebugLog();
        dvprep::GetDebugLog()->Open("DvPrep.log", 0);
    }
    // Runs before the ini member and the machine go, so the log is deleted while both still exist.
    ~Apps() { dvprep::DeleteDebugLog(); }
    sim::OutsidePrograms& Outside() { return machine.Ctx().Service<sim::OutsidePrograms>(); }
    // Missing parent keys are created on the way and an existing value is replaced. A failed
    // assertion leaves this helper, not the calling test.
    void Key(HKEY root, const std::string& path, const char* name, const std::string& text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS)
            << path;
        // The size counts the terminating zero, as REG_SZ data requires.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
        RegCloseKey(key);
    }
    // A missing key and a missing value both give nullopt, which keeps "absent" apart from
    // "present but empty". The tests for hidden names depend on that.
    std::optional<std::string> Value(HKEY root, const std::string& path, const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        char data[600] {};
        // One byte is held back, so the zeroed buffer stays terminated whatever is stored. A text
        // too long for it fails the query and reads as absent.
        DWORD size = sizeof data - 1;
        DWORD type = 0;
        const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? std::optional<std::string>(data) : std::nullopt;
    }
    bool HasKey(HKEY root, const std::string& path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    // An INI in C:\Pkg whose section [Apps] holds the given "InstallApp" lines.
    void Lines(const std::string& lines)
    {
        // The fields of a line, as the tests use them: 1 program or package, 2 its arguments, 3
        // flags, 4 display name, 5 arguments for the uninstall, 6 process name, 7 wait in seconds,
        // 8 driver wait. A relative field 1 is taken from C:\Pkg, the folder of this INI.
        PutFile(u"C:\\Pkg\\apps.ini", "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Apps]\r\n" + lines);
        ini.Inf().OpenINF("C:\\Pkg\\apps.ini");
    }
    // The program-list entry and product entry an installed package leaves, and a second entry of the
    // same display name later in the key's order.
    void InstalledPackage(const std::string& name = "Quintora Tool")
    {
        Key(HKEY_LOCAL_MACHINE, kEntry, "DisplayName", name);
        // The "/I" form is what the tie turns into "/X"; a command without it is left as it is.
        Key(HKEY_LOCAL_MACHINE, kEntry, "UninstallString", "MsiExec.exe /I{0A1B2C3D-1111-2222-3333-444455556666}");
        Key(HKEY_LOCAL_MACHINE, std::string(kUninstall) + "\\{FFFF0000-1111-2222-3333-444455556666}", "DisplayName", name);
        Key(HKEY_LOCAL_MACHINE, std::string(kUninstall) + "\\{FFFF0000-1111-2222-3333-444455556666}", "UninstallString",
            "MsiExec.exe /I{FFFF0000-1111-2222-3333-444455556666}");
        Key(HKEY_CLASSES_ROOT, kProduct, "ProductName", name);
    }
    // Installs and uninstalls land in one list in the order they ran, which is why the removal
    // tests look at its last item.
    std::vector<std::string> Commands()
    {
        std::vector<std::string> lines;
        for (const sim::OutsideProgramRun& run : Outside().Runs()) {
            lines.push_back(sim::ToUtf8(run.commandLine));
        }
        return lines;
    }
    // The scheduler counts 100 ns units, so 1e7 of them make a second. This is simulated time; a
    // program lasting a day does not hold up the test.
    double Now() { return double(machine.Ctx().Scheduler().Now()) / 1e7; }
    int LogCount(const std::string& piece)
    {
        // The log is closed while its lines are read and opened again afterwards, so that later
        // steps can still write to it.
        dvprep::GetDebugLog()->Close();
        int count = 0;
        for (const std::string& line : LogLines()) {
            // Counts lines, not occurrences: a line holding the piece twice adds one.
            count += line.find(piece) != std::string::npos;
        }
        dvprep::GetDebugLog()->Open("DvPrep.log", 0);
        return count;
    }

    CINIFile ini;
};

TEST(IniApps, CommandLinesTakeTheirFormAndField2Directly)
{
    // A package goes to msiexec with its path in quotes, and a program is started by its own
    // quoted path. Field 2 is appended with no blank between: "/s" ends up right against the
    // closing quote, while the quoted " /qn" brings its own blank. "Sub\..\Pkgs" is reduced to
    // "Pkgs".
    const struct {
        const char* line;
        const char* command;
    } cases[] = {
        { "InstallApp=C:\\Media\\a.msi,\" /qn\"", "msiexec.exe /i \"C:\\Media\\a.msi\" /qn" },
        { "InstallApp=Sub\\..\\Pkgs\\b.msi", "msiexec.exe /i \"C:\\Pkg\\Pkgs\\b.msi\"" },
        { "InstallApp=C:\\Tools\\setup.exe,/s", "\"C:\\Tools\\setup.exe\"/s" },
        { "InstallApp=Tool\\setup.exe,\" -q\"", "\"C:\\Pkg\\Tool\\setup.exe\" -q" },
    };
    for (const auto& c : cases) {
        // A new machine for each line, so the list of commands holds that line's run alone.
        Apps m;
        m.Lines(std::string(c.line) + "\r\n");
        m.ini.InstallApp("Apps");
        EXPECT_EQ(m.Commands(), std::vector<std::string> { c.command }) << c.line;
    }
}

TEST(IniApps, AnInstalledInstallShieldProductIsRepairedWithItsResponseFile)
{
    Apps m;
    // The blanks around the key and the GUID must be trimmed, and braces added, to arrive at the
    // folder named in kInformation.
    m.PutFile(u"C:\\Pkg\\Tool\\SETUP.INI", "[Startup]\r\n ProductGUID = 9F8E7D6C-0000-1111-2222-333344445555 \r\n");
    m.PutFile(u"C:\\Pkg\\Tool\\SetupRepare.iss", "r");
    m.PutFile(u"C:\\Pkg\\Tool\\SetupRemove.iss", "remove");
    // The installed state is a setup.exe in the information folder together with a program-list
    // entry under the line's display name.
    m.PutFile(sim::FromUtf8(std::string(kInformation) + "setup.exe"), "MZ");
    m.Key(HKEY_LOCAL_MACHINE, kEntry, "DisplayName", "Quintora Tool");
    m.Key(HKEY_LOCAL_MACHINE, kEntry, "UninstallString", "C:\\Tools\\unsetup.exe -x");
    m.Lines("InstallApp=Tool\\setup.exe,,1,Quintora Tool\r\n");
    m.ini.InstallApp("Apps");
    // Because the product is present, the setup gets "/F1" with the repair response file, although
    // field 2 is empty.
    EXPECT_EQ(m.Commands(), std::vector<std::string> { "\"C:\\Pkg\\Tool\\setup.exe\" /F1\"C:\\Pkg\\Tool\\SetupRepare.iss\"" });
    // The removal response file is copied to the information folder under the name Setup.iss.
    EXPECT_EQ(m.Contents(sim::FromUtf8(std::string(kInformation) + "Setup.iss")), "remove");
    EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, kEntry, "CorrespondingDevice"), kDriverPath);
    EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, kEntry, "UninstallString"), "C:\\Tools\\unsetup.exe -x");   // no "/I"
}

TEST(IniApps, WaitsCarryOverToTheNextLineAndTheDriverWaitAddsThreeSeconds)
{
    Apps m;
    // The program outlasts both waits, so the time that passes is the waits themselves. The second
    // line has no field 7 and takes over the 7 seconds of the first.
    m.Outside().Script(u"setup.exe", { .exitCode = 0, .duration = Seconds(100) });
    m.Lines("InstallApp=C:\\Tools\\setup.exe,,0,,,,7\r\nInstallApp=C:\\Tools\\setup.exe\r\n");
    double before = m.Now();
    m.ini.InstallApp("Apps");
    EXPECT_NEAR(m.Now() - before, 14.0, 0.5);          // 7 s each, not 30 for the second
    // The log gives the wait in milliseconds.
    EXPECT_EQ(m.LogCount("Time Out - 7000"), 2);

    // Flag 0x8 without the audio driver: the driver wait (field 8) passes, then the program starts.
    Apps w;
    w.Outside().Script(u"setup.exe", { .exitCode = 0, .duration = Seconds(1) });
    // Field 8 is 2. With the three seconds named in the test's title and the program's own second,
    // about 6 seconds pass, which is under the upper bound.
    w.Lines("InstallApp=C:\\Tools\\setup.exe,,8,,,,,2\r\n");
    before = w.Now();
    w.ini.InstallApp("Apps");
    EXPECT_EQ(w.Commands().size(), 1u);
    EXPECT_GE(w.Now() - before, 3.0);
    EXPECT_LT(w.Now() - before, 6.5);
}

TEST(IniApps, ATiedProgramIsHiddenAndItsUninstallCommandMarked)
{
    // Tied and hidden are separate results: a program can be tied and stay in the list, but none
    // here is hidden without being tied. In the last case the package is relative, yet no entry
    // has that display name, so there is nothing to tie.
    const struct {
        const char* what;
        const char* line;
        bool tied, hidden;
    } cases[] = {
        { "a relative package is always tied", "InstallApp=Tool\\q.msi,,0,Quintora Tool,/qn REBOOT=R,tool.exe", true, true },
        { "flag 0x2 keeps it visible", "InstallApp=Tool\\q.msi,,2,Quintora Tool,/qn REBOOT=R,tool.exe", true, false },
        { "a full path needs flag 0x1", "InstallApp=C:\\Media\\q.msi,,0,Quintora Tool,/qn,tool.exe", false, false },
        { "another display name", "InstallApp=Tool\\q.msi,,0,Other Tool,/qn,tool.exe", false, false },
    };
    for (const auto& c : cases) {
        Apps m;
        // The entries are placed by hand before the install, because no package is registered here
        // for msiexec to install.
        m.InstalledPackage();
        m.Lines(std::string(c.line) + "\r\n");
        m.ini.InstallApp("Apps");
        const std::string second = std::string(kUninstall) + "\\{FFFF0000-1111-2222-3333-444455556666}";
        EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, kEntry, "CorrespondingDevice").has_value(), c.tied) << c.what;
        // Hiding takes the name value away and leaves the key, which the later uninstall still
        // needs for its command.
        EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, kEntry, "DisplayName").has_value(), !c.hidden) << c.what;
        EXPECT_EQ(m.Value(HKEY_CLASSES_ROOT, kProduct, "ProductName").has_value(), !c.hidden) << c.what;
        EXPECT_EQ(m.Value(HKEY_CLASSES_ROOT, kProduct, "CorrespondingDevice").has_value(), c.tied) << c.what;
        EXPECT_FALSE(m.Value(HKEY_LOCAL_MACHINE, second, "CorrespondingDevice").has_value()) << c.what;  // the first only
        if (c.tied) {
            // "/I" has become "/X", and field 5 follows after a blank. Unlike field 2, it needs no
            // blank of its own.
            EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, kEntry, "UninstallString"),
                      "MsiExec.exe /X{0A1B2C3D-1111-2222-3333-444455556666} /qn REBOOT=R") << c.what;
            EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, kEntry, "ProcessName"), "tool.exe") << c.what;
            // The product's name is kept under this value while hidden, and the removal restores
            // it from there.
            EXPECT_EQ(m.Value(HKEY_CLASSES_ROOT, kProduct, "ProductNameTemp").has_value(), c.hidden) << c.what;
        }
    }

    // The user's product entry comes before the machine's.
    Apps u;
    u.InstalledPackage();
    const std::string userProduct = "Software\\Microsoft\\Installer\\Products\\D3C2B1A011112222";
    u.Key(HKEY_CURRENT_USER, userProduct, "ProductName", "Quintora Tool");
    u.Lines("InstallApp=Tool\\q.msi,,0,Quintora Tool\r\n");
    u.ini.InstallApp("Apps");
    EXPECT_EQ(u.Value(HKEY_CURRENT_USER, userProduct, "ProductNameTemp"), "Quintora Tool");
    EXPECT_EQ(u.Value(HKEY_CURRENT_USER, userProduct, "CorrespondingDevice"), kDriverPath);
    // Once the user's entry has matched, the machine's product of the same name keeps its name.
    EXPECT_EQ(u.Value(HKEY_CLASSES_ROOT, kProduct, "ProductName"), "Quintora Tool");
}

TEST(IniApps, TheInstallShieldResultDecidesTheTie)
{
    const struct {
        const char* what;
        const char* setupLog;           // C:\Pkg\Tool\SETUP.LOG, or none
        // Inside a quoted INF field a doubled quote stands for one, so the setup receives
        // /f2"C:\Logs\tool.log" as a single argument between its neighbours.
        const char* field2;
        // The result file that "/F2" names, written by the test before the install. Null when the
        // case uses SETUP.LOG.
        const char16_t* f2File;
        const char* f2Text;
        // A ResultCode other than 0 prevents the tie, and a log without one does not. In the last
        // case the name ends at "C:\Logs\my", where no file exists, so the 5 in the full-named
        // file has no effect and the program is tied.
        bool tied;
    } cases[] = {
        { "ResultCode 0", "[ResponseResult]\r\nResultCode=0\r\n", "", nullptr, nullptr, true },
        { "ResultCode 1", "[ResponseResult]\r\nResultCode=1\r\n", "", nullptr, nullptr, false },
        { "a log without ResultCode", "[ResponseResult]\r\n", "", nullptr, nullptr, true },
        { "the /F2 file", nullptr, "\" /s /f2\"\"C:\\Logs\\tool.log\"\" /v\"", u"C:\\Logs\\tool.log",
          "[ResponseResult]\r\nResultCode=-3\r\n", false },
        { "the /F2 name cut at its '-'", nullptr, "\" -F2C:\\Logs\\my-tool.log\"", u"C:\\Logs\\my-tool.log",
          "[ResponseResult]\r\nResultCode=5\r\n", true },
    };
    for (const auto& c : cases) {
        Apps m;
        // A setup that leaves its log to the test: a plain recorder.
        m.PutFile(u"C:\\Pkg\\Tool\\isetup.exe", "MZ");
        m.Outside().Script(u"isetup.exe", {});
        m.Key(HKEY_LOCAL_MACHINE, kEntry, "DisplayName", "Quintora Tool");
        // The scripted program installs nothing, so the program-list entry must be there before
        // InstallApp looks for it.
        m.Key(HKEY_LOCAL_MACHINE, kEntry, "UninstallString", "C:\\Tools\\unsetup.exe");
        if (c.setupLog) {
            m.PutFile(u"C:\\Pkg\\Tool\\SETUP.LOG", c.setupLog);
        }
        if (c.f2File) {
            m.PutFile(c.f2File, c.f2Text);
        }
        m.Lines("InstallApp=Tool\\isetup.exe," + std::string(c.field2) + ",1,Quintora Tool\r\n");
        m.ini.InstallApp("Apps");
        EXPECT_EQ(m.Commands().size(), 1u) << c.what;
        EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, kEntry, "CorrespondingDevice").has_value(), c.tied) << c.what;
    }
}

// The setup writes its own result log, beside it or where "/F2" says; its exit code decides the tie.
TEST(IniApps, TheInstallShieldSetupsOwnLogDecidesTheTie)
{
    const struct {
        const char* what;
        // An exit code is unsigned, so -3 is passed as DWORD(-3); the log is expected to show it
        // signed again.
        DWORD exitCode;
        const char* field2;
        const char16_t* log;
        const char* result;
        bool tied;
    } cases[] = {
        { "SETUP.LOG, 0", 0, "", u"C:\\Pkg\\Tool\\SETUP.LOG", "0", true },
        { "SETUP.LOG, 1", 1, "", u"C:\\Pkg\\Tool\\SETUP.LOG", "1", false },
        { "the /f2 file, -3", DWORD(-3), "\" /s /f2\"\"C:\\Pkg\\tool.log\"\"\"", u"C:\\Pkg\\tool.log", "-3", false },
        { "the /f2 file, 0", 0, "\" /s /f2\"\"C:\\Pkg\\tool.log\"\"\"", u"C:\\Pkg\\tool.log", "0", true },
    };
    for (const auto& c : cases) {
        Apps m;
        m.Key(HKEY_LOCAL_MACHINE, kEntry, "DisplayName", "Quintora Tool");
        m.Key(HKEY_LOCAL_MACHINE, kEntry, "UninstallString", "C:\\Tools\\unsetup.exe");
        m.Outside().Script(u"setup.exe", { .exitCode = c.exitCode, .duration = Seconds(1) });
        m.Lines("InstallApp=Tool\\setup.exe," + std::string(c.field2) + ",1,Quintora Tool\r\n");
        m.ini.InstallApp("Apps");
        // Compares the whole file, which shows both that the log went to the expected place and
        // that the code in it is the one that decided the tie.
        EXPECT_EQ(m.Contents(c.log), "[ResponseResult]\r\nResultCode=" + std::string(c.result) + "\r\n") << c.what;
        EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, kEntry, "CorrespondingDevice").has_value(), c.tied) << c.what;
    }
}

TEST(IniApps, RemovalRunsTheCommandAndTakesTheEntriesOnlyWhenItSucceeded)
{
    // 3010 is the Windows Installer's success with a restart still needed, and 1603 its general
    // failure. The last program would end with 0, but not within the wait, so its entries stay as
    // they do after a failure.
    const struct {
        const char* what;
        DWORD exitCode;
        sim::Duration duration;
        bool removed;
    } cases[] = {
        { "ends with 0", 0, Seconds(2), true },
        { "ends with 3010", 3010, Seconds(2), true },
        { "ends with 1603", 1603, Seconds(2), false },
        { "never ends", 0, Seconds(24 * 3600), false },
    };
    for (const auto& c : cases) {
        Apps m;
        m.InstalledPackage();
        // Left alone, the tool would run for a day. If its handle is signalled after the removal,
        // the removal ended it by the process name stored from field 6.
        m.machine.Catalog().AddProgram(u"tool.exe", [] {
            Sleep(24 * 3600 * 1000);
            return DWORD(0);
        });
        m.PutFile(u"C:\\Windows\\System32\\tool.exe", "MZ");
        STARTUPINFOA startup {};
        PROCESS_INFORMATION tool {};
        // An array rather than a literal, because CreateProcess takes the command line as a
        // writable buffer.
        char toolLine[] = "C:\\Windows\\System32\\tool.exe";
        ASSERT_TRUE(CreateProcessA(nullptr, toolLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &tool));
        m.Lines("InstallApp=Tool\\q.msi,,0,Quintora Tool,/qn,tool.exe\r\n");
        m.ini.InstallApp("Apps");
        // Set after InstallApp, so that this exit code and duration apply to the uninstall and not
        // to the install before it.
        m.Outside().Script(u"msiexec.exe", { .exitCode = c.exitCode, .duration = c.duration });

        const double before = m.Now();
        // Removal has two steps: this call runs the uninstall commands and reports whether a
        // visible program was among them, and RemoveTiedProgramEntries then takes that answer and
        // clears the entries.
        const bool visible = m.ini.UninstallAppsInstalledByINIFile(kUninstall);
        m.ini.RemoveTiedProgramEntries(visible);
        EXPECT_FALSE(visible) << c.what;                                   // hidden programs
        // The wait for one uninstall ends at about 300 seconds, even for the program that runs a
        // day.
        EXPECT_LE(m.Now() - before, 301.0) << c.what;
        const std::vector<std::string> commands = m.Commands();
        EXPECT_EQ(commands.back(), "MsiExec.exe /X{0A1B2C3D-1111-2222-3333-444455556666} /qn") << c.what;
        EXPECT_EQ(WaitForSingleObject(tool.hProcess, 5000), WAIT_OBJECT_0) << c.what;     // ended first
        CloseHandle(tool.hProcess);
        CloseHandle(tool.hThread);
        EXPECT_EQ(m.HasKey(HKEY_LOCAL_MACHINE, kEntry), !c.removed) << c.what;
        // Holds for all four cases: a failed uninstall must not leave the product without its
        // name, and after a successful one the restored product entry is still there.
        EXPECT_EQ(m.Value(HKEY_CLASSES_ROOT, kProduct, "ProductName"), "Quintora Tool") << c.what;   // restored
        EXPECT_EQ(m.LogCount("Uninstall failed"), c.removed ? 0 : 1) << c.what;
    }
}

TEST(IniApps, TheProductKeysGoOnlyWhenNoTiedUninstallFailed)
{
    // The same setup with one success and one failure. A single failed uninstall is enough to keep
    // both the program-list entry and the unrelated product key tied to the device.
    for (DWORD exitCode : { 0u, 1603u }) {
        Apps m;
        m.InstalledPackage();
        m.Lines("InstallApp=Tool\\q.msi,,0,Quintora Tool\r\n");
        m.ini.InstallApp("Apps");
        // A product tied to the device whose name is not restored (no "ProductNameTemp").
        const std::string orphan = "Installer\\Products\\0000ORPHAN";
        m.Key(HKEY_CLASSES_ROOT, orphan, "CorrespondingDevice", kDriverPath);
        m.Outside().Script(u"msiexec.exe", { .exitCode = exitCode, .duration = Seconds(1) });
        // The argument is evaluated first, so the uninstall commands have run and their results
        // are known before any key is deleted.
        m.ini.RemoveTiedProgramEntries(m.ini.UninstallAppsInstalledByINIFile(kUninstall));
        EXPECT_EQ(m.HasKey(HKEY_CLASSES_ROOT, orphan), exitCode != 0) << exitCode;
        EXPECT_EQ(m.HasKey(HKEY_LOCAL_MACHINE, kEntry), exitCode != 0) << exitCode;
    }
}

TEST(IniApps, AVisibleProgramsRemovalSchedulesTheListsClosingOnce)
{
    Apps m;
    m.InstalledPackage();
    // Flag 0x2 ties the program but leaves its name in the list, which makes the uninstall below
    // report true.
    m.Lines("InstallApp=Tool\\q.msi,,2,Quintora Tool\r\n");
    m.ini.InstallApp("Apps");
    EXPECT_TRUE(m.ini.UninstallAppsInstalledByINIFile(kUninstall));
    m.ini.RemoveTiedProgramEntries(true);
    // The repeated call must not schedule the closing again; the log line is expected once.
    m.ini.RemoveTiedProgramEntries(true);
    EXPECT_EQ(m.LogCount("CINIFile::SetupForNewInstance : ,CloseARWindow"), 1);
    EXPECT_FALSE(m.HasKey(HKEY_LOCAL_MACHINE, kEntry));
    EXPECT_FALSE(m.HasKey(HKEY_CLASSES_ROOT, kProduct));          // never hidden, so tied until the end
}

TEST(IniApps, APackageInstalledAndRemovedThroughTheWindowsInstaller)
{
    Apps m;
    // With the package registered, the simulated msiexec creates and removes the entries itself,
    // so InstalledPackage is not called. The tie must therefore come after the program has run,
    // since the entry does not exist before.
    m.Outside().AddMsiPackage({ .path = u"C:\\Pkg\\Tool\\q.msi", .productCode = u"{0A1B2C3D-1111-2222-3333-444455556666}",
                                .displayName = u"Quintora Tool", .productKey = u"D3C2B1A011112222" });
    m.Lines("InstallApp=Tool\\q.msi,\" /qn\",0,Quintora Tool,/qn\r\n");
    m.ini.InstallApp("Apps");
    EXPECT_EQ(m.Commands(), std::vector<std::string> { "msiexec.exe /i \"C:\\Pkg\\Tool\\q.msi\" /qn" });
    EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, kEntry, "UninstallString"), "MsiExec.exe /X{0A1B2C3D-1111-2222-3333-444455556666} /qn");
    EXPECT_FALSE(m.Value(HKEY_LOCAL_MACHINE, kEntry, "DisplayName").has_value());
    EXPECT_EQ(m.Value(HKEY_CLASSES_ROOT, kProduct, "ProductNameTemp"), "Quintora Tool");

    // Here the product key goes as well, whereas it stays when msiexec is merely scripted with an
    // exit code.
    m.ini.RemoveTiedProgramEntries(m.ini.UninstallAppsInstalledByINIFile(kUninstall));
    EXPECT_EQ(m.Commands().back(), "MsiExec.exe /X{0A1B2C3D-1111-2222-3333-444455556666} /qn");
    EXPECT_FALSE(m.HasKey(HKEY_LOCAL_MACHINE, kEntry));
    EXPECT_FALSE(m.HasKey(HKEY_CLASSES_ROOT, kProduct));
}

TEST(IniApps, ProfileValuesAndProcessesByName)
{
    Apps m;
    // A line without "=" is passed over, names are compared without case, and the first of two
    // equal keys wins. Blanks around the key and the value are trimmed, while the one inside "v 1"
    // stays.
    m.PutFile(u"C:\\Pkg\\x.ini", "[S]\r\nnoequals\r\n  Key  =  v 1  \r\nkey=second\r\n");
    char value[260] {};
    EXPECT_TRUE(dvprep::ReadProfileSectionValue("C:\\Pkg\\x.ini", "S", "KEY", value));
    EXPECT_STREQ(value, "v 1");
    EXPECT_FALSE(dvprep::ReadProfileSectionValue("C:\\Pkg\\x.ini", "S", "none", value));
    EXPECT_FALSE(dvprep::ReadProfileSectionValue("C:\\Pkg\\missing.ini", "S", "Key", value));
    // An empty name matches no process and gives false, like a name that is not running.
    EXPECT_FALSE(dvprep::TerminateProcessByName(""));
    EXPECT_FALSE(dvprep::TerminateProcessByName("nosuch.exe"));
}

}  // namespace
