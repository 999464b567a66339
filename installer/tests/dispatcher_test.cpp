// The dvprep module through the machine's device installer: install, upgrade and removal on 7 and XP
// x64, the run modes in the order the log shows them, the results per call, the state carried between
// calls, and the finish-install action.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/wide_string.h"
#include "device.h"
#include "dispatcher.h"
#include "dvprep_machine.h"
#include "adapter/driver_entry.h"
#include "dvprep_module.h"
#include "kernel/io_manager.h"
#include "entry_points.h"
#include "machine/module_catalog.h"
#include "private_data.h"
#include "setup/device_installer.h"
#include "setup/setupapi_device_api.h"
#include "user/core/system_info.h"
#include "user/core/winreg.h"
#include "user/core/win_sync.h"
#include "user/core/win_sync_ansi.h"

namespace {

using dtest::DvprepMachine;

constexpr GUID kMedia = sim::GuidFromString("{4d36e96c-e325-11ce-bfc1-08002be10318}");
constexpr char16_t kInf[] = u"C:\\Pkg\\dvtest.inf";

// The argument is pasted in as the tail of the CoInstallers32 line, so the caller supplies the
// quotes. The type 0x10000 is a multi-string, and two participants are passed as
// "a.dll,A","b.dll,B" with a comma between the quoted parts.
std::string PackageInf(const char* coInstallers)
{
    // CompanyName and ProductName are what the device key SOFTWARE\Acme\Audio is built from, and
    // the CStopApps line creates a key beneath it, so a removal has something to delete. %1%
    // stands for the folder the INF is installed from, here C:\Pkg. Two device tests edit this
    // text by searching for exact lines, spacing included; if a line is reworded here, find
    // returns npos and the edit throws.
    return std::string(R"([Version]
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
HKLM,SOFTWARE\Acme\Audio\CStopApps,,,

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
HKR,,CoInstallers32,0x10000,)") + coInstallers + "\n";
}

// Another participant that always asks for the finish-install action.
DWORD OtherCoInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data, PCOINSTALLER_CONTEXT_DATA)
{
    // The request is made at DIF_NEWDEVICEWIZARD_FINISHINSTALL, before the installer decides on
    // the action. The parameters are read first so that the flag is added to those already set
    // instead of replacing them.
    if (function == DIF_NEWDEVICEWIZARD_FINISHINSTALL) {
        SP_DEVINSTALL_PARAMS_W params { .cbSize = sizeof params };
        SetupDiGetDeviceInstallParamsW(set, data, &params);
        params.FlagsEx |= DI_FLAGSEX_FINISHINSTALL_ACTION;
        SetupDiSetDeviceInstallParamsW(set, data, &params);
    }
    // NO_ERROR for every code also means that this participant asks for no post-processing call.
    return NO_ERROR;
}

sim::MachineConfig Kind1(sim::WindowsRelease release)
{
    return { .windows = release, .codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec" };
}

// A kind-1 notebook booted without a driver: the package puts QHDA64 on its audio function.
struct Notebook : DvprepMachine {
    // A profile replaces the release's own version data; the build test passes one to move the
    // build number while keeping the rest of Vista.
    explicit Notebook(sim::WindowsRelease release, const char* coInstallers = "\"dvprep.dll,QAUDCoInstaller\"",
                      const sim::WindowsVersion* profile = nullptr)
        : DvprepMachine(Kind1(release), profile)
    {
        // The files put on the disk below hold just a word of text. The functions behind
        // dvprep.dll, QHDA64.sys and other.dll are the ones registered here, under the names the
        // INF uses, and must be in place before an installation looks for them.
        auto& catalog = machine.Ctx().Service<sim::ModuleCatalog>();
        dvprep::AddDvPrepModule(catalog);
        catalog.AddDriver(u"QHDA64.sys", qhda::DriverEntry);
        catalog.AddLibrary(u"other.dll", { { "Other", reinterpret_cast<void*>(&OtherCoInstaller) } });
        // The version is read back from the machine, not taken from the release argument, so a
        // custom profile is honoured as well. Major version 6 is Vista.
        installer().SetOptions({ .vistaOrLater = machine.Ctx().Service<sim::SystemInfo>().Version().major >= 6 });
        PutFile(kInf, PackageInf(coInstallers));
        PutFile(u"C:\\Pkg\\dvprep.dll", "dvprep");
        PutFile(u"C:\\Windows\\System32\\other.dll", "other");
        PutFile(dtest::kMarker);
        std::string error;
        // A constructor cannot use the ASSERT macros, so a failed boot is recorded and
        // construction goes on.
        EXPECT_TRUE(machine.Boot(&error)) << error;
        // The audio function's node is looked up after the boot, which is what finds the hardware;
        // until then device stays 0.
        device = machine.FunctionNode();
        instanceId = machine.Io().Node(device)->instanceId;
    }
    sim::DeviceInstaller& installer() { return machine.Ctx().Service<sim::DeviceInstaller>(); }
    DWORD Install()
    {
        sim::InstallOutcome outcome;
        const DWORD result = installer().Install(device, kInf, &outcome);
        // The installer's message is reported here because the outcome is local; callers still
        // assert on the result to stop the test.
        EXPECT_EQ(result, ERROR_SUCCESS) << outcome.message;
        return result;
    }
    DWORD Remove()
    {
        // Unlike Install, nothing is checked here, so the caller has to look at the result.
        sim::InstallOutcome outcome;
        return installer().Remove(device, &outcome);
    }
    // The modes of the device runs, in log order ("R" for the removal's post-processing run).
    std::vector<std::string> Runs()
    {
        // The log accumulates over calls, so a test that wants the runs of one operation deletes
        // the log first. The mode is everything after the 37 characters of the prefix, in decimal:
        // a line ending in "dwDvPrepMode = 256" gives "256".
        std::vector<std::string> runs;
        for (const std::string& line : LogLines()) {
            const size_t at = line.find("ENTRY: CDevice::Run : dwDvPrepMode = ");
            if (at != std::string::npos) {
                runs.push_back(line.substr(at + 37));
            } else if (line.find("ENTRY: CDevice::RunPostUninstall") != std::string::npos) {
                runs.push_back("R");
            }
        }
        return runs;
    }
    bool LogHas(const std::string& text)
    {
        const std::vector<std::string> lines = LogLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // dvprep's calls: code, phase and result.
    std::vector<std::string> DvprepCalls()
    {
        // The code and result are hexadecimal and a "+" marks the post-processing phase.
        // DIF_INSTALLDEVICE answered with ERROR_DI_POSTPROCESSING_REQUIRED reads "2=E0000226", and
        // its second call returning NO_ERROR reads "2+=0". Calls to other participants are left
        // out.
        std::vector<std::string> calls;
        for (const sim::InstallerCall& c : installer().Calls()) {
            if (c.participant.find(u"dvprep") != std::u16string::npos) {
                char text[64];
                std::snprintf(text, sizeof text, "%X%s=%X", unsigned(c.function),
                              c.phase == sim::InstallerPhase::Pre ? "" : "+", unsigned(c.result));
                calls.push_back(text);
            }
        }
        return calls;
    }
    // The flag is the mere existence of the key; no value is read. It is a different key from
    // Software\QTRA_DVPREP, which lists the deferred INI files.
    bool UpgradeFlag()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\QtraDvPrep", 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    // An installation INI beside the INF that applies after the driver is installed, so the post-install
    // work waits for the finish-install action.
    void WaitingIni()
    {
        PutFile(u"C:\\Pkg\\defer.ini", "[Version]\r\nSignature=\"$Windows NT$\"\r\nDEVTYPE_INI_FILE=1\r\n[TASKS]\r\n");
    }
    // A deferred INI whose flags ask for a restart, listed for the second part.
    void DeferredRebootIni()
    {
        PutFile(u"C:\\Pkg\\reboot.ini", "[Version]\r\nSignature=\"$Windows NT$\"\r\nDEVTYPE_INI_FILE=1\r\n"
                                        "[TASKS]\r\nFLAGS=Flags\r\n[Flags]\r\nREBOOT=1\r\n");
        // An ASSERT in a helper returns from the helper alone, so the calling test would carry on
        // without the listed file.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\QTRA_DVPREP", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        constexpr char kPath[] = "C:\\Pkg\\reboot.ini";
        // sizeof counts the terminating null, which REG_SZ data has to include.
        RegSetValueExA(key, "0", 0, REG_SZ, reinterpret_cast<const BYTE*>(kPath), sizeof kPath);
        RegCloseKey(key);
    }
    bool KeyExists(const char* path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    bool DriverRuns() { return machine.FunctionDriver() != nullptr; }
    DEVINST device = 0;
    std::u16string instanceId;
};

TEST(Dispatcher, InstallUpgradeAndRemovalRunTheirModesInOrder)
{
    struct Case {
        sim::WindowsRelease release;
        std::vector<std::string> installCalls;
    };
    // DIF_ALLOW_INSTALL (18) comes first, then both phases of DIF_INSTALLDEVICE (2), then
    // DIF_INSTALLINTERFACES (20). The wizard's finish-install code (1E) is expected on 7 but not
    // on XP x64.
    const Case cases[] = {
        { sim::WindowsRelease::Seven, { "18=0", "2=E0000226", "2+=0", "20=0", "1E=0" } },
        { sim::WindowsRelease::XpX64, { "18=0", "2=E0000226", "2+=0", "20=0" } },
    };
    for (const Case& c : cases) {
        const char* name = sim::VersionOf(c.release).name;
        Notebook m(c.release);
        ASSERT_EQ(m.Install(), ERROR_SUCCESS) << name;
        std::vector<std::string> calls = m.DvprepCalls();
        // Some codes before DIF_ALLOW_INSTALL are unsupported and pass.
        calls.erase(std::remove_if(calls.begin(), calls.end(), [](const std::string& s) { return s.rfind("18", 0) != 0 &&
                        s.rfind("2", 0) != 0 && s.rfind("1E", 0) != 0; }), calls.end());
        EXPECT_EQ(calls, c.installCalls) << name;
        EXPECT_EQ(m.Runs(), (std::vector<std::string> { "256", "1", "2" })) << name;
        EXPECT_TRUE(m.DriverRuns()) << name;                     // the installer started QHDA64

        m.installer().ClearCalls();
        // Without this the first installation's 256, 1 and 2 would stand in front of the upgrade's
        // modes. Installing over the existing driver is what turns 1 and 2 into 16 and 32.
        m.Files().Delete(dtest::kLog);
        ASSERT_EQ(m.Install(), ERROR_SUCCESS) << name;
        EXPECT_EQ(m.Runs(), (std::vector<std::string> { "256", "16", "32" })) << name;
        EXPECT_FALSE(m.UpgradeFlag()) << name;

        m.Files().Delete(dtest::kLog);
        // The key has to be there before the removal, or its absence afterwards would prove
        // nothing.
        ASSERT_TRUE(m.KeyExists("SOFTWARE\\Acme\\Audio")) << name;
        ASSERT_EQ(m.Remove(), ERROR_SUCCESS) << name;
        EXPECT_EQ(m.Runs(), (std::vector<std::string> { "4", "R" })) << name;
        EXPECT_TRUE(m.LogHas("m_szDeviceKey=SOFTWARE\\Acme\\Audio")) << name;
        EXPECT_TRUE(m.LogHas("m_ClassType=2")) << name;
        EXPECT_FALSE(m.KeyExists("SOFTWARE\\Acme")) << name;     // the emptied parent goes too
        EXPECT_FALSE(m.DriverRuns()) << name;
    }
}

TEST(Dispatcher, DeferredUpgradeCarriesItsFlagToTheFinishInstallAction)
{
    Notebook m(sim::WindowsRelease::Seven);
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    // The INI is added after the first installation, so that one finishes undeferred and the
    // second becomes an upgrade that has to wait.
    m.WaitingIni();
    m.Files().Delete(dtest::kLog);
    m.installer().ClearCalls();
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    // The post-processing ran nothing; the action ran the upgrade's post mode and removed the flag.
    EXPECT_EQ(m.Runs(), (std::vector<std::string> { "256", "16", "32" }));
    // 8 is the value of DI_FLAGSEX_FINISHINSTALL_ACTION, the flag that makes the installer send
    // DIF_FINISHINSTALL_ACTION (2A).
    EXPECT_TRUE(m.LogHas("VistaWDKParms.dwFinishInstallFlagValue = 8"));
    EXPECT_FALSE(m.UpgradeFlag());
    const std::vector<std::string> calls = m.DvprepCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "2A=0"), calls.end());
}

// A whole Install creates and removes the flag before it returns, so the entry point is called by
// hand here to look at the registry between the steps.
TEST(Dispatcher, UpgradeFlagExistsOnlyBetweenDeferralAndAction)
{
    Notebook m(sim::WindowsRelease::Seven);
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    m.WaitingIni();
    SP_DEVINFO_DATA element {};
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    // SetupAPI rejects an element whose cbSize is not set.
    element.cbSize = sizeof element;
    ASSERT_TRUE(SetupDiOpenDeviceInfoW(set, m.instanceId.c_str(), nullptr, 0, &element));
    // One context serves the calls in turn, as PrivateData is how the pre-processing call tells
    // the post-processing call that this is an upgrade.
    COINSTALLER_CONTEXT_DATA context {};
    EXPECT_EQ(dvprep::QAUDCoInstaller(DIF_INSTALLDEVICE, set, &element, &context), ERROR_DI_POSTPROCESSING_REQUIRED);
    ASSERT_NE(context.PrivateData, nullptr);
    EXPECT_EQ(static_cast<dvprep::UpgradeFlagRecord*>(context.PrivateData)->upgrade, 1u);
    // Setup sets this for the second call; with FALSE the module would see another pre-processing
    // request.
    context.PostProcessing = TRUE;
    EXPECT_EQ(dvprep::QAUDCoInstaller(DIF_INSTALLDEVICE, set, &element, &context), NO_ERROR);
    EXPECT_TRUE(m.UpgradeFlag());
    EXPECT_EQ(dvprep::QAUDCoInstaller(DIF_FINISHINSTALL_ACTION, set, &element, &context), NO_ERROR);
    EXPECT_FALSE(m.UpgradeFlag());
    SetupDiDestroyDeviceInfoList(set);
}

// No INI waits here, so post mode 2 already ran during post-processing. When the action arrives at
// the other participant's request, a second "2" in the list would mean the work was done twice.
TEST(Dispatcher, AnActionAnotherParticipantAskedForRunsNoSecondPostInstall)
{
    Notebook m(sim::WindowsRelease::Seven, "\"dvprep.dll,QAUDCoInstaller\",\"other.dll,Other\"");
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    const std::vector<std::string> calls = m.DvprepCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "2A=0"), calls.end());     // the action came
    EXPECT_EQ(m.Runs(), (std::vector<std::string> { "256", "1", "2" }));        // and ran nothing again
}

TEST(Dispatcher, UnsupportedCodesPassAndTheRunningMutexExistsOnlyDuringACall)
{
    Notebook m(sim::WindowsRelease::Seven);
    // The set and element are null, so these codes have to be passed over before any device data
    // is used. 0x100 stays last because the log is searched by substring: "InstallFunction = 1"
    // would also match the line for 100.
    for (DI_FUNCTION code : { 0u, 1u, 3u, 0x2Bu, 0x100u }) {
        COINSTALLER_CONTEXT_DATA context {};
        EXPECT_EQ(dvprep::QAUDCoInstaller(code, nullptr, nullptr, &context), NO_ERROR) << code;
        char line[80];
        std::snprintf(line, sizeof line, "RunCoInstaller - DIF_NOT_SUPPORTED : InstallFunction = %X", code);
        EXPECT_TRUE(m.LogHas(line)) << code;
    }
    // A named mutex disappears with its last handle, so a failed open shows that the calls above
    // left none behind.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, dvprep::kRunningMutex), nullptr);
}

TEST(Dispatcher, TheFinishInstallFlagFollowsTheBuild)
{
    // Builds up to 5472 know the action under another flag value, which this installer does not act on.
    struct Case {
        DWORD build;
        const char* logged;
        bool action;
    };
    for (const Case& c : { Case { 5472, "VistaWDKParms.dwFinishInstallFlagValue = 2", false },
                           Case { 5473, "VistaWDKParms.dwFinishInstallFlagValue = 8", true } }) {
        sim::WindowsVersion profile = sim::VersionOf(sim::WindowsRelease::Vista);
        profile.build = c.build;
        // The INF has models for NTamd64 alone, so the profile must be of that architecture for
        // the device to match.
        profile.architecture = sim::kArchitectureAmd64;
        Notebook m(sim::WindowsRelease::Vista, "\"dvprep.dll,QAUDCoInstaller\"", &profile);
        // The INI makes the post-installation wait on both builds. On 5472 no action follows, so
        // mode 2 is missing from the runs; on 5473 it comes in the action.
        m.WaitingIni();
        ASSERT_EQ(m.Install(), ERROR_SUCCESS) << c.build;
        EXPECT_TRUE(m.LogHas(c.logged)) << c.build;
        const std::vector<std::string> calls = m.DvprepCalls();
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "2A=0") != calls.end(), c.action) << c.build;
        // The deferred post-installation runs in the action only.
        EXPECT_EQ(m.Runs(), c.action ? (std::vector<std::string> { "256", "1", "2" })
                                     : (std::vector<std::string> { "256", "1" })) << c.build;
    }
}

TEST(DeviceRun, AModemClassInAnyCaseIsClassType1)
{
    Notebook m(sim::WindowsRelease::Seven);
    std::string inf = m.Contents(kInf);
    inf.replace(inf.find("Class       = MEDIA"), std::strlen("Class       = MEDIA"), "Class       = modem");
    // Nine characters cover the brace and the first group; the rest of the modem and media class
    // GUIDs is the same.
    inf.replace(inf.find("{4d36e96c"), 9, "{4d36e96d");
    inf.replace(inf.find("HDAUDIO\\FUNC_01&VEN_5154&DEV_7610"), std::strlen("HDAUDIO\\FUNC_01&VEN_5154&DEV_7610"),
                "PCI\\VEN_5154&DEV_0042");
    m.PutFile(u"C:\\Pkg\\modem.inf", inf);
    const DEVINST modem = m.installer().AddDevice({
        .instanceId = u"PCI\\VEN_5154&DEV_0042\\3&1&0&F0",
        .hardwareIds = { u"PCI\\VEN_5154&DEV_0042" },
        .classGuid = sim::GuidFromString("{4d36e96d-e325-11ce-bfc1-08002be10318}"),
        .className = u"modem",
    });
    sim::InstallOutcome outcome;
    ASSERT_EQ(m.installer().Install(modem, u"C:\\Pkg\\modem.inf", &outcome), ERROR_SUCCESS) << outcome.message;
    // The class type is then looked for in the removal's log lines alone.
    m.Files().Delete(dtest::kLog);
    ASSERT_EQ(m.installer().Remove(modem, &outcome), ERROR_SUCCESS);
    EXPECT_TRUE(m.LogHas("m_ClassType=1"));
}

TEST(EntryPoints, SecondPartOptionsAnywhereInTheLineAndTheRestart)
{
    struct Case {
        const char* line;
        bool rebootIni;             // the deferred file asks for a restart
        bool siblingMutex;
        bool part2;
        ULONG prompts;
        bool handedToSibling;
    };
    // Options are found as substrings, not as separate words: "x-Uy-R" holds "-U" at index 1 and
    // "-R" at index 4, so the second part runs and one prompt follows. A restart can come from
    // "-R" or from the deferred file's REBOOT=1, and either way it is asked for once.
    const Case cases[] = {
        { "-U HDAUDIO\\FUNC_01&VEN_5154&DEV_7610", false, false, true, 0, false },
        { "HDAUDIO\\FUNC_01&VEN_5154&DEV_7610 -R", false, false, false, 1, false },
        { "x-Uy-R", false, false, true, 1, false },                   // both, though the second part asked for none
        { "-U HDAUDIO\\FUNC_01", true, false, true, 1, false },      // the second part asks for the restart
        { "-R -U HDAUDIO\\FUNC_01", false, true, true, 0, true },     // the sibling program takes the restart
        { "-u -r", false, false, false, 0, false },                   // the options are upper case
    };
    for (const Case& c : cases) {
        Notebook m(sim::WindowsRelease::Seven);
        if (c.rebootIni) {
            m.DeferredRebootIni();
        }
        // The handle is kept open across the call, since the mutex exists just as long as a handle
        // to it does.
        HANDLE sibling = c.siblingMutex ? CreateMutexA(nullptr, FALSE, dvprep::kPassRebootMutex) : nullptr;
        // The entry point takes a writable command line, so the literal is copied into a string
        // first.
        std::string line = c.line;
        dvprep::INIFilePart2(nullptr, nullptr, line.data(), 0);
        EXPECT_EQ(m.LogHas("ENTRY: CINIFile::InstallINIFilesPart2"), c.part2) << c.line;
        EXPECT_EQ(m.installer().RebootPrompts(), c.prompts) << c.line;
        EXPECT_EQ(m.LogHas("ENTRY: CINIFile::MutexWriteRegistryInfo : REBOOT = 1"), c.handedToSibling) << c.line;
        if (sibling) {
            CloseHandle(sibling);
        }
    }
}

TEST(EntryPoints, IdentificationAndTestDeviceId)
{
    char buffer[40];
    // The fill makes any byte past the end of the text visible: 31 characters and the null take
    // indexes 0 to 31, and index 32 must still be 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    dvprep::GetDvPrepID(buffer);
    EXPECT_STREQ(buffer, "QTRA_MODEM_AUDIO_PRIMARY_DVPREP");
    EXPECT_EQ(buffer[32], 'x');                      // exactly 32 bytes written
    EXPECT_STREQ(dvprep::kTestDeviceId.data(), "FUNC_01&VEN_5154&DEV_7610&SUBSYS_10250110");
}

}  // namespace

namespace {

// The INI runs of a fresh installation's pre-processing, in log order.
std::vector<std::string> IniRuns(Notebook& m)
{
    // Unlike the device modes, these are logged in hexadecimal with their "0x", which stays in the
    // result. The prefix is 32 characters long.
    std::vector<std::string> runs;
    for (const std::string& line : m.LogLines()) {
        const size_t at = line.find("ENTRY: CINIFile::Run : dwMode = ");
        if (at != std::string::npos) {
            runs.push_back(line.substr(at + 32));
        }
    }
    return runs;
}

TEST(DeviceRun, InstallRunsThePreInstallFilesAloneThenTheModeWithTheSiblingBit)
{
    Notebook m(sim::WindowsRelease::Seven);
    // The sibling's mutex has to exist before the installation starts, as its presence is what
    // adds the bit.
    HANDLE sibling = CreateMutexA(nullptr, FALSE, dvprep::kDeferIniMutex);
    ASSERT_NE(sibling, nullptr);
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    // The sibling bit is 0x10000000, so modes 1 and 2 become 0x10000001 and 0x10000002, while the
    // pre-install run stays at a bare 0x400.
    EXPECT_EQ(IniRuns(m), (std::vector<std::string> { "0x400", "0x10000001", "0x10000002" }));
    EXPECT_TRUE(m.LogHas("Found DVPREP_DEFER_INI_TO_NORVEX_MUTEX"));
    EXPECT_TRUE(m.LogHas("m_szDeviceKey = SOFTWARE\\Acme\\Audio"));
    CloseHandle(sibling);
}

TEST(DeviceRun, WithoutCompanyOrProductNameTheDeviceKeyIsSkipped)
{
    Notebook m(sim::WindowsRelease::Seven);
    std::string inf = m.Contents(kInf);
    // The line break is erased with the line. CompanyName stays, which shows that one missing name
    // is enough to skip the key.
    inf.erase(inf.find("HKR,,ProductName"), std::strlen("HKR,,ProductName,,\"Audio\"\n"));
    m.PutFile(kInf, inf);
    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    // The installation logs the name with spaces around "=", the removal without, so this search
    // and the one after the removal match different lines.
    EXPECT_FALSE(m.LogHas("m_szDeviceKey = "));
    EXPECT_EQ(IniRuns(m), (std::vector<std::string> { "0x400", "0x1", "0x2" }));   // the INI runs still come
    m.Files().Delete(dtest::kLog);
    ASSERT_EQ(m.Remove(), ERROR_SUCCESS);
    EXPECT_TRUE(m.LogHas("m_szDeviceKey="));                                        // empty: nothing deleted
    // The INF's CStopApps line created this key during the installation, and with no device key
    // known the removal leaves it in place.
    EXPECT_TRUE(m.KeyExists("SOFTWARE\\Acme\\Audio"));
}

}  // namespace
