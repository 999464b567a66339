// The device key's setup parameters on a booted notebook whose function driver records its requests:
// which steps each mode takes, the device request's form, the installed INF's files kept for the removal,
// the per-user lines written through a temporary INF, and the localized names.
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "dvprep_machine.h"
#include "machine/module_catalog.h"
#include "machine/testing/scripted_driver.h"
#include "registry/registry_store.h"
#include "user/core/win_sync.h"
#include "user/core/winreg.h"

namespace {

using dtest::DvprepMachine;

constexpr char kDeviceKey[] = "SOFTWARE\\Quintora\\Audio";
constexpr char kDriverKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
constexpr char kMatchingId[] = "hdaudio\\func_01&ven_0000&dev_0000";
constexpr char kGuid[] = "{11111111-2222-3333-4444-555555555555}";
constexpr ULONG kCode0x100 = CTL_CODE(0x22, 0x100, METHOD_BUFFERED, FILE_ANY_ACCESS);

std::atomic<int> g_execStarts { 0 };

struct SetupParms : DvprepMachine {
    explicit SetupParms(sim::WindowsRelease release = sim::WindowsRelease::Seven)
        : DvprepMachine(ScriptedConfig(), &sim::VersionOf(release))
    {
        machine.Catalog().AddDriver(sim::kScriptedModule, sim::ScriptedDriverEntry);
        Script().AddLink(u"\\DosDevices\\QARPDEV");
        std::string error;
        EXPECT_TRUE(machine.Boot(&error)) << error;
        EXPECT_TRUE(node.CreateFromDeviceId("func_01&ven_0000&dev_0000"));
        g_execStarts = 0;
        machine.Catalog().AddProgram(u"qarp.exe", [] {
            ++g_execStarts;
            Sleep(24 * 3600 * 1000);                    // runs on: nobody waits for it
            return DWORD(0);
        });
        PutFile(u"C:\\Windows\\System32\\qarp.exe");
    }
    static sim::MachineConfig ScriptedConfig()
    {
        sim::MachineConfig config;
        config.function.service = sim::kScriptedService;
        return config;
    }
    sim::DriverScript& Script() { return machine.Ctx().Service<sim::DriverScript>(); }
    static std::vector<BYTE> Text(std::string_view text)
    {
        std::vector<BYTE> bytes;
        for (char c : text) {
            bytes.push_back(BYTE(c));
            bytes.push_back(0);
        }
        bytes.insert(bytes.end(), { 0, 0 });
        return bytes;
    }
    void Put(const std::string& key, const std::string& name, const std::string& data)
    {
        machine.Registry().PutValue(u"\\REGISTRY\\MACHINE\\" + sim::FromUtf8(key), sim::FromUtf8(name), REG_SZ, Text(data));
    }
    void PutDword(const std::string& key, const std::string& name, DWORD value)
    {
        const std::vector<BYTE> data { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) };
        machine.Registry().PutValue(u"\\REGISTRY\\MACHINE\\" + sim::FromUtf8(key), sim::FromUtf8(name), REG_DWORD, data);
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
    std::optional<std::string> Value(HKEY root, const std::string& path, const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        char data[512] {};
        DWORD size = sizeof data - 1;
        DWORD type = 0;
        const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? std::optional<std::string>(data) : std::nullopt;
    }
    // The installed INF (C:\Windows\INF\oem3.inf) with the given per-user lines in the install section and
    // its three companions, the driver key naming it, and the package folder.
    void InstalledInf(const std::string& userLines = "HKCU,Software\\Quintora\\Panel,Skin,,Blue\r\n")
    {
        PutFile(u"C:\\Windows\\INF\\oem3.inf",
                "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
                "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n"
                "[Models.NTamd64]\r\n%Dev%=Base," + std::string(kMatchingId) + "\r\n"
                "[Base.NTamd64]\r\nAddReg=Base.Reg\r\n"
                "[Base.NTamd64.Services]\r\nAddReg=Svc.Reg\r\n"
                "[Base.NTamd64.HW]\r\nAddReg=Hw.Reg\r\n"
                "[Base.NTamd64.CoInstallers]\r\nAddReg=Co.Reg\r\n"
                "[Base.Reg]\r\nHKLM,SOFTWARE\\Quintora\\Audio,Kept,,1\r\n" + userLines +
                "[Svc.Reg]\r\nHKCU,Software\\Quintora\\Svc,S,,1\r\n"
                "[Hw.Reg]\r\nHKCU,Software\\Quintora\\Hw,H,,1\r\n"
                "[Co.Reg]\r\nHKCU,Software\\Quintora\\Co,C,,1\r\n"
                "[Strings]\r\nMfg=\"Maker\"\r\nDev=\"Device\"\r\n");
        Put(kDriverKey, "InfPath", "oem3.inf");
        Put(kDriverKey, "MatchingDeviceId", kMatchingId);
        Put(kDriverKey, "InstallationPath", "C:\\Pkg");
    }
    void Parameters()
    {
        InstalledInf();
        Put(std::string(kDeviceKey) + "\\QARP", "ExecName", "C:\\Windows\\System32\\qarp.exe /start");
        PutDword(std::string(kDeviceKey) + "\\QARP\\SendMessage", "ControlCode", 0x100);
        Put(std::string(kDeviceKey) + "\\QARP\\SendMessage", "DriverName", "\\\\.\\QARPDEV");
        Put(std::string(kDeviceKey) + "\\Files", "Placeholder", "x");
        Put(std::string(kDeviceKey) + "\\LocalGuid", kGuid, "Front");
        PutFile(u"C:\\Pkg\\MIXER.INI", "[ENGLISH]\r\nFront=Front speakers\r\n");
    }
    std::optional<std::string> MediaName()
    {
        return Value(HKEY_LOCAL_MACHINE, std::string("System\\CurrentControlSet\\Control\\MediaCategories\\") + kGuid,
                     "Name");
    }
    double Seconds() { return double(machine.Ctx().Scheduler().Now()) / 1e7; }

    dvprep::CDevNode node;
    dvprep::CDevice device;
};

TEST(SetupParms, EachModeTakesItsSteps)
{
    const struct Case {
        DWORD mode;
        bool request, exec, userLines, namesWritten, namesDeleted;
    } cases[] = {
        { 0x1, false, false, false, true, false },
        { 0x2, true, true, true, false, false },
        { 0x4, true, false, false, false, true },
        { 0x8, false, false, false, false, false },
        { 0x10, false, false, false, true, false },
        { 0x20, true, true, true, false, false },
    };
    for (const Case& c : cases) {
        SetupParms m;
        m.Parameters();
        m.Script().SetReply(kCode0x100, {});
        m.Put(std::string("SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\") + kGuid, "Name", "Earlier");
        m.device.SetRunState(c.mode, kDeviceKey);
        EXPECT_EQ(m.device.ProcessINFDefinedSetupParms(m.node), 0u) << c.mode;
        Sleep(10);
        EXPECT_EQ(m.Script().Requests().size(), c.request ? 1u : 0u) << c.mode;
        EXPECT_EQ(g_execStarts.load(), c.exec ? 1 : 0) << c.mode;
        EXPECT_EQ(m.Value(HKEY_CURRENT_USER, "Software\\Quintora\\Panel", "Skin").has_value(), c.userLines) << c.mode;
        const std::optional<std::string> name = m.MediaName();
        const char* expected = c.namesWritten ? "Front speakers" : c.namesDeleted ? nullptr : "Earlier";
        EXPECT_EQ(name, expected ? std::optional<std::string>(expected) : std::nullopt) << c.mode;
        // Vista and later keep the installed INF to the driver store.
        EXPECT_FALSE(m.HasKey(HKEY_LOCAL_MACHINE, std::string(kDeviceKey) + "\\Files\\INF")) << c.mode;
    }
}

TEST(SetupParms, AFirstInstallationWritesTheNamesAfterwards)
{
    // Its pre-installation run found no device key yet: the post-installation run writes the names.
    SetupParms m;
    m.Parameters();
    m.device.SetRunState(0x2, kDeviceKey);
    m.device.ProcessINFDefinedSetupParms(m.node);
    EXPECT_EQ(m.MediaName(), "Front speakers");
}

TEST(SetupParms, TheDeviceRequestHasItsFixedFormAndPausesOnlyWhenAccepted)
{
    for (bool accepted : { true, false }) {
        SetupParms m;
        m.Parameters();
        if (accepted) {
            m.Script().SetReply(kCode0x100, {});
        }
        m.device.SetRunState(0x4, kDeviceKey);
        const double before = m.Seconds();
        m.device.SendQARPMessage();
        const std::vector<sim::ScriptedRequest> requests = m.Script().Requests();
        ASSERT_EQ(requests.size(), 1u) << accepted;
        EXPECT_EQ(requests[0].code, kCode0x100);
        EXPECT_EQ(requests[0].code, 0x220400u);
        EXPECT_EQ(requests[0].input, (std::vector<BYTE> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0xE8, 0x03, 0, 0 }));
        EXPECT_EQ(requests[0].outputLength, 0u);
        EXPECT_EQ(m.Seconds() - before >= 1.0, accepted) << accepted;
    }
    // A missing value or a device that does not open stops quietly.
    const struct {
        const char* what;
        const char* driverName;
        bool code;
    } stops[] = {
        { "no ControlCode", "\\\\.\\QARPDEV", false },
        { "no DriverName", nullptr, true },
        { "no such device", "\\\\.\\NOSUCHDEV", true },
    };
    for (const auto& s : stops) {
        SetupParms m;
        if (s.code) {
            m.PutDword(std::string(kDeviceKey) + "\\QARP\\SendMessage", "ControlCode", 0x100);
        }
        if (s.driverName) {
            m.Put(std::string(kDeviceKey) + "\\QARP\\SendMessage", "DriverName", s.driverName);
        }
        m.device.SetRunState(0x4, kDeviceKey);
        m.device.SendQARPMessage();
        EXPECT_TRUE(m.Script().Requests().empty()) << s.what;
    }
}

TEST(SetupParms, BeforeVistaTheInstalledInfFilesAreListedForTheRemoval)
{
    SetupParms m(sim::WindowsRelease::XpX64);
    m.Parameters();
    m.device.SetRunState(0x2, kDeviceKey);
    m.device.ProcessINFDefinedSetupParms(m.node);
    const std::string files = std::string(kDeviceKey) + "\\Files";
    EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, files + "\\INF", "oem3.inf"), "oem3.inf");
    EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, files + "\\INF", "oem3.pnf"), "oem3.pnf");
    EXPECT_EQ(m.Value(HKEY_LOCAL_MACHINE, files + "\\CAT", "CatName"), "oem3.cat");
    // The removal's file lists delete the three, the catalog by the name its value holds.
    constexpr std::u16string_view kListed[] = { u"C:\\Windows\\INF\\oem3.inf", u"C:\\Windows\\INF\\oem3.pnf",
                                                u"C:\\Windows\\System32\\CATROOT\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\oem3.cat" };
    for (std::u16string_view file : kListed) {
        m.PutFile(file, "x");
    }
    m.device.SetRunState(0x4, kDeviceKey);
    m.device.DeleteDeviceFiles();
    for (std::u16string_view file : kListed) {
        EXPECT_FALSE(m.Exists(file)) << sim::ToUtf8(file);
    }

    // "DisableINFDeletetion", or no "Files" key at all, keeps them out.
    for (bool disable : { true, false }) {
        SetupParms n(sim::WindowsRelease::XpX64);
        n.InstalledInf();
        if (disable) {
            n.Put(files, "DisableINFDeletetion", "");
        }
        n.device.SetRunState(0x2, kDeviceKey);
        n.device.SetINFFilesForDeletion(n.node);
        EXPECT_FALSE(n.HasKey(HKEY_LOCAL_MACHINE, files + "\\INF")) << disable;
        EXPECT_FALSE(n.HasKey(HKEY_LOCAL_MACHINE, files + "\\CAT")) << disable;
    }
}

TEST(SetupParms, PerUserLinesFromTheFourSectionsReachTheHiveUnchanged)
{
    SetupParms m;
    m.InstalledInf("HKCU,Software\\Quintora\\Panel,List,,\"a,b;c\"\r\n"
                   "HKCU,Software\\Quintora\\Panel,Level,,\"50%%\"\r\n"
                   "HKCU,Software\\Quintora\\Panel,Quote,,\"say \"\"hi\"\"\"\r\n"
                   "HKCU,Software\\Quintora\\Panel,Padded,,\" x \"\r\n"
                   "HKCU,Software\\Quintora\\Panel,Skin,,Blue\r\n");
    EXPECT_TRUE(m.device.IsRegWriteHKCUWorkAround(m.node.Set(), const_cast<SP_DEVINFO_DATA*>(&m.node.Element())));
    m.device.SetRunState(0x2, kDeviceKey);
    m.device.RegWriteHKCUWorkAround(m.node);
    const struct {
        const char* key;
        const char* name;
        const char* data;
    } expected[] = {
        { "Software\\Quintora\\Panel", "List", "a,b;c" },
        { "Software\\Quintora\\Panel", "Level", "50%" },
        { "Software\\Quintora\\Panel", "Quote", "say \"hi\"" },
        { "Software\\Quintora\\Panel", "Padded", " x " },
        { "Software\\Quintora\\Panel", "Skin", "Blue" },
        { "Software\\Quintora\\Svc", "S", "1" },
        { "Software\\Quintora\\Hw", "H", "1" },
        { "Software\\Quintora\\Co", "C", "1" },
    };
    for (const auto& e : expected) {
        EXPECT_EQ(m.Value(HKEY_CURRENT_USER, e.key, e.name), e.data) << e.name;
    }
    EXPECT_FALSE(m.Value(HKEY_CURRENT_USER, "SOFTWARE\\Quintora\\Audio", "Kept").has_value());   // HKLM's stays out
    EXPECT_FALSE(m.Exists(u"C:\\Windows\\TEMP\\WxTemp.INI"));
}

TEST(SetupParms, WithoutPerUserLinesTheTemporaryInfChangesNothing)
{
    SetupParms m;
    m.PutFile(u"C:\\Windows\\INF\\oem3.inf",
              "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Manufacturer]\r\nMaker=Models,NTamd64\r\n"
              "[Models.NTamd64]\r\nDevice=Base," + std::string(kMatchingId) + "\r\n[Base.NTamd64]\r\nAddReg=Base.Reg\r\n"
              "[Base.Reg]\r\nHKLM,SOFTWARE\\Quintora\\Audio,Kept,,1\r\n");
    m.Put(kDriverKey, "InfPath", "oem3.inf");
    m.Put(kDriverKey, "MatchingDeviceId", kMatchingId);
    EXPECT_FALSE(m.device.IsRegWriteHKCUWorkAround(m.node.Set(), const_cast<SP_DEVINFO_DATA*>(&m.node.Element())));
    m.device.SetRunState(0x2, kDeviceKey);
    m.device.RegWriteHKCUWorkAround(m.node);
    EXPECT_FALSE(m.Exists(u"C:\\Windows\\TEMP\\WxTemp.INI"));
    EXPECT_FALSE(m.Value(HKEY_LOCAL_MACHINE, kDeviceKey, "Kept").has_value());

    // Without the driver key's names the answer is no.
    SetupParms bare;
    EXPECT_FALSE(bare.device.IsRegWriteHKCUWorkAround(bare.node.Set(),
                                                      const_cast<SP_DEVINFO_DATA*>(&bare.node.Element())));
}

TEST(SetupParms, AnEmptyLocalGuidKeyDoesNothing)
{
    SetupParms m;
    m.InstalledInf();
    m.Put(std::string("SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\") + kGuid, "Name", "Earlier");
    m.machine.Registry().PutValue(u"\\REGISTRY\\MACHINE\\" + sim::FromUtf8(std::string(kDeviceKey) + "\\LocalGuid"),
                                  u"", REG_SZ, SetupParms::Text(""));
    m.device.SetRunState(0x1, kDeviceKey);
    m.device.InstallLocalizedNames(m.node);
    m.device.RemoveLocalizedNames();
    EXPECT_EQ(m.MediaName(), "Earlier");
}

}  // namespace
