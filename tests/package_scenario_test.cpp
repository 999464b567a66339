// The product's package end to end on a fresh kind-1 notebook, all through the real co-installer: the
// build's package folder installed (QHDA64 copied, its service made, the driver started, the INI's driver
// setting in place, the deferred INI installed by rundll32), upgraded, removed with its driver package
// deleted from the store, the restart carried out (the device found again, without a driver); then what
// still differs from the fresh machine must each be something Windows or the package's design keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/driver_entry.h"
#include "app/orv_panel_module.h"
#include "base/wide_string.h"
#include "dvprep_module.h"
#include "kernel/io_manager.h"
#include "machine/catalog_coinstallers.h"
#include "machine/machine.h"
#include "machine/machine_snapshot.h"
#include "registry/registry_store.h"
#include "setup/device_installer.h"
#include "setup/driver_store.h"
#include "sim/context.h"
#include "user/audio/mmdeviceapi.h"
#include "user/core/process_table.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"
#include "user/window/window_api.h"
#include "user/window/window_constants.h"

namespace {

constexpr char16_t kPackage[] = u"C:\\Packages\\package";
constexpr int kTabStrip = 3272;                 // the panel's main window's tab strip

// The pages the package's feature mask gives the panel, in the strip's order: the microphone page, Dolby,
// the equalizer presets, the jack page and the information page; no stream redirection, no SRS.
const std::vector<std::u16string> kPanelTabs = { u"Voice Enhancements", u"Dolby", u"Effects", u"Configure", u"Settings" };

// What the finished removal and restart may leave, each with what keeps it.
constexpr std::string_view kKept[] = {
    // Windows keeps the device's interface registrations and the categories key it made.
    "key added: \\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\",
    "key added: \\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories",
    // The audio service keeps the endpoints it made for the device (no longer present) and their properties.
    "key added: \\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices",
    // The INF's per-user panel preference stays in the hives it was written to (SYSTEM's while the
    // installer runs server-side, the user's from the finish-install action).
    "key added: \\REGISTRY\\USER\\",
    // The programs' files go from their App Paths folder; the folders stay.
    "file added: C:\\Program Files\\Quintora\\",
    // The second part's library copy stays in the TEMP folder it ran from.
    "file added: C:\\Users\\User\\AppData\\Local\\Temp\\dvprep.dll",
    // The driver store's folders outlive the package deleted from them.
    "file added: C:\\Windows\\System32\\DriverStore\\",
    // The temporary INFs of the INI files' custom lines and endpoint data.
    "file added: C:\\Windows\\TEMP\\QHDA64.ini",
    "file added: C:\\Windows\\TEMP\\QHDA64P2.ini",
    "file added: C:\\Windows\\TEMP\\RTWaveTempINI.ini",
};

bool Kept(const std::string& line)
{
    for (std::string_view kept : kKept) {
        if (line.rfind(kept, 0) == 0) {
            return true;
        }
    }
    return false;
}

struct Notebook {
    Notebook()
        : machine({ .windows = sim::WindowsRelease::Seven, .codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec" })
    {
        machine.Catalog().AddDriver(u"QHDA64.sys", qhda::DriverEntry);
        dvprep::AddDvPrepModule(machine.Catalog());
        AddOrvPanelModule(machine.Catalog());
        sim::UseCatalogModules(machine.Ctx());
        std::string error;
        EXPECT_TRUE(machine.Boot(&error)) << error;
        for (const auto& entry : std::filesystem::directory_iterator(QHDA_BUILT_PACKAGE_DIR)) {
            EXPECT_EQ(Files().ImportHostFile(entry.path().string(),
                                             std::u16string(kPackage) + u"\\" + sim::FromUtf8(entry.path().filename().string())),
                      ERROR_SUCCESS);
        }
        device = machine.FunctionNode();
    }
    sim::FileSystem& Files() { return machine.Ctx().Service<sim::FileSystem>(); }
    sim::DeviceInstaller& Installer() { return machine.Ctx().Service<sim::DeviceInstaller>(); }
    DWORD Install()
    {
        sim::InstallOutcome outcome;
        const DWORD result = Installer().Install(device, std::u16string(kPackage) + u"\\QHDA64.inf", &outcome);
        WaitForSecondParts();
        return result;
    }
    void WaitForSecondParts()
    {
        for (sim::Process* p : machine.Processes().All()) {
            if (p->ImageName().find(u"RUNDLL32.EXE") != std::u16string::npos) {
                EXPECT_TRUE(p->WaitForExit(sim::Seconds(300)));
            }
        }
    }
    size_t SecondParts()
    {
        size_t count = 0;
        for (sim::Process* p : machine.Processes().All()) {
            count += p->ImageName().find(u"RUNDLL32.EXE") != std::u16string::npos;
        }
        return count;
    }
    // The control panel running in the user's session, once its main window shows; null when none does.
    sim::Process* ShownPanel()
    {
        for (int i = 0; i < 50; ++i) {
            HWND window = FindWindowW(u"Orvenza", nullptr);
            DWORD id = 0;
            if (window != nullptr && IsWindowVisible(window) && GetWindowThreadProcessId(window, &id) != 0) {
                sim::Process* panel = machine.Processes().Find(id);
                return panel != nullptr && !panel->Exited() && panel->SessionId() == 1 ? panel : nullptr;
            }
            Sleep(100);
        }
        return nullptr;
    }
    // The titles of the shown panel's tab strip, as another program of the user's reads them.
    std::vector<std::u16string> PanelTabs()
    {
        HWND window = FindWindowW(u"Orvenza", nullptr);
        sim::ProcessScope program(machine.Processes().Create({ .imageName = u"tabs.exe" }));
        std::vector<std::u16string> titles;
        HWND strip = window != nullptr ? GetDlgItem(window, kTabStrip) : nullptr;
        for (int i = 0; strip != nullptr && i < int(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0)); ++i) {
            WCHAR text[64] {};
            TCITEMW item { .mask = TCIF_TEXT, .pszText = text, .cchTextMax = 64 };
            SendMessageW(strip, TCM_GETITEMW, WPARAM(i), LPARAM(&item));
            titles.emplace_back(text);
        }
        return titles;
    }
    bool PanelRuns()
    {
        for (sim::Process* p : machine.Processes().All()) {
            if (p->ImageName().ends_with(u"\\OrvPanel.exe") && !p->Exited()) {
                return true;
            }
        }
        return false;
    }
    // The active endpoints' identifiers, as a program of the user's enumerates them.
    std::vector<std::u16string> EndpointIds()
    {
        sim::ProcessScope program(machine.Processes().Create({ .imageName = u"endpoints.exe" }));
        std::vector<std::u16string> ids;
        EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        IMMDeviceEnumerator* enumerator = nullptr;
        IMMDeviceCollection* endpoints = nullptr;
        UINT count = 0;
        if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       reinterpret_cast<void**>(&enumerator))) &&
            SUCCEEDED(enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &endpoints)) &&
            SUCCEEDED(endpoints->GetCount(&count))) {
            for (UINT i = 0; i < count; ++i) {
                IMMDevice* endpoint = nullptr;
                LPWSTR id = nullptr;
                if (SUCCEEDED(endpoints->Item(i, &endpoint)) && SUCCEEDED(endpoint->GetId(&id))) {
                    ids.emplace_back(id);
                    CoTaskMemFree(id);
                }
                if (endpoint != nullptr) {
                    endpoint->Release();
                }
            }
        }
        if (endpoints != nullptr) {
            endpoints->Release();
        }
        if (enumerator != nullptr) {
            enumerator->Release();
        }
        CoUninitialize();
        return ids;
    }
    bool DriverValue(std::u16string_view key, std::u16string_view name)
    {
        const std::u16string driverKey = Installer().DriverKeyPath(device);
        return !driverKey.empty() && machine.Registry().GetValue(driverKey + std::u16string(key), name).has_value();
    }

    sim::Machine machine;
    sim::Process& installer = machine.Processes().Create({ .imageName = u"C:\\Windows\\System32\\drvinst.exe", .is32Bit = false });
    sim::ProcessScope scope { installer };
    DEVINST device = 0;
};

TEST(PackageScenario, InstallUpgradeRemoveAndRestartLeaveOnlyWhatIsKeptOnPurpose)
{
    Notebook m;
    m.Installer().SetOptions({ .vistaOrLater = true });
    const sim::MachineSnapshot fresh(m.machine);

    ASSERT_EQ(m.Install(), ERROR_SUCCESS);
    EXPECT_TRUE(m.Files().Exists(u"C:\\Windows\\System32\\drivers\\QHDA64.SYS"));
    EXPECT_NE(m.machine.FunctionDriver(), nullptr);
    EXPECT_TRUE(m.DriverValue(u"\\Settings\\OEM", u"AppsUpdates"));              // the INI's driver setting
    EXPECT_TRUE(m.DriverValue(u"", u"SetupCompletedVersion"));                   // the deferred INI, in rundll32
    EXPECT_EQ(m.SecondParts(), 1u);
    sim::Process* panel = m.ShownPanel();                                        // found the driver: no message box
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(m.PanelTabs(), kPanelTabs);                                        // the INF's feature mask
    const std::vector<std::u16string> endpoints = m.EndpointIds();
    const auto flowOf = [&](std::u16string_view prefix) {
        return std::count_if(endpoints.begin(), endpoints.end(), [&](const std::u16string& id) {
            return id.starts_with(prefix) && id.size() == prefix.size() + 37 && id.back() == u'}';
        });
    };
    EXPECT_GE(flowOf(u"{0.0.0.00000000}.{"), 1);                                 // render
    EXPECT_GE(flowOf(u"{0.0.1.00000000}.{"), 1);                                 // capture
    EXPECT_EQ(flowOf(u"{0.0.0.00000000}.{") + flowOf(u"{0.0.1.00000000}.{"), std::ssize(endpoints));

    ASSERT_EQ(m.Install(), ERROR_SUCCESS);                                       // the upgrade
    EXPECT_EQ(m.SecondParts(), 2u);
    EXPECT_NE(m.machine.FunctionDriver(), nullptr);
    EXPECT_TRUE(panel->Exited());                                                // ended, started again
    sim::Process* restarted = m.ShownPanel();
    ASSERT_NE(restarted, nullptr);
    EXPECT_NE(restarted, panel);
    EXPECT_EQ(m.EndpointIds(), endpoints);                                       // the same endpoints again

    sim::DriverStore& store = m.machine.Ctx().Service<sim::DriverStore>();
    for (const sim::DriverPackage& package : store.Packages()) {
        store.Remove(package.publishedName);
    }
    sim::InstallOutcome removal;
    ASSERT_EQ(m.Installer().Remove(m.device, &removal), ERROR_SUCCESS);
    m.WaitForSecondParts();
    EXPECT_EQ(m.machine.FunctionDriver(), nullptr);
    EXPECT_FALSE(m.PanelRuns());
    EXPECT_TRUE(m.EndpointIds().empty());
    EXPECT_FALSE(m.Files().PendingRenames().empty());                           // the loaded co-installer
    EXPECT_NE(m.machine.Restart(), DWORD(ERROR_SUCCESS));                        // found again, without a driver
    std::optional<sim::DeviceNode> found = m.machine.Io().Node(m.device);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->state, sim::DeviceNodeState::Failed);
    EXPECT_TRUE(m.Files().PendingRenames().empty());

    std::vector<std::string> unexplained;
    for (const std::string& line : fresh.Differences(sim::MachineSnapshot(m.machine))) {
        if (!Kept(line)) {
            unexplained.push_back(line);
        }
    }
    EXPECT_TRUE(unexplained.empty()) << ::testing::PrintToString(unexplained);
    EXPECT_FALSE(m.Files().Exists(u"C:\\Windows\\System32\\dvprep.dll"));
    EXPECT_FALSE(m.Files().Exists(u"C:\\Windows\\System32\\drivers\\QHDA64.SYS"));

    m.machine.Shutdown();
    EXPECT_EQ(m.machine.LeakReport(), std::vector<std::string> {});
}

}  // namespace
