// The device key's removal lists on a booted notebook: which entries go in which phase, files in use
// scheduled for the restart, the driver store's say on Vista, registry values and keys with their roots,
// and the values below the driver key.
#include <string>
#include <vector>

#include "debug_log.h"
#include "file_utils.h"
#include "device_lists_machine.h"
#include "machine/testing/sibling_setup.h"
#include "setup/driver_store.h"

namespace {

using dtest::DeviceListsMachine;

constexpr char16_t kAppFolder[] = u"C:\\Program Files\\Quintora\\Panel";

struct Removal : DeviceListsMachine {
    explicit Removal(DWORD mode = 0x4, const char* infPath = "")
    {
        device.SetRunState(mode, dtest::kDeviceKey, infPath);
        Put("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe", "Path", sim::ToUtf8(kAppFolder));
    }
    bool HasValue(const std::string& key, const std::string& name)
    {
        return machine.Registry()
            .GetValue(u"\\REGISTRY\\MACHINE\\" + sim::FromUtf8(key), sim::FromUtf8(name))
            .has_value();
    }
    bool KeyOnly(const std::string& key)
    {
        sim::RegistryKeyPtr k;
        return machine.Registry().OpenKey(nullptr, u"\\REGISTRY\\MACHINE\\" + sim::FromUtf8(key), {}, &k) == STATUS_SUCCESS;
    }
};

TEST(DeviceRemoval, FileEntriesGoInTheModesTheirFlagsOrTheirListName)
{
    const struct Case {
        const char* what;
        const char* list;
        const char* name;
        const char* data;
        const char16_t* file;
        std::vector<DWORD> deletedIn, keptIn;
    } cases[] = {
        { "Files: removal pre-processing", "Files\\DLL", "dvprep.dll", "dvprep.dll", u"C:\\Windows\\System32\\dvprep.dll",
          { 0x4 }, { 0x2, 0x8, 0x20 } },
        { "its own flags", "Files\\SYS", "QHDA64.sys", "0x8", u"C:\\Windows\\System32\\drivers\\QHDA64.sys", { 0x8 }, { 0x4 } },
        { "a flags word of 0 never", "Files\\INF", "oem3.inf", "0x0", u"C:\\Windows\\INF\\oem3.inf", {}, { 0x4, 0x8 } },
        { "PrevFiles: after an installation or upgrade", "PrevFiles\\CAT", "old.cat", "old.cat",
          u"C:\\Windows\\System32\\CATROOT\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\old.cat", { 0x2, 0x20 }, { 0x4 } },
        { "the 32-bit system folder", "Files\\VXDDLL", "old32.dll", "x", u"C:\\Windows\\SysWOW64\\old32.dll", { 0x4 }, {} },
        { "AppPaths: after the removal", "Files\\AppPaths\\OrvPanel.exe", "OrvPanel.exe", "OrvPanel.exe",
          u"C:\\Program Files\\Quintora\\Panel\\OrvPanel.exe", { 0x8 }, { 0x4 } },
        { "AppPaths: a flags word of 0 takes the default", "Files\\AppPaths\\OrvPanel.exe", "Skin.dat", "0x0",
          u"C:\\Program Files\\Quintora\\Panel\\Skin.dat", { 0x8 }, { 0x4 } },
        { "AppPaths: other flags decide", "Files\\AppPaths\\OrvPanel.exe", "Help.chm", "0x4",
          u"C:\\Program Files\\Quintora\\Panel\\Help.chm", { 0x4 }, { 0x8 } },
    };
    for (const Case& c : cases) {
        for (bool deleted : { true, false }) {
            for (DWORD mode : deleted ? c.deletedIn : c.keptIn) {
                Removal m(mode);
                m.PutFile(c.file, "x");
                m.Entry(c.list, c.name, c.data);
                EXPECT_EQ(m.device.DeleteDeviceFiles(), deleted ? dvprep::kFileDeleted : 0u) << c.what << ", mode " << mode;
                EXPECT_EQ(m.Exists(c.file), !deleted) << c.what << ", mode " << mode;
            }
        }
    }
}

TEST(DeviceRemoval, TheListItselfNamesFullPathsAndTakesTheEmptiedFolders)
{
    Removal m;
    m.PutFile(u"C:\\Program Files\\Quintora\\Tools\\Tool.exe", "x");
    m.Entry("Files", "C:\\Program Files\\Quintora\\Tools\\Tool.exe", "x");
    EXPECT_EQ(m.device.DeleteDeviceFiles(), dvprep::kFileDeleted);
    EXPECT_FALSE(m.Exists(u"C:\\Program Files\\Quintora\\Tools"));
    EXPECT_TRUE(m.Exists(u"C:\\Program Files"));
}

TEST(DeviceRemoval, AFileInUseIsScheduledAndAsksForTheRestart)
{
    Removal m;
    m.PutFile(u"C:\\Windows\\System32\\dvprep.dll", "x");
    m.PutFile(u"C:\\Windows\\System32\\spare.dll", "x");
    ASSERT_EQ(m.Files().MapImage(u"C:\\Windows\\System32\\dvprep.dll"), ERROR_SUCCESS);    // a loaded module
    m.Entry("Files\\DLL", "dvprep.dll", "x");
    m.Entry("Files\\DLL", "spare.dll", "x");
    const DWORD result = m.device.DeleteDeviceFiles();
    EXPECT_EQ(result, dvprep::kFileDeleteScheduled | dvprep::kFileDeleted);
    EXPECT_TRUE(result & 0x4);
    EXPECT_FALSE(m.Exists(u"C:\\Windows\\System32\\spare.dll"));
    ASSERT_EQ(m.Files().PendingRenames().size(), 1u);
    m.Files().UnmapImage(u"C:\\Windows\\System32\\dvprep.dll");
    m.Files().ApplyPendingRenames();
    EXPECT_FALSE(m.Exists(u"C:\\Windows\\System32\\dvprep.dll"));
}

TEST(DeviceRemoval, TheSevenFileListsInOrderWithTheirFolders)
{
    Removal m;
    m.PutFile(dtest::kMarker);
    dvprep::CreateDebugLog();
    dvprep::GetDebugLog()->Open("DvPrep.log", 0);
    m.device.DeleteDeviceFiles("Files", 0x4);
    dvprep::DeleteDebugLog();
    std::vector<std::string> calls;
    for (const std::string& line : m.LogLines()) {
        if (const size_t at = line.find("pszKeyName="); at != std::string::npos) {
            calls.push_back(line.substr(at));
        }
    }
    const std::string key = std::string("pszKeyName=") + dtest::kDeviceKey + "\\Files";
    EXPECT_EQ(calls, (std::vector<std::string> {
                         key + "\\INF , pszFilePath=C:\\Windows\\INF",
                         key + "\\CAT , pszFilePath=C:\\Windows\\System32\\CATROOT\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}",
                         key + "\\VXDDLL , pszFilePath=C:\\Windows\\System32",
                         key + "\\DLL , pszFilePath=C:\\Windows\\System32",
                         key + "\\VXDDLL , pszFilePath=C:\\Windows\\SYSWOW64",
                         key + "\\SYS , pszFilePath=C:\\Windows\\SYSTEM32\\DRIVERS",
                         key + " , pszFilePath=",
                     }));
}

TEST(DeviceRemoval, OnVistaTheDriverStoreAndTheSiblingDecideOverThePackagesFiles)
{
    const struct Case {
        const char* what;
        bool inStore;
        bool siblingRuns;
        bool filesGo;
    } cases[] = {
        { "the INF gone from the store", false, false, true },
        { "the INF still in the store", true, false, false },
        { "still in the store, the sibling running", true, true, true },
    };
    for (const Case& c : cases) {
        DeviceListsMachine m;
        std::string published = "oem9.inf";
        if (c.inStore) {
            m.PutFile(u"C:\\Package\\QHDA64.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
            sim::DriverPackage package;
            bool existed = false;
            ASSERT_EQ(m.machine.Ctx().Service<sim::DriverStore>().Add(u"C:\\Package\\QHDA64.inf", &package, &existed),
                      ERROR_SUCCESS);
            published = sim::ToUtf8(package.publishedName);
        }
        if (c.siblingRuns) {
            sim::StartSiblingProgram(m.machine.Ctx());
        }
        m.device.SetRunState(0x4, dtest::kDeviceKey, published.c_str());
        m.Put("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe", "Path", sim::ToUtf8(kAppFolder));
        m.PutFile(u"C:\\Windows\\System32\\dvprep.dll", "x");
        m.PutFile(u"C:\\Program Files\\Quintora\\Panel\\Help.chm", "x");
        m.Entry("Files\\DLL", "dvprep.dll", "x");
        m.Entry("Files\\AppPaths\\OrvPanel.exe", "Help.chm", "0x4");
        m.device.DeleteDeviceFiles();
        EXPECT_EQ(!m.Exists(u"C:\\Windows\\System32\\dvprep.dll"), c.filesGo) << c.what;
        EXPECT_FALSE(m.Exists(u"C:\\Program Files\\Quintora\\Panel\\Help.chm")) << c.what;   // never asked
        EXPECT_EQ(m.device.IsOKToDeleteFiles(), c.filesGo) << c.what;
    }
}

TEST(DeviceRemoval, RegistryValuesAndKeysWithAndWithoutFlagsAndRoots)
{
    const std::string software = "SOFTWARE\\Quintora\\Panel";
    const struct Case {
        const char* what;
        bool keys;
        const char* name;
        const char* data;
        const char* gone;               // "key" or "key|value"
        const char* kept;               // what must stay, the same way
    } cases[] = {
        { "a value, no flags: key in the name, value in the data", false, "HKLM\\SOFTWARE\\Quintora\\Panel", "Volume",
          "SOFTWARE\\Quintora\\Panel|Volume", "SOFTWARE\\Quintora\\Panel|Other" },
        { "a value with flags: all of it in the name, any letter case", false, "hklm\\Software\\Quintora\\Panel\\Volume",
          "0x4", "SOFTWARE\\Quintora\\Panel|Volume", "SOFTWARE\\Quintora\\Panel|Other" },
        { "no root name: below HKLM", false, "SOFTWARE\\Quintora\\Panel", "Volume", "SOFTWARE\\Quintora\\Panel|Volume",
          "SOFTWARE\\Quintora\\Panel|Other" },
        { "a flags entry without a backslash is skipped", false, "Volume", "0x4", "", "SOFTWARE\\Quintora\\Panel|Volume" },
        { "another phase's flags", false, "SOFTWARE\\Quintora\\Panel\\Volume", "0x8", "", "SOFTWARE\\Quintora\\Panel|Volume" },
        { "a key, no flags: name and data joined", true, "HKLM\\SOFTWARE\\Quintora", "Panel", "SOFTWARE\\Quintora\\Panel",
          "SOFTWARE\\Quintora\\Keep" },
        { "a key with flags", true, "HKLM\\SOFTWARE\\Quintora\\Panel", "0x4", "SOFTWARE\\Quintora\\Panel",
          "SOFTWARE\\Quintora\\Keep" },
        { "a lower-case root names no root: a path below HKLM", true, "hklm\\SOFTWARE\\Quintora\\Panel", "0x4", "",
          "SOFTWARE\\Quintora\\Panel" },
    };
    for (const Case& c : cases) {
        Removal m;
        m.Put(software, "Volume", "7");
        m.Put(software, "Other", "1");
        m.Put("SOFTWARE\\Quintora\\Keep", "V", "1");
        m.Entry(c.keys ? "RegKeys" : "RegValues", c.name, c.data);
        if (c.keys) {
            m.device.DeleteRegistryKeys();
        } else {
            m.device.DeleteRegistryValues();
        }
        const auto present = [&m](const std::string& what) {
            const size_t bar = what.find('|');
            return bar == std::string::npos ? m.KeyOnly(what) : m.HasValue(what.substr(0, bar), what.substr(bar + 1));
        };
        if (*c.gone) {
            EXPECT_FALSE(present(c.gone)) << c.what;
        }
        EXPECT_TRUE(present(c.kept)) << c.what;
    }
}

TEST(DeviceRemoval, EmptiedKeysGoWithTheirEmptyParentsButNeverAboveClass)
{
    {
        Removal m;
        m.Put("SOFTWARE\\Maker\\Panel\\Settings", "Volume", "7");
        m.Entry("RegValues", "SOFTWARE\\Maker\\Panel\\Settings", "Volume");
        m.device.DeleteRegistryValues();
        EXPECT_FALSE(m.KeyOnly("SOFTWARE\\Maker"));                  // emptied, with its emptied parents
        EXPECT_TRUE(m.KeyOnly("SOFTWARE"));
    }
    {
        Removal m;
        const std::string classKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}";
        m.Put(classKey + "\\0009\\Sub", "V", "1");
        m.Entry("RegKeys", classKey + "\\0009", "0x4");
        m.device.DeleteRegistryKeys();
        EXPECT_FALSE(m.KeyOnly(classKey + "\\0009"));
        EXPECT_TRUE(m.KeyOnly(classKey));
    }
    {
        Removal m;
        m.Put("SOFTWARE\\Maker\\Panel", "V", "1");
        m.Entry("RegKeys", "SOFTWARE\\Maker\\Panel", "0x4");
        m.device.DeleteRegistryKeys();
        EXPECT_FALSE(m.KeyOnly("SOFTWARE\\Maker"));                  // the last child took its parent
    }
}

TEST(DeviceRemoval, ValuesBelowTheDriverKeyInBothForms)
{
    Removal m(0x100);
    dvprep::CDevNode node;
    ASSERT_TRUE(node.CreateFromDeviceId("func_01&ven_0000&dev_0000"));
    const std::string driverKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
    m.Put(driverKey + "\\Settings", "Gain", "1");
    m.Put(driverKey + "\\Settings\\Deep", "Mode", "1");
    m.Put(driverKey + "\\Settings\\Deep", "Keep", "1");
    m.Entry("CDeleteRegValues", "Settings", "Gain");                  // the subkey exists: its value
    m.Entry("CDeleteRegValues", "Missing", "Settings\\Deep\\Mode");   // it does not: the data's path
    m.device.CDeleteRegistryValues(node, "CDeleteRegValues");
    EXPECT_FALSE(m.HasValue(driverKey + "\\Settings", "Gain"));
    EXPECT_FALSE(m.HasValue(driverKey + "\\Settings\\Deep", "Mode"));
    EXPECT_TRUE(m.HasValue(driverKey + "\\Settings\\Deep", "Keep"));
}

}  // namespace
