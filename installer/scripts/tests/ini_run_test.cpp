// The INI run of a booted notebook's audio function: the files' sections on the driver key and the
// hardware key, the device resets per file, the deferred files' hand-off, the application sections,
// the DIFx step and the microphone-boost step, as the values and the co-installer's log show them.
#include "ini_file.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "debug_log.h"
#include "dev_node.h"
#include "device.h"
#include "dvprep_machine.h"
#include "registry/registry_store.h"

namespace {

using dtest::DvprepMachine;
using dvprep::CINIFile;

// A lower-case piece of the ID; the device's own ID is in upper case and goes on after it, so the
// lookup matches a part and ignores case.
constexpr char kFunctionIdPiece[] = "func_01&ven_0000&dev_0000";
constexpr char kFolder[] = "C:\\Ini";
// Must name the same device instance as the node found through kFunctionIdPiece. Its tail
// 4&0&0&0001 also appears in the text the microphone-boost test expects, so the two change
// together.
constexpr char16_t kHardwareKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\HDAUDIO\\FUNC_01&VEN_0000&DEV_0000&SUBSYS_00000000&REV_1000"
    u"\\4&0&0&0001\\Device Parameters";

// An INI of ours whose TASKS section writes `value` on the driver key and its ".HW" twin on the hardware
// key, with `flags` lines in its flags section.
std::string IniText(const std::string& value, const std::string& flags, const std::string& more = "")
{
    // `more` stands right after FLAGS=Flags, so bare lines in it still belong to TASKS, while a
    // header in it would start a new section. DriverValue compares against the 7; the hardware
    // twin's 9 is not compared, just its presence.
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\nDEVTYPE_INI_FILE=1\r\n"
           "[TASKS]\r\nAddReg=Reg\r\nFLAGS=Flags\r\n" + more +
           "[Flags]\r\n" + flags +
           "[Reg]\r\nHKR,," + value + ",0x10001,7\r\n"
           "[TASKS.HW]\r\nAddReg=HwReg\r\n"
           "[HwReg]\r\nHKR,," + value + "Hw,0x10001,9\r\n";
}

// A booted machine with the INI folder named on the driver key and an open log. Tests put their
// files with Ini() before calling Run(), then read the registry values and the log lines the run
// left.
struct IniRun : DvprepMachine {
    IniRun()
    {
        std::string error;
        // A constructor cannot use the ASSERT macros, so a failed boot is recorded and the setup
        // still goes on; later failures in the same test may just follow from this one.
        EXPECT_TRUE(machine.Boot(&error)) << error;
        EXPECT_TRUE(node.CreateFromDeviceId(kFunctionIdPiece));
        element = node.Element();
        // sizeof counts the terminating null, so seven bytes are stored for the six characters of
        // the path.
        EXPECT_TRUE(node.WriteDriverKeyValue("InstallationPath", kFolder, DWORD(sizeof kFolder)));
        Files().CreateDirectories(u"C:\\Ini");
        machine.Registry().PutKey(kHardwareKey);        // made when the device was installed
        PutFile(dtest::kMarker);
        dvprep::CreateDebugLog();
        dvprep::GetDebugLog()->Open("DvPrep.log", 0);
    }
    // The log is reached through a global accessor, so it is deleted with the fixture. Tests that
    // loop declare the fixture inside the loop body, which gives each round its own log.
    ~IniRun() { dvprep::DeleteDebugLog(); }
    void Ini(const std::string& name, const std::string& text) { PutFile(u"C:\\Ini\\" + sim::FromUtf8(name), text); }
    DWORD Run(DWORD mode)
    {
        // A new CINIFile for each call, so nothing it holds in memory passes from one run to the
        // next; what persists is the registry, the files and the log.
        CINIFile ini(node.Set(), &element);
        return ini.Run(node.Set(), &element, mode);
    }
    // The log lines holding `text`, from the text on.
    std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> found;
        for (const std::string& line : LogLines()) {
            if (const size_t at = line.find(text); at != std::string::npos) {
                // Cutting the line at the match drops whatever the log puts in front, so tests can
                // compare whole strings.
                found.push_back(line.substr(at));
            }
        }
        return found;
    }
    // The disable ("off") and enable ("on") calls, in order.
    std::vector<std::string> DeviceStates()
    {
        std::vector<std::string> states;
        for (const std::string& line : Lines("CDevNode::ChangeDeviceState : bEnable = ")) {
            // The state is read from the line's last character, so this depends on the log line
            // ending right after the bEnable number.
            states.push_back(line.back() == '1' ? "on" : "off");
        }
        return states;
    }
    bool DriverValue(const char* name)
    {
        DWORD type = 0;
        DWORD data = 0;
        DWORD size = sizeof data;
        // True only for a value that exists and holds the 7 written by IniText. `data` starts at
        // 0, so a read that delivers nothing cannot pass for it.
        return node.ReadDriverKeyValue(name, &type, reinterpret_cast<BYTE*>(&data), &size) != 0 && data == 7;
    }
    bool HardwareValue(const std::u16string& name) { return machine.Registry().GetValue(kHardwareKey, name).has_value(); }

    dvprep::CDevNode node;
    SP_DEVINFO_DATA element {};
};

TEST(IniRun, ResetDeviceByValueAroundTheSectionAndTheEndpointStep)
{
    // Without a reset the section runs once and the device is left alone. Values 1 and 2 each give
    // one off/on pair and a single pass; 3 also gives one pair, but the section is logged twice.
    const struct Case {
        const char* reset;
        std::vector<std::string> states;
        size_t sectionInstalls;
    } cases[] = {
        { "0", {}, 1 },
        { "1", { "off", "on" }, 1 },
        { "2", { "off", "on" }, 1 },
        { "3", { "off", "on" }, 2 },
    };
    for (const Case& c : cases) {
        IniRun m;
        m.Ini("a.ini", IniText("Gain", std::string("RESET_DEVICE=") + c.reset + "\r\nSAVE_INI=1\r\n"));
        // The result equals kIniSave exactly: SAVE_INI sets that bit, and the reset number adds
        // none of its own.
        EXPECT_EQ(m.Run(dvprep::kModeInstallPost), dvprep::kIniSave) << c.reset;
        EXPECT_EQ(m.DeviceStates(), c.states) << c.reset;
        EXPECT_EQ(m.Lines("CINIFile::ProcessINIFile : TASKS").size(), c.sectionInstalls) << c.reset;
        EXPECT_TRUE(m.DriverValue("Gain")) << c.reset;
        EXPECT_TRUE(m.HardwareValue(u"GainHw")) << c.reset;                  // the ".HW" twin, on the hardware key
        // The endpoint step runs once whatever the reset value, even for 3, where the section
        // itself is processed twice.
        EXPECT_EQ(m.Lines("CVistaWaveRT::ProcessINIFile : pszINIFile").size(), 1u) << c.reset;
    }
    // Before the installation: the section alone, no reset, endpoint or microphone-boost step.
    for (DWORD mode : { dvprep::kModeInstallPre | dvprep::kModeAllowInstall }) {
        IniRun m;
        // PREINSTALL_FLAG makes the file apply to this step. RESET_DEVICE=3 would bring a reset
        // and a second pass after the installation, so the counts below show that the mode holds
        // both back.
        m.Ini("a.ini", IniText("Gain", "RESET_DEVICE=3\r\nPREINSTALL_FLAG=1\r\n"));
        m.Run(mode);
        EXPECT_TRUE(m.DeviceStates().empty());
        EXPECT_EQ(m.Lines("CINIFile::ProcessINIFile : TASKS").size(), 1u);
        EXPECT_TRUE(m.Lines("CVistaWaveRT::ProcessINIFile : pszINIFile").empty());
        EXPECT_TRUE(m.Lines("CINIFile::SetMicBoostCheckBox").empty());
        EXPECT_TRUE(m.DriverValue("Gain"));
    }
}

TEST(IniRun, AnyDeferredFileIsHandedToTheSecondPartAndOnlyFirstPartFilesRunTheirApplicationsHere)
{
    IniRun m;
    // The 16 bytes are 15 characters and the null. This value comes back after -U in the hand-off
    // line checked below.
    ASSERT_TRUE(m.node.WriteDriverKeyValue("MatchingDeviceId", "HDAUDIO\\FUNC_01", 16));
    const std::string app = "[InstallApp]\r\nInstallApp=tool.exe\r\n";
    const auto ordered = [](std::string text, int order) {
        // Inserting before [TASKS] puts the order line at the end of the Version section, where
        // the order is read. A text without [TASKS] would make insert throw.
        return text.insert(text.find("[TASKS]"), "INI_ORDER=" + std::to_string(order) + "\r\n");
    };
    m.Ini("a.ini", ordered(IniText("First", ""), 1) + app);
    m.Ini("b.ini", ordered(IniText("Later", "DEFER_INSTALL=1\r\n"), 2) + app);
    // Installed after the deferred one, its section fails: a registry line names no root, a file it
    // copies is missing.
    m.Ini("c.ini", "[Version]\r\nSignature=\"$Windows NT$\"\r\nDEVTYPE_INI_FILE=1\r\nINI_ORDER=3\r\n"
                   "[TASKS]\r\nAddReg=Broken\r\nCopyFiles=Missing\r\n[Broken]\r\nHKXX,,Value,0x10001,1\r\n"
                   "[Missing]\r\nnosuch.dll\r\n[DestinationDirs]\r\nDefaultDestDir=11\r\n" + app);
    m.Run(dvprep::kModeInstallPost);
    EXPECT_TRUE(m.DriverValue("First"));
    EXPECT_FALSE(m.DriverValue("Later"));
    // One result for a.ini and one for the failing c.ini. The deferred b.ini leaves none, because
    // its section is not processed in this run.
    EXPECT_EQ(m.Lines("CINIFile::ProcessINIFile : bRetVal = "),
              (std::vector<std::string> { "CINIFile::ProcessINIFile : bRetVal = 1", "CINIFile::ProcessINIFile : bRetVal = 0" }));
    EXPECT_EQ(m.Lines("CINIFile::SaveDeferredINIFileList : "),
              std::vector<std::string> { "CINIFile::SaveDeferredINIFileList : 1 files" });
    EXPECT_EQ(m.Lines("CINIFile::SetupForNewInstance : "),
              std::vector<std::string> { "CINIFile::SetupForNewInstance : ,INIFilePart2 -UHDAUDIO\\FUNC_01" });
    // c.ini counts although its section failed: a failed section does not keep the file's
    // application from being run.
    EXPECT_EQ(m.Lines("CINIFile::InstallApp : ").size(), 2u);            // a.ini and c.ini, not the deferred b.ini
    EXPECT_EQ(m.Lines("CINIFile::CopyDifxApiFile").size(), 2u);          // entry and exit, on Windows 7
}

TEST(IniRun, TheNamedApplicationSectionsRunWithOrWithoutAnInstallAppSection)
{
    // Passed to IniText as `more`, so this line becomes part of TASKS, while the sections it names
    // are appended at the end of the file.
    const std::string named = "InstallApp=First,Second\r\n";
    const std::string sections = "[First]\r\nInstallApp=a.exe\r\n[Second]\r\nInstallApp=b.exe\r\n";
    for (const bool own : { false, true }) {
        IniRun m;
        m.Ini("a.ini", IniText("Gain", "", named) + sections + (own ? "[InstallApp]\r\nInstallApp=c.exe\r\n" : ""));
        m.Run(dvprep::kModeInstallPost);
        std::vector<std::string> expected { "CINIFile::InstallApp : First", "CINIFile::InstallApp : Second" };
        if (own) {
            // The file's own InstallApp section runs ahead of the named ones. When it is absent,
            // First and Second still run, so a missing first entry does not end the series.
            expected.insert(expected.begin(), "CINIFile::InstallApp : InstallApp");
        }
        EXPECT_EQ(m.Lines("CINIFile::InstallApp : "), expected) << own;
    }
}

TEST(IniRun, WithoutTheDriverKeyNothingHappensAndWithoutFilesOnlyTheDifxStep)
{
    IniRun m;
    // Built without a device and run with null arguments, so there is no driver key to read: the
    // run returns 0 and reaches neither the INI files nor the DIFx step.
    CINIFile detached;
    EXPECT_EQ(detached.Run(nullptr, nullptr, dvprep::kModeInstallPost), 0u);
    EXPECT_TRUE(m.Lines("CINIFile::InstallINIFiles").empty());
    EXPECT_TRUE(m.Lines("CINIFile::CopyDifxApiFile").empty());
    EXPECT_EQ(m.Run(dvprep::kModeUpgradePost), 0u);                     // no INI files: only the DIFx step
    EXPECT_FALSE(m.Lines("CINIFile::CopyDifxApiFile").empty());
    EXPECT_TRUE(m.Lines("CINIFile::SetupForNewInstance").empty());
}

TEST(IniRun, TheMicrophoneBoostStepNamesTheDeviceWithHashesForBackslashes)
{
    IniRun m;
    // The sizes include the null: 9 for eight characters, 6 for five. Both names reappear in the
    // path of the software key that holds the flags value below, so they must stay in step with
    // it.
    ASSERT_TRUE(m.node.WriteDriverKeyValue("CompanyName", "Quintora", 9));
    ASSERT_TRUE(m.node.WriteDriverKeyValue("ProductName", "Audio", 6));
    const DWORD flags = 0x1;
    m.machine.Registry().PutValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Quintora\\Audio", u"KembiFlags", REG_DWORD,
                                  { reinterpret_cast<const BYTE*>(&flags), sizeof flags });
    // The folder holds no INI file in this test, so the microphone-boost step does not depend on
    // one having been installed.
    m.Run(dvprep::kModeInstallPost);
    EXPECT_EQ(m.Lines("EnableMicBoostCheckBox : pszDeviceID = "),
              std::vector<std::string> {
                  "EnableMicBoostCheckBox : pszDeviceID = HDAUDIO#FUNC_01&VEN_0000&DEV_0000&SUBSYS_00000000&REV_1000#4&0&0&0001" });
}

TEST(IniRun, VerifyDeviceEnabledEnablesAStoppedDevice)
{
    IniRun m;
    m.node.ChangeDeviceState(false);
    // Without a stopped device the enable below would prove nothing.
    ASSERT_FALSE(m.node.IsStarted());
    // Built without a device; the call below takes the set and the element as arguments.
    CINIFile ini;
    ini.VerifyDeviceEnabled(m.node.Set(), &m.element);
    EXPECT_EQ(m.DeviceStates(), (std::vector<std::string> { "off", "on" }));     // the test's disable, then the enable
}

}  // namespace
