// Older packages' uninstall entries after an installation, on a booted notebook: which older INFs count,
// what their entries' commands may delete, and what stays.
#include <string>
#include <vector>

#include "debug_log.h"
#include "dev_node.h"
#include "device_lists_machine.h"

namespace {

using dtest::DeviceListsMachine;

constexpr char kFunctionIdPiece[] = "func_01&ven_0000&dev_0000";
constexpr char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// An OEM INF for `id` whose install section writes the uninstall entry `entry` (none when empty).
std::string OemInf(const std::string& id, const std::string& entry)
{
    std::string text = "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
                       "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n"
                       "[Models.NTamd64]\r\n%Dev%=Drv," + id + "\r\n"
                       "[Drv.NTamd64]\r\nAddReg=Drv.Reg\r\n[Drv.Reg]\r\nHKR,,Value,,1\r\n";
    if (!entry.empty()) {
        text += "HKLM," + std::string(kUninstall) + entry + ",UninstallString,,\"x\"\r\n";
    }
    return text + "[Strings]\r\nMfg=\"Maker\"\r\nDev=\"Device\"\r\n";
}

struct OldPackages : DeviceListsMachine {
    OldPackages()
    {
        EXPECT_TRUE(node.CreateFromDeviceId(kFunctionIdPiece));
        element = node.Element();
        EXPECT_TRUE(node.WriteDriverKeyValue("InfPath", "oem3.inf", 9));
        PutFile(dtest::kMarker);
        PutFile(u"C:\\Windows\\INF\\oem3.inf", OemInf(kId, "QHDA New"));
        Put(std::string(kUninstall) + "QHDA New", "UninstallString", "C:\\PROGRA~1\\NEW\\SETUP.EXE");
        for (const char16_t* file : { u"C:\\PROGRA~1\\OLD\\SETUP.EXE", u"C:\\PROGRA~1\\OLD\\DIFXAPI.DLL",
                                      u"C:\\PROGRA~1\\NEW\\SETUP.EXE", u"C:\\Windows\\System32\\setup.exe",
                                      u"C:\\Windows\\System32\\DIFXAPI.DLL", u"C:\\Windows\\System32\\RUNDLL32.EXE" }) {
            PutFile(file, "program");
        }
    }
    bool Entry(const std::string& name) { return machine.Registry().KeyExists(u"\\REGISTRY\\MACHINE\\" + sim::FromUtf8(kUninstall + name)); }
    void Run()
    {
        dvprep::CreateDebugLog();
        dvprep::GetDebugLog()->Open("DvPrep.log", 0);
        device.CleanUpAfterPreviousInstall(node.Set(), &element);
        dvprep::DeleteDebugLog();
    }
    bool Logged(const std::string& text)
    {
        for (const std::string& line : LogLines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static constexpr char kId[] = "HDAUDIO\\FUNC_01&VEN_0000&DEV_0000";
    dvprep::CDevNode node;
    SP_DEVINFO_DATA element {};
};

TEST(OldUninstallers, AnOlderEntryGoesAndOnlyAPackageProgramOutsideWindowsIsDeleted)
{
    const struct Case {
        const char* command;
        bool programGoes;           // C:\PROGRA~1\OLD with its library and folder
    } cases[] = {
        { "C:\\PROGRA~1\\OLD\\SETUP.EXE -REMOVE", true },
        { "c:\\progra~1\\old\\setup.exe", true },
        { "\"C:\\PROGRA~1\\OLD\\SETUP.EXE\" -REMOVE", false },            // quoted: not a file name
        { "RUNDLL32.EXE C:\\PROGRA~1\\OLD\\SETUP.EXE,Remove", false },     // a bare name is the system's
        { "MsiExec.exe /X{12345678-1234-1234-1234-123456789012}", false },
        { "C:\\Windows\\System32\\setup.exe /remove", false },
        { "C:\\PROGRA~1\\..\\Windows\\System32\\setup.exe", false },
        { "C:\\PROGRA~1\\OLD\\readme.txt", false },                        // no program: the entry still goes
    };
    for (const Case& c : cases) {
        OldPackages m;
        m.PutFile(u"C:\\Windows\\INF\\oem1.inf", OemInf(OldPackages::kId, "QHDA Old"));
        m.Put(std::string(kUninstall) + "QHDA Old", "UninstallString", c.command);
        m.Run();
        EXPECT_FALSE(m.Entry("QHDA Old")) << c.command;
        EXPECT_TRUE(m.Entry("QHDA New")) << c.command;
        EXPECT_NE(m.Exists(u"C:\\PROGRA~1\\OLD\\SETUP.EXE"), c.programGoes) << c.command;
        EXPECT_NE(m.Exists(u"C:\\PROGRA~1\\OLD"), c.programGoes) << c.command;
        EXPECT_TRUE(m.Exists(u"C:\\Windows\\System32\\setup.exe")) << c.command;
        EXPECT_TRUE(m.Exists(u"C:\\Windows\\System32\\DIFXAPI.DLL")) << c.command;
        EXPECT_TRUE(m.Exists(u"C:\\Windows\\System32\\RUNDLL32.EXE")) << c.command;
        EXPECT_TRUE(m.Exists(u"C:\\PROGRA~1\\NEW\\SETUP.EXE")) << c.command;
    }
}

TEST(OldUninstallers, OnlyAnotherPackagesEntryForThisDeviceGoes)
{
    const struct Case {
        const char* what;
        std::string inf;
        bool withCommand;
        bool entryStays;
        const char* logged;
    } cases[] = {
        { "another device's INF", OemInf("PCI\\VEN_8086&DEV_0001", "QHDA Old"), true, true, nullptr },
        { "the same entry as the new package's", OemInf(OldPackages::kId, "QHDA New"), true, true,
          "Found Duplicate; Do not Delete!" },
        { "an INF without an uninstall line", OemInf(OldPackages::kId, ""), true, true, nullptr },
        { "an entry without a command is still deleted", OemInf(OldPackages::kId, "QHDA Old"), false, false, nullptr },
    };
    for (const Case& c : cases) {
        OldPackages m;
        m.PutFile(u"C:\\Windows\\INF\\oem1.inf", c.inf);
        if (c.withCommand) {
            m.Put(std::string(kUninstall) + "QHDA Old", "UninstallString", "C:\\PROGRA~1\\OLD\\SETUP.EXE");
        } else {
            m.Put(std::string(kUninstall) + "QHDA Old", "DisplayName", "Old");
        }
        m.Run();
        EXPECT_EQ(m.Entry("QHDA Old"), c.entryStays) << c.what;
        EXPECT_TRUE(m.Entry("QHDA New")) << c.what;
        EXPECT_TRUE(m.Exists(u"C:\\PROGRA~1\\OLD\\SETUP.EXE")) << c.what;
        EXPECT_TRUE(m.Exists(u"C:\\PROGRA~1\\NEW\\SETUP.EXE")) << c.what;
        if (c.logged) {
            EXPECT_TRUE(m.Logged(c.logged)) << c.what;
        }
        // The new package's own INF is never weighed as an older one.
        EXPECT_FALSE(m.Logged("TestForOldUninstaller : pszOemInfName = C:\\WINDOWS\\INF\\OEM3.INF")) << c.what;
    }
}

}  // namespace
