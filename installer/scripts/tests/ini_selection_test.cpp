// The installation INI files of a booted notebook's audio function, in the folder its driver key names:
// their order, which of them apply to a run, their install section and flags, and the two questions the
// dispatcher asks before it lets the post-install work wait.
#include "ini_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dev_node.h"
#include "device.h"
#include "dvprep_machine.h"
#include "machine/testing/sibling_setup.h"
#include "setup/device_installer.h"
#include "setup/setupapi_device_api.h"
#include "user/core/winreg.h"

namespace {

using dtest::DvprepMachine;
using dvprep::CINIFile;

constexpr char kFunctionIdPiece[] = "func_01&ven_0000&dev_0000";
constexpr char kFolder[] = "C:\\Ini";
// Stands first in a file's body and so falls into the Version section, where it marks the file as
// one this program handles. Without it GetINIInfo returns false, as the "not ours" case shows.
constexpr char kOurs[] = "DEVTYPE_INI_FILE=1\r\n";

// Boots the machine and names the folder on the driver key, but starts no installation: the tests
// call the selection steps of CINIFile one by one. No debug log is opened, since results are read
// from return values and lists.
struct IniFolder : DvprepMachine {
    IniFolder()
    {
        std::string error;
        EXPECT_TRUE(machine.Boot(&error)) << error;
        EXPECT_TRUE(node.CreateFromDeviceId(kFunctionIdPiece));
        element = node.Element();
        EXPECT_TRUE(node.WriteDriverKeyValue("InstallationPath", kFolder, DWORD(sizeof kFolder)));
        Files().CreateDirectories(u"C:\\Ini");
    }
    // An INI of the folder: the Version section's signature, then `body` (more Version lines first).
    void Ini(const std::string& name, const std::string& body)
    {
        // `body` continues the Version section until its first header, so keys such as INI_ORDER,
        // EXCLUDE_INI and PREINSTALL_INI have to come before any [section] in it.
        PutFile(u"C:\\Ini\\" + sim::FromUtf8(name), "[Version]\r\nSignature=\"$Windows NT$\"\r\n" + body);
    }
    std::string Path(const std::string& name) { return std::string(kFolder) + "\\" + name; }
    // A CINIFile of the device in a run of `mode`.
    std::unique_ptr<CINIFile> Run(DWORD mode)
    {
        // Despite its name this installs nothing. It prepares an object with the mode and the
        // device class already set, which the caller then questions step by step.
        auto ini = std::make_unique<CINIFile>(node.Set(), &element);
        ini->AddMode(mode);
        EXPECT_TRUE(ini->ReadDeviceClass());
        return ini;
    }
    static std::vector<std::string> Names(dvprep::KStringList& list)
    {
        std::vector<std::string> names;
        for (dvprep::KPosition p = list.GetHeadPosition(); p != dvprep::kNoPosition;) {
            // GetNext hands back the current entry and moves the position on, so the loop ends
            // when the position becomes kNoPosition; an empty list gives an empty result.
            const std::string path = list.GetNext(p);
            // rfind gives npos when there is no backslash, and npos + 1 is 0, so a bare name is
            // kept whole.
            names.push_back(path.substr(path.rfind('\\') + 1));
        }
        return names;
    }

    dvprep::CDevNode node;
    SP_DEVINFO_DATA element {};
};

TEST(IniOrder, ByNameThenByOrderNumberWithTheExchangePasses)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;   // name, INI_ORDER line ("" none)
        DWORD direction;
        std::vector<std::string> order;
    };
    // In the first case A and B hold 2 and C holds 1. Exchanging A directly with C moves A behind
    // B, giving C, B, A, so files with equal numbers may change places. Direction 2 puts the
    // larger numbers first. In the last case y counts as 0, z as 5 and x as 99.
    const Case cases[] = {
        { "equal numbers need not keep their name order", { { "A.ini", "2" }, { "B.ini", "2" }, { "C.ini", "1" } }, 1,
          { "C.ini", "B.ini", "A.ini" } },
        { "the removal direction", { { "A.ini", "2" }, { "B.ini", "2" }, { "C.ini", "1" } }, 2,
          { "B.ini", "A.ini", "C.ini" } },
        { "absent is 99, no number is 0", { { "x.ini", "" }, { "y.ini", "first" }, { "z.ini", "5" } }, 1,
          { "y.ini", "z.ini", "x.ini" } },
    };
    for (const Case& c : cases) {
        IniFolder m;
        for (const auto& [name, order] : c.files) {
            // An empty string leaves the INI_ORDER line out altogether, which is a different case
            // from a line whose value is not a number.
            m.Ini(name, std::string(kOurs) + (order.empty() ? "" : "INI_ORDER=" + order + "\r\n"));
        }
        m.PutFile(u"C:\\Ini\\driver.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n");    // not "*.INI"
        auto ini = m.Run(dvprep::kModeInstallPost);
        dvprep::KStringList list;
        // Locating fills the list and sorting rearranges that same list, so both must succeed
        // before the names mean anything.
        ASSERT_TRUE(ini->LocateINIFileNames(kFolder, list)) << c.what;
        ASSERT_TRUE(ini->SortINIFiles(list, c.direction)) << c.what;
        EXPECT_EQ(IniFolder::Names(list), c.order) << c.what;
    }
}

TEST(IniSelection, TheRunStepDecidesByThePreinstallKeys)
{
    IniFolder m;
    // The file has no preinstall key of its own; the flags are handed to the check directly from
    // the table.
    m.Ini("one.ini", kOurs);
    struct Case {
        DWORD flags;
        std::vector<DWORD> applyingModes;
    };
    // PREINSTALL_INI ties a file to the INI pre-install step and PREINSTALL_FLAG to the two "Pre"
    // steps. With neither, the file waits for the "Post" steps. With both, PREINSTALL_INI decides,
    // so the "Pre" steps refuse the file.
    const Case cases[] = {
        { dvprep::kIniPreinstallIni, { dvprep::kModePreInstallIni } },
        { dvprep::kIniPreinstallFlag, { dvprep::kModeInstallPre, dvprep::kModeUpgradePre } },
        { 0, { dvprep::kModeInstallPost, dvprep::kModeUpgradePost } },
        { dvprep::kIniPreinstallIni | dvprep::kIniPreinstallFlag, { dvprep::kModePreInstallIni } },
    };
    for (const Case& c : cases) {
        // Each flag combination meets all five modes, so a mode missing from applyingModes must be
        // refused: 4 cases by 5 modes make 20 checks.
        for (DWORD mode : { dvprep::kModePreInstallIni, dvprep::kModeInstallPre, dvprep::kModeUpgradePre,
                            dvprep::kModeInstallPost, dvprep::kModeUpgradePost }) {
            // AddMode adds to the modes already set, so each mode needs an object of its own.
            auto ini = m.Run(mode);
            dvprep::KStringList list;
            // The list holds just the file under test, so no other file can exclude it and the
            // mode alone decides.
            list.AddTail(m.Path("one.ini").c_str());
            const bool expected = std::find(c.applyingModes.begin(), c.applyingModes.end(), mode) != c.applyingModes.end();
            EXPECT_EQ(ini->CheckIfINIValidForInstall(c.flags, m.Path("one.ini").c_str(), list), expected)
                << "flags 0x" << std::hex << c.flags << ", mode 0x" << mode;
        }
    }
}

TEST(IniSelection, ExclusionByContainmentAcrossTheSeamAndOfItself)
{
    IniFolder m;
    m.Ini("one.ini", std::string(kOurs) + "EXCLUDE_INI=xab.ini\r\n");      // names AB.INI, and so B.INI
    // The two fields are joined with nothing between them, so the exclusion text contains
    // "seam.ini" although no single field names that file.
    m.Ini("two.ini", "EXCLUDE_INI=se,am.ini\r\n");                          // not ours, still counts
    // A file may name itself and is then dropped like any other; the upper-case value still hits
    // the lower-case name.
    m.Ini("self.ini", std::string(kOurs) + "EXCLUDE_INI=SELF.INI\r\n");
    for (const char* name : { "ab.ini", "b.ini", "seam.ini", "plain.ini" }) {
        m.Ini(name, kOurs);
    }
    auto ini = m.Run(dvprep::kModeInstallPost);
    dvprep::KStringList list;
    ASSERT_TRUE(ini->GetInstallINIFileNames(list));
    std::vector<std::string> applying;
    for (dvprep::KPosition p = list.GetHeadPosition(); p != dvprep::kNoPosition;) {
        const std::string path = list.GetNext(p);
        // The whole list goes in with each path, because an exclusion may stand in any of the
        // listed files. Flags of 0 suit the post-install mode, which leaves the exclusions to
        // decide.
        if (ini->CheckIfINIValidForInstall(0, path.c_str(), list)) {
            applying.push_back(path.substr(path.rfind('\\') + 1));
        }
    }
    // Gone are ab.ini and b.ini through one.ini, seam.ini through two.ini, and self.ini through
    // itself. two.ini stays although it is not ours: this check does not ask that, GetINIInfo
    // does. With no order numbers given, the names stay in alphabetical order.
    EXPECT_EQ(applying, (std::vector<std::string> { "one.ini", "plain.ini", "two.ini" }));
}

TEST(IniSelection, AnAcLinkFileNeedsAPlatformWhichCarriesOverFromAnEarlierFile)
{
    IniFolder m;
    m.Ini("first.ini", std::string(kOurs) + "[FLAGS]\r\nACLINK_PLATFORM=ICH7\r\n");
    // Sets an AC link flag without naming a platform, so by itself it cannot apply.
    m.Ini("second.ini", std::string(kOurs) + "[FLAGS]\r\nACLINK_QTZ_FLAG=1\r\n");
    auto ini = m.Run(dvprep::kModeInstallPost);
    dvprep::KStringList list;
    list.AddTail(m.Path("second.ini").c_str());
    char section[260] {};
    DWORD flags = 0;
    // GetINIInfo takes no path; it reads whichever file is open in Inf(), so the open must come
    // first each time.
    ini->Inf().OpenINF(m.Path("second.ini").c_str());
    ASSERT_TRUE(ini->GetINIInfo(section, &flags));
    EXPECT_EQ(flags, dvprep::kIniAcLinkAnswer1);
    EXPECT_EQ(ini->ACLinkPlatform(), 0u);
    EXPECT_FALSE(ini->CheckIfINIValidForInstall(flags, m.Path("second.ini").c_str(), list));    // code 0 never applies

    ini->Inf().OpenINF(m.Path("first.ini").c_str());
    // Cleared before each file, so that a bit seen afterwards can only come from the file just
    // read.
    flags = 0;
    ASSERT_TRUE(ini->GetINIInfo(section, &flags));
    ini->Inf().OpenINF(m.Path("second.ini").c_str());
    flags = 0;
    ASSERT_TRUE(ini->GetINIInfo(section, &flags));
    // second.ini names no platform, so the code 1 read from first.ini on the same object remains.
    // The COM port and reset values behave differently: they start empty with each file.
    EXPECT_EQ(ini->ACLinkPlatform(), 1u);                                                       // ICH, kept
}

TEST(IniSelection, TheSiblingLibrarysAcLinkAnswerMeetsTheFilesFlag)
{
    struct Case {
        DWORD answer;
        const char* flagValue;      // ACLINK_QTZ_FLAG
        bool applies;
    };
    // A flag value of "1" needs the answer 1 and a value of "0" needs the answer 2; every other
    // pairing is refused. The answer 0 fits neither, shown here with "1".
    const Case cases[] = {
        { 0, "1", false }, { 1, "1", true }, { 2, "1", false }, { 1, "0", false }, { 2, "0", true },
    };
    for (const Case& c : cases) {
        // The plain machine, not the booted notebook: this test brings its own PCI audio device
        // and its own source folder.
        DvprepMachine m;
        sim::AddSiblingSetupStandIns(m.machine.Ctx());
        // The answer has to be set before the CINIFile below starts asking the library.
        m.machine.Ctx().Service<sim::SiblingLibraryScript>().SetAnswer(c.answer);
        // The pre-install INI run takes the first installation source, where the sibling's library lies too.
        const std::string folder = sim::ToUtf8(sim::kSiblingFolder);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // A REG_MULTI_SZ ends with an empty string, so the single folder needs two nulls. They are
        // added as characters because the string literal "\0" would append nothing, and
        // sources.size() then counts both.
        const std::string sources = folder + '\0' + '\0';
        RegSetValueExA(key, "Installation Sources", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(sources.data()),
                       DWORD(sources.size()));
        RegCloseKey(key);
        const std::string path = folder + "\\ac.ini";
        // PREINSTALL_INI comes before [FLAGS] and so lands in the Version section. It makes the
        // file fit kModePreInstallIni, which leaves the library's answer to decide the outcome.
        m.PutFile(sim::FromUtf8(path), std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\n") + kOurs +
                                           "PREINSTALL_INI=1\r\n[FLAGS]\r\nACLINK_PLATFORM=ICH9\r\nACLINK_QTZ_FLAG=" +
                                           c.flagValue + "\r\n");
        const std::u16string instance = u"PCI\\VEN_8086&DEV_293E&SUBSYS_01101025\\3&1&0&D8";
        // The first hardware ID, the one with the subsystem part, is the one the library is
        // expected to receive below.
        m.machine.Ctx().Service<sim::DeviceInstaller>().AddDevice({
            .instanceId = instance,
            .hardwareIds = { u"PCI\\VEN_8086&DEV_293E&SUBSYS_01101025", u"PCI\\VEN_8086&DEV_293E" },
            .classGuid = sim::GuidFromString("{4d36e96c-e325-11ce-bfc1-08002be10318}"),
            .className = u"MEDIA",
        });
        HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        // cbSize must be filled in before the call; SetupAPI rejects an element structure whose
        // size is not set.
        SP_DEVINFO_DATA element { .cbSize = sizeof element };
        ASSERT_TRUE(SetupDiOpenDeviceInfoW(set, instance.c_str(), nullptr, 0, &element));
        {
            // The inner block ends this object's life before the device set it was built on is
            // destroyed.
            CINIFile ini(set, &element);
            ini.AddMode(dvprep::kModePreInstallIni);
            dvprep::KStringList files;
            ASSERT_TRUE(ini.GetInstallINIFileNames(files));
            ini.Inf().OpenINF(path.c_str());
            char section[260] {};
            DWORD flags = 0;
            // Reads the platform and the flag from the open file; the check that follows needs
            // both.
            ASSERT_TRUE(ini.GetINIInfo(section, &flags));
            EXPECT_EQ(ini.CheckIfINIValidForInstall(flags, path.c_str(), files), c.applies) << c.answer << c.flagValue;
        }
        const auto& calls = m.machine.Ctx().Service<sim::SiblingLibraryScript>().Calls();
        // The checks below index calls[0], so an empty record has to stop the test here.
        ASSERT_FALSE(calls.empty());
        // ICH9 gives the same code 1 as ICH7 does in the carry-over test.
        EXPECT_EQ(calls[0].platformCode, 1u);                                   // ICH
        EXPECT_EQ(calls[0].hardwareId, "PCI\\VEN_8086&DEV_293E&SUBSYS_01101025");
        EXPECT_EQ(calls[0].folder, folder);
        SetupDiDestroyDeviceInfoList(set);
    }
}

TEST(IniFlags, FlagsSectionThenFlagsAndTheLinesThatDefer)
{
    struct Case {
        const char* what;
        std::string body;
        DWORD flags;
        // The section name GetINIInfo must write, or null where it must return false.
        const char* section;
    };
    // Flags add up: REBOOT=1 in the named section survives REBOOT=0 in FLAGS, which is read after
    // it. Some keys count by their exact value: REFRESH_PNP sets its bit for 0 and not for 1. In
    // the last case the models line, matched by a shorter lower-case hardware ID, takes precedence
    // over the [TASKS] also present.
    const Case cases[] = {
        { "not ours", "[TASKS]\r\n", 0, nullptr },
        { "the named flags section, then FLAGS",
          std::string(kOurs) + "[TASKS]\r\nFLAGS=MyFlags\r\n[MyFlags]\r\nREBOOT=1\r\n[FLAGS]\r\nREBOOT=0\r\nSAVE_INI=1\r\n",
          dvprep::kIniReboot | dvprep::kIniSave, "TASKS" },
        { "only REFRESH_PNP 0 and ACLINK_QTZ_FLAG 0 or 1 count",
          std::string(kOurs) + "[FLAGS]\r\nREFRESH_PNP=1\r\nACLINK_QTZ_FLAG=2\r\nDEFER_INSTALL=1\r\n",
          dvprep::kIniDeferInstall, "TASKS" },
        { "REFRESH_PNP 0, RESET_UPGRADE, PREINSTALL_INI",
          std::string(kOurs) + "PREINSTALL_INI=1\r\n[FLAGS]\r\nREFRESH_PNP=0\r\nRESET_UPGRADE=1\r\nACLINK_QTZ_FLAG=0\r\n",
          dvprep::kIniNoRefreshPnp | dvprep::kIniResetUpgrade | dvprep::kIniAcLinkAnswer2 | dvprep::kIniPreinstallIni,
          "TASKS" },
        { "the modem-only keys are ignored for other classes",
          std::string(kOurs) + "[FLAGS]\r\nOVERRIDE_JOVMODEM=1\r\nCTY_PARMS=1\r\n", 0, "TASKS" },
        { "an HKR DriverDesc with an empty subkey renames the device",
          std::string(kOurs) + "[TASKS]\r\nAddReg=R\r\n[R]\r\nHKR,Sub,DriverDesc,,x\r\nHKR,,DriverDesc,,y\r\n",
          dvprep::kIniRenamesDevice, "TASKS" },
        { "one with a subkey does not", std::string(kOurs) + "[TASKS]\r\nAddReg=R\r\n[R]\r\nHKR,Sub,DriverDesc,,x\r\n", 0,
          "TASKS" },
        { "a decorated TASKS", std::string(kOurs) + "[TASKS.NTamd64]\r\nFLAGS=F\r\n[F]\r\nREBOOT=1\r\n",
          dvprep::kIniReboot, "TASKS.NTAMD64" },
        { "the models line of a hardware ID",
          std::string(kOurs) + "[Manufacturer]\r\nM=Models\r\n[Models]\r\nD=Dev.Install,hdaudio\\func_01&ven_0000\r\n"
                               "[Dev.Install]\r\nFLAGS=F\r\n[F]\r\nPREINSTALL_FLAG=1\r\n[TASKS]\r\n",
          dvprep::kIniPreinstallFlag, "Dev.Install" },
    };
    for (const Case& c : cases) {
        IniFolder m;
        m.Ini("case.ini", c.body);
        auto ini = m.Run(dvprep::kModeInstallPost);
        ini->Inf().OpenINF(m.Path("case.ini").c_str());
        char section[260] {};
        DWORD flags = 0;
        // Checked with EXPECT so that the flags are compared too when the call returns false; they
        // must then still be 0.
        EXPECT_EQ(ini->GetINIInfo(section, &flags), c.section != nullptr) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
        // Guards the string comparison, because a case expecting failure has no name to compare.
        if (c.section) {
            EXPECT_STREQ(section, c.section) << c.what;
        }
    }
}

TEST(IniFlags, ValuesForTheModemPartTheResetAndTheDifxLibrary)
{
    IniFolder m;
    m.Ini("values.ini", std::string(kOurs) + "[FLAGS]\r\nFORCE_COMPORT=com5\r\nRESET_DEVICE=3\r\n"
                                            "[FileCfg]\r\nDifx64FileName=dx64.dll\r\nDifx32FileName=dx32.dll\r\n");
    m.Ini("plain.ini", kOurs);
    auto ini = m.Run(dvprep::kModeInstallPost);
    // The name before any file has been read, used as long as no [FileCfg] section replaces it.
    EXPECT_STREQ(ini->DIFxFileName(), "DIFAPI64.DLL");
    char section[260] {};
    DWORD flags = 0;
    ini->Inf().OpenINF(m.Path("values.ini").c_str());
    ASSERT_TRUE(ini->GetINIInfo(section, &flags));
    // Exactly one bit: FORCE_COMPORT sets it, while RESET_DEVICE is kept as a number that
    // ResetDeviceFlag() returns.
    EXPECT_EQ(flags, dvprep::kIniForceComPort);
    EXPECT_STREQ(ini->ForceComPortValue(), "COM5");
    EXPECT_EQ(ini->ResetDeviceFlag(), 3u);
    // The 64-bit entry is taken and the 32-bit one left; like the COM port, the name comes back in
    // upper case.
    EXPECT_STREQ(ini->DIFxFileName(), "DX64.DLL");
    // The next file's values start empty.
    ini->Inf().OpenINF(m.Path("plain.ini").c_str());
    flags = 0;
    ASSERT_TRUE(ini->GetINIInfo(section, &flags));
    EXPECT_STREQ(ini->ForceComPortValue(), "");
    EXPECT_EQ(ini->ResetDeviceFlag(), 0u);
}

TEST(IniSelection, ApplicationSectionsInTheirSeries)
{
    IniFolder m;
    // Index 0 stands for the [InstallApp] section itself, and 1 to 3 for the fields First, Empty
    // and Second of the TASKS line.
    m.Ini("apps.ini", std::string(kOurs) + "[TASKS]\r\nInstallApp=First,Empty,Second\r\n"
                                          "[InstallApp]\r\nInstallApp=setup.exe\r\n[First]\r\nInstallApp=a.exe\r\n"
                                          "[Empty]\r\nOther=1\r\n[Second]\r\nInstallApp=b.exe\r\n");
    auto ini = m.Run(dvprep::kModeInstallPost);
    ini->Inf().OpenINF(m.Path("apps.ini").c_str());
    char app[260] {};
    EXPECT_TRUE(ini->IsInstallAppSectionExist("TASKS", app, 0));
    EXPECT_STREQ(app, "InstallApp");
    EXPECT_TRUE(ini->IsInstallAppSectionExist("TASKS", app, 1));
    EXPECT_STREQ(app, "First");
    // Second is a valid section at index 3, but a caller that counts up and stops at the first
    // false does not get there.
    EXPECT_FALSE(ini->IsInstallAppSectionExist("TASKS", app, 2));          // no InstallApp line: the series ends
    EXPECT_FALSE(ini->IsInstallAppSectionExist("TASKS", app, 4));          // no such field
}

TEST(IniWaiting, OnlyAnApplicableFileThatNeedsNoSecondPartMakesThePostInstallWait)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        bool waits;
    };
    // A pre-install file does not belong to the post-install step, and one that renames the device
    // does not make it wait. A single file that qualifies is enough, even after one that does not.
    const Case cases[] = {
        { "no INI file", {}, false },
        { "a file for the pre-install runs", { { "a.ini", std::string(kOurs) + "[FLAGS]\r\nPREINSTALL_FLAG=1\r\n" } }, false },
        { "a file that renames the device",
          { { "a.ini", std::string(kOurs) + "[TASKS]\r\nAddReg=R\r\n[R]\r\nHKR,,DriverDesc,,x\r\n" } }, false },
        { "a file of the sibling program only", { { "a.ini", "DEVTYPE_NORVEX_INI_FILE=1\r\n" } }, false },
        { "an ordinary file after those",
          { { "a.ini", std::string(kOurs) + "[FLAGS]\r\nPREINSTALL_FLAG=1\r\n" }, { "b.ini", kOurs } }, true },
        { "a file the sibling program may take", { { "a.ini", "DEVTYPE_NORVEX_DVPREP_INI_FILE=1\r\n" } }, true },
    };
    for (const Case& c : cases) {
        IniFolder m;
        for (const auto& [name, body] : c.files) {
            m.Ini(name, body);
        }
        // Built directly, without Run(), because the question below sets the post-install mode
        // itself.
        CINIFile ini(m.node.Set(), &m.element);
        EXPECT_EQ(ini.IsIniFileInstallCase(m.node.Set(), &m.element), c.waits) << c.what;
        // The mode is set even when the answer is no, including the case with no INI file at all.
        EXPECT_EQ(ini.Mode(), dvprep::kModeInstallPost) << c.what;
    }
}

TEST(IniWaiting, TheFinishInstallValueOfTheLastFileThatNamesOne)
{
    struct Case {
        const char* what;
        DWORD mode;         // besides the post-install step the waiting test sets
        DWORD value;
    };
    const Case cases[] = {
        { "the last file naming a value wins", 0, 6 },
        { "with the defer mutex the sibling's file no longer counts", dvprep::kModeSiblingTakesIni, 4 },
    };
    for (const Case& c : cases) {
        IniFolder m;
        m.Ini("a.ini", std::string(kOurs) + "INI_ORDER=1\r\n[FLAGS]\r\nVistaFinishInstallFlagValue=4\r\n");
        m.Ini("b.ini", std::string(kOurs) + "INI_ORDER=2\r\n");
        // Its value stands in a flags section named by TASKS, so such a section is searched for
        // this key as well as [FLAGS].
        m.Ini("c.ini", "DEVTYPE_NORVEX_DVPREP_INI_FILE=1\r\nINI_ORDER=3\r\n[TASKS]\r\nFLAGS=F\r\n[F]\r\n"
                       "VistaFinishInstallFlagValue=6\r\n");
        m.Ini("d.ini", "INI_ORDER=4\r\n[FLAGS]\r\nVistaFinishInstallFlagValue=9\r\n");       // not ours
        // Traced in order: a.ini gives 4, b.ini names nothing and leaves it, c.ini replaces it
        // with 6, and d.ini's 9 is ignored. When the sibling takes its own file, c.ini drops out
        // and the 4 stays.
        CINIFile ini(m.node.Set(), &m.element);
        ini.AddMode(c.mode);
        // Called for its effect on the mode, not for its answer; the value is then read in the
        // post-install step.
        ini.IsIniFileInstallCase(m.node.Set(), &m.element);
        // No file names 8, so finding it afterwards would mean that the value was left untouched.
        DWORD value = 8;
        ini.GetVistaFinishInstallFlagValue(m.node.Set(), &m.element, &value);
        EXPECT_EQ(value, c.value) << c.what;
    }
    IniFolder m;
    m.Ini("a.ini", kOurs);
    CINIFile ini(m.node.Set(), &m.element);
    DWORD value = 8;
    ini.GetVistaFinishInstallFlagValue(m.node.Set(), &m.element, &value);
    EXPECT_EQ(value, 8u);                                                               // none names one
}

}  // namespace
