/*
 * Boots a simulated machine, runs the panel in it as a process and lets a test act on that panel
 * from outside and from within. PanelNotebook prepares files and registry and boots; Start then
 * hands the panel a RecordingPages factory, whose pages write their calls to the notebook's
 * PageLog. Window messages and reads of the user's key go through a second process, probe, while
 * RunOnPanel passes a function to the panel's own thread. A test boots, places its files and user
 * values, calls Start, checks, and calls Exit.
 */
#pragma once
// The kind-1 notebook with QHDA64 and the control panel installed from its files, with the shipped language
// libraries in its dll\ folder and a test library with texts of its own in the catalog; the panel runs with
// recording pages. Shared by the language, hot-key and remote-control scenarios.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapter/driver_entry.h"
#include "app/echomere_main.h"
#include "app/orv_panel_module.h"
#include "app/ui_language_map.h"
#include "kernel/io_manager.h"
#include "machine/catalog_coinstallers.h"
#include "machine/machine.h"
#include "machine/testing/test_language.h"
#include "pages/page_factory.h"
#include "registry/registry_store.h"
#include "user/core/process_table.h"
#include "user/core/system_info.h"
#include "user/core/win_process.h"
#include "user/core/winreg.h"
#include "user/files/file_system.h"
#include "user/gdi/gdi.h"
#include "user/window/input_router.h"
#include "user/window/menu.h"
#include "user/window/shell_recorder.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace panel_test {

constexpr char16_t kDriverKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
constexpr char16_t kMachineSoftware[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\";
constexpr char16_t kPanelFolder[] = u"C:\\Program Files\\Orvenza";
constexpr char16_t kLibraryFolder[] = u"C:\\Program Files\\Orvenza\\dll\\";
constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char16_t kLanguageKey[] = u"SOFTWARE\\Quintora\\Echomere\\Language";
constexpr UINT kTrayExit = 40014;
constexpr UINT kTrayNotify = WM_USER + 1;
constexpr UINT kRunOnPanel = WM_APP + 0x3F0;     // the hook page runs a test's function on the panel's thread

// What the pages were asked, in order.
struct PageLog {
    std::mutex mutex;
    std::vector<std::string> calls;

    void Add(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Empties the log, so each Take returns the calls since the one before. Tests call it once
    // after Start to drop the start-up's entries.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

// The equalizer page records its calls and sends the preset as the page does.
class RecordingEq : public CDlgEQProfiles {
public:
    RecordingEq(CEchomereMain* main, PageLog& log) : CDlgEQProfiles(main), m_log(log) {}
    // Logs the value and then the group, so value 3 in group 1 gives "eq.apply 3 1". The entry is
    // made before the real page runs and is there whatever that returns.
    int ApplyPreset(OVEQProfile profile) override
    {
        m_log.Add("eq.apply " + std::to_string(profile.value) + " " + std::to_string(profile.group));
        return CDlgEQProfiles::ApplyPreset(profile);
    }
    // This override and the two below replace the page's own work and do not pass the call on.
    void ClearOffButtons() override { m_log.Add("eq.clear"); }
    void UpdatePresetButtons() override { m_log.Add("eq.update"); }
    void RefreshTexts() override { m_log.Add("eq.texts"); }

private:
    PageLog& m_log;
};

// The microphone page switches beam forming through the driver unless told to refuse.
class RecordingMic : public CMicEnhancement {
public:
    // refuse is kept as a reference to the factory's flag, so a test can change it after the page
    // has been built.
    RecordingMic(ULONG flag8, ULONG flag10, CEchomereMain* main, PageLog& log, const bool& refuse)
        : CMicEnhancement(flag8, flag10, main), m_log(log), m_refuse(refuse)
    {
    }
    bool SetBeamForming(int on) override
    {
        m_log.Add("mic.set " + std::to_string(on));
        // The attempt is logged either way. With m_refuse set the && stops before the base call,
        // so the driver is not asked and the caller gets false.
        return !m_refuse && CMicEnhancement::SetBeamForming(on);
    }
    void RefreshTexts() override { m_log.Add("mic.texts"); }

private:
    PageLog& m_log;
    const bool& m_refuse;
};

class RecordingDolby : public CDlgDolby {
public:
    RecordingDolby(CEchomereMain* main, PageLog& log) : CDlgDolby(main), m_log(log) {}
    void RefreshTexts() override { m_log.Add("dolby.texts"); }

private:
    PageLog& m_log;
};

class RecordingConfig : public CConfig {
public:
    RecordingConfig(CEchomereMain* main, PageLog& log) : CConfig(main), m_log(log) {}
    void RefreshTexts() override { m_log.Add("config.texts"); }
    // Logs without setting the font on the page's controls, so a test has to read the font from
    // the panel itself.
    void ApplyPageFont() override { m_log.Add("config.font"); }

private:
    PageLog& m_log;
};

class RecordingDsr : public CDSRDlg {
public:
    RecordingDsr(CEchomereMain* main, PageLog& log) : CDSRDlg(main), m_log(log) {}
    void RefreshTexts() override { m_log.Add("dsr.texts"); }

private:
    PageLog& m_log;
};

// The information page, which every panel has, lends its window to run a test's function on the panel's
// user-interface thread.
class HookedHelp : public CHelp {
public:
    using CHelp::CHelp;

protected:
    // lParam is the address of a std::function that the sender owns, so kRunOnPanel has to be
    // sent, not posted: the object could be gone before a posted message arrived. Every other
    // message goes to the real page.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kRunOnPanel) {
            (*reinterpret_cast<std::function<void(CEchomereMain&)>*>(lParam))(*m_main);
            return 0;
        }
        return CHelp::WindowProc(message, wParam, lParam);
    }
};

// The branded microphone page and the SRS page come from the program's own factory, so calls on
// them leave no trace in the log.
class RecordingPages final : public orv::PageFactory {
public:
    explicit RecordingPages(PageLog& log) : m_log(log) {}
    std::unique_ptr<CConfig> Config(CEchomereMain* main) override { return std::make_unique<RecordingConfig>(main, m_log); }
    std::unique_ptr<CHelp> Help(int flag, CEchomereMain* main) override
    {
        auto help = std::make_unique<HookedHelp>(flag, main);
        // The panel owns the page. hook is a borrowed pointer, null until the panel asks for its
        // information page and good while the panel keeps it.
        hook = help.get();
        return help;
    }
    std::unique_ptr<CMicEnhancement> Mic(ULONG flag8, ULONG flag10, CEchomereMain* main) override
    {
        return std::make_unique<RecordingMic>(flag8, flag10, main, m_log, refuseBeamForming);
    }
    std::unique_ptr<CMicEnhancement> BrandedMic(CEchomereMain* main) override { return orv::ProgramPages().BrandedMic(main); }
    std::unique_ptr<CDSRDlg> Dsr(CEchomereMain* main) override { return std::make_unique<RecordingDsr>(main, m_log); }
    std::unique_ptr<CDlgSRS> Srs(CEchomereMain* main) override { return orv::ProgramPages().Srs(main); }
    std::unique_ptr<CDlgDolby> Dolby(CEchomereMain* main) override { return std::make_unique<RecordingDolby>(main, m_log); }
    std::unique_ptr<CDlgEQProfiles> EqProfiles(CEchomereMain* main) override { return std::make_unique<RecordingEq>(main, m_log); }

    HookedHelp* hook = nullptr;
    bool refuseBeamForming = false;

private:
    PageLog& m_log;
};

struct PanelNotebook {
    // `oemWords`: more of the driver's stored words, as the package left them before the boot.
    explicit PanelNotebook(ULONG mask, WORD uiLanguage = 0x0409,
                           std::vector<std::pair<std::u16string, ULONG>> oemWords = {})
        : machine(Config())
    {
        // Files, interface language and driver words are in place before Boot. The user's locale
        // and the user's own key are left to the test, which sets them before Start. The EXPECTs
        // let the construction go on after a failure, so each test checks booted first.
        machine.Catalog().AddDriver(u"QHDA64.sys", qhda::DriverEntry);
        sim::UseCatalogModules(machine.Ctx());
        AddOrvPanelModule(machine.Catalog());
        sim::AddTestLanguageLibrary(machine.Catalog());
        EXPECT_TRUE(InstallOrvPanelFiles(Files(), kPanelFolder));
        machine.Ctx().Service<sim::SystemInfo>().SetUserUiLanguage(uiLanguage);
        const std::u16string oem = std::u16string(kDriverKey) + u"\\Settings\\OEM";
        machine.Registry().PutKey(kDriverKey);
        machine.Registry().PutKey(oem);
        PutWord(oem, u"OrvenzaSettings", mask);
        for (const auto& [name, value] : oemWords) {
            PutWord(oem, name, value);
        }
        std::string error;
        booted = machine.Boot(&error);
        EXPECT_TRUE(booted) << error;
        machine.Ctx().Service<sim::WindowManager>().AttachGdi(machine.Ctx().Service<sim::Gdi>());
    }
    // This body runs before the members are destroyed, so a panel left running by a failed
    // assertion still has its log and pages while the machine shuts down.
    ~PanelNotebook() { machine.Shutdown(); }

    static sim::MachineConfig Config()
    {
        sim::MachineConfig config;
        config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
        config.function.service = u"QHDA64";
        return config;
    }
    sim::FileSystem& Files() { return machine.Ctx().Service<sim::FileSystem>(); }
    // type changes the label alone; the data is four little-endian bytes in each case, so 0x0407
    // is stored as 07 04 00 00. The key is put first, so the caller need not have made it.
    void PutWord(const std::u16string& key, std::u16string_view name, ULONG value, ULONG type = REG_DWORD)
    {
        const BYTE data[] = { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) };
        machine.Registry().PutKey(key);
        machine.Registry().PutValue(key, name, type, data);
    }
    // A value under HKLM\SOFTWARE (the native view).
    void PutMachineWord(std::u16string_view key, std::u16string_view name, ULONG value)
    {
        PutWord(std::u16string(kMachineSoftware) + std::u16string(key), name, value);
    }
    // Starts the panel from its file, in `currentDirectory`, and lets its start-up run.
    sim::Process& Start(std::u16string currentDirectory = u"C:\\Windows\\system32")
    {
        sim::Process& p = machine.Processes().Create(
            { .imageName = kOrvPanelImagePath, .commandLine = u"OrvPanel.exe", .currentDirectory = std::move(currentDirectory) });
        RecordingPages* factory = &pages;
        EXPECT_TRUE(p.Start([factory] { return OrvPanelProgram(factory); }));
        Wait(1500);
        return p;
    }
    void Wait(LONGLONG ms) { machine.Ctx().Scheduler().Advance(sim::Milliseconds(ms)); }
    HWND Window()
    {
        sim::ProcessScope scope(probe);
        return FindWindowW(u"Orvenza", nullptr);
    }
    void Post(UINT message, WPARAM wParam, LPARAM lParam = 0)
    {
        HWND window = Window();
        sim::ProcessScope scope(probe);
        PostMessageW(window, message, wParam, lParam);
    }
    // Runs `f` on the panel's user-interface thread and returns when it is done.
    void RunOnPanel(std::function<void(CEchomereMain&)> f)
    {
        ASSERT_NE(pages.hook, nullptr);
        HWND page = pages.hook->GetSafeHwnd();
        sim::ProcessScope scope(probe);
        // SendMessageW blocks until the function has run, so &f stays valid and the function may
        // capture a test's locals by reference. If the panel has no information page yet, the
        // assertion above leaves and f is not run.
        SendMessageW(page, kRunOnPanel, 0, LPARAM(&f));
    }
    std::vector<std::u16string> Tabs()
    {
        HWND strip = nullptr;
        {
            HWND window = Window();
            sim::ProcessScope scope(probe);
            strip = GetDlgItem(window, 3272);
        }
        sim::ProcessScope scope(probe);
        std::vector<std::u16string> titles;
        for (int i = 0; i < int(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0)); ++i) {
            WCHAR text[64] {};
            TCITEMW item { .mask = TCIF_TEXT, .pszText = text, .cchTextMax = 64 };
            SendMessageW(strip, TCM_GETITEMW, WPARAM(i), LPARAM(&item));
            titles.emplace_back(text);
        }
        return titles;
    }
    std::u16string ControlText(int id)
    {
        HWND window = Window();
        sim::ProcessScope scope(probe);
        WCHAR text[64] {};
        GetWindowTextW(GetDlgItem(window, id), text, 64);
        return text;
    }
    // The tray menu as a right click on the icon opens it (and dismissed again).
    std::vector<sim::MenuItem> TrayMenu()
    {
        sim::MenuTable& menus = machine.Ctx().Service<sim::MenuTable>();
        // This has to come before the click, because the send below returns after the menu has
        // closed. 0 closes it without choosing an item.
        menus.ChooseNext(0);
        HWND window = Window();
        {
            sim::ProcessScope scope(probe);
            // A tray icon's message carries the icon's number in wParam and the mouse message in
            // lParam.
            SendMessageW(window, kTrayNotify, 1, WM_RBUTTONDOWN);
        }
        const std::vector<sim::TrackedMenu> tracked = menus.Tracked();
        // The last entry is the menu just opened. An empty result means that none was recorded, so
        // a caller checks the size before it takes an item by index.
        return tracked.empty() ? std::vector<sim::MenuItem>() : tracked.back().items;
    }
    // Collects the boxes of the whole run. Nothing here clears them, so an expected list includes
    // those of earlier steps.
    std::vector<std::u16string> Boxes()
    {
        std::vector<std::u16string> texts;
        for (const sim::MessageBoxRecord& box : machine.Ctx().Service<sim::ShellRecorder>().MessageBoxes()) {
            texts.push_back(box.text);
        }
        return texts;
    }
    // A value of the user's key: its type and 4-byte number; nullopt when it is missing.
    std::optional<std::pair<DWORD, DWORD>> UserWord(LPCWSTR key, LPCWSTR name)
    {
        sim::ProcessScope scope(probe);
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        DWORD type = 0;
        DWORD value = 0;
        // Goes in as the room in value and comes back as the stored length. A longer value fails
        // the query and a shorter one fails the size test, so both read as missing; a four-byte
        // value of another type is returned with that type.
        DWORD size = sizeof value;
        const LSTATUS status = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(handle);
        if (status != ERROR_SUCCESS || size != sizeof value) {
            return std::nullopt;
        }
        return std::pair { type, value };
    }
    void SetUserWord(LPCWSTR key, LPCWSTR name, DWORD value, DWORD type = REG_DWORD)
    {
        sim::ProcessScope scope(probe);
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr), ERROR_SUCCESS);
        RegSetValueExW(handle, name, 0, type, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(handle);
    }
    // The driver's stored word under Settings\OEM with its type.
    std::optional<sim::RegistryValue> OemValue(std::u16string_view name)
    {
        return machine.Registry().GetValue(std::u16string(kDriverKey) + u"\\Settings\\OEM", name);
    }
    // The panel's device-control requests with that code so far.
    size_t Requests(ULONG code, const sim::Process& panel)
    {
        const std::vector<sim::IoRequest> requests = machine.Io().Requests();
        // Counts the recorded requests up to now, so one step is judged by the difference of two
        // readings. The process number keeps requests of other processes out.
        return size_t(std::count_if(requests.begin(), requests.end(), [&](const sim::IoRequest& r) {
            return r.processId == panel.Id() && r.major == IRP_MJ_DEVICE_CONTROL && r.ioControlCode == code;
        }));
    }
    void Exit(sim::Process& panel)
    {
        Post(WM_COMMAND, kTrayExit);
        EXPECT_TRUE(panel.WaitForExit(sim::Seconds(5)));
        EXPECT_EQ(panel.ExitCode(), 0u);
    }

    // The order of the members matters: probe is made from machine, and pages takes a reference to
    // log, so machine and log have to be declared before them.
    sim::Machine machine;
    bool booted = false;
    PageLog log;
    RecordingPages pages { log };
    sim::Process& probe = machine.Processes().Create({ .imageName = u"probe.exe" });
};

}  // namespace panel_test
