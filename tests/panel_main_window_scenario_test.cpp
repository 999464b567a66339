// The panel's main window on the kind-1 notebook with recording pages: which pages the mask and the Windows
// release give, the hold that paces port events (a page's release, session lock and unlock), a port event
// without the jack page, and every page call made on the user-interface thread.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "adapter/driver_entry.h"
#include "app/orv_panel_module.h"
#include "hdaudio/hda_controller.h"
#include "machine/catalog_coinstallers.h"
#include "machine/machine.h"
#include "pages/page_factory.h"
#include "registry/registry_store.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/window/window_constants.h"
#include "user/files/file_system.h"
#include "user/gdi/gdi.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace {

constexpr char16_t kDriverKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
// The four bits make 0x1844, stored as the driver's Flags word before the boot.
constexpr ULONG kFlags = (1u << 2) | (1u << 6) | (1u << 11) | (1u << 12);   // jack events, handshake, ports A and B
constexpr UCHAR kPortA = 0x11;
constexpr UCHAR kPortB = 0x12;
constexpr UINT kTrayExit = 40014;
constexpr WPARAM kSessionLock = 7;     // WTS_SESSION_LOCK
constexpr WPARAM kSessionUnlock = 8;   // WTS_SESSION_UNLOCK

// What the pages were asked, and whether any call came from another thread than the window's.
struct PageLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    DWORD uiThread = 0;
    bool offThread = false;

    // The first caller's thread becomes the reference and each later call is compared with it.
    // offThread is never cleared, so one call from elsewhere still shows at the end of the test.
    void Add(const char* call)
    {
        std::lock_guard lock(mutex);
        calls.emplace_back(call);
        if (uiThread == 0) {
            uiThread = GetCurrentThreadId();
        }
        offThread |= GetCurrentThreadId() != uiThread;
    }
    // The log is not emptied between steps, so an expected number includes the calls of the steps
    // before.
    size_t Count(const std::string& call)
    {
        std::lock_guard lock(mutex);
        return size_t(std::count(calls.begin(), calls.end(), call));
    }
};

// The overrides record and do nothing else. No port list opens and no choice of the user's
// follows, so these calls never release the hold; the test sends the release in their place.
class RecordingConfig : public CConfig {
public:
    RecordingConfig(CEchomereMain* main, PageLog& log) : CConfig(main), m_log(log) {}
    void FillPortLists(int) override { m_log.Add("config.FillPortLists"); }
    void ReadJackState() override { m_log.Add("config.ReadJackState"); }
    void OpenPortAList() override { m_log.Add("config.OpenPortA"); }
    void OpenPortBList() override { m_log.Add("config.OpenPortB"); }
    void OpenPortCList() override { m_log.Add("config.OpenPortC"); }

private:
    PageLog& m_log;
};

class RecordingDolby : public CDlgDolby {
public:
    RecordingDolby(CEchomereMain* main, PageLog& log) : CDlgDolby(main), m_log(log) {}
    bool ReadDolbySetting() override
    {
        m_log.Add("dolby.Read");
        return true;
    }
    void UpdateControls() override { m_log.Add("dolby.Update"); }

private:
    PageLog& m_log;
};

// Records the jack and Dolby pages and takes the others from the program's own factory. The
// factory and its log have to outlive the panel, because the recording pages write to the log
// through a reference.
class RecordingPages final : public orv::PageFactory {
public:
    explicit RecordingPages(PageLog& log) : m_log(log) {}
    std::unique_ptr<CConfig> Config(CEchomereMain* main) override { return std::make_unique<RecordingConfig>(main, m_log); }
    std::unique_ptr<CHelp> Help(int flag, CEchomereMain* main) override { return orv::ProgramPages().Help(flag, main); }
    std::unique_ptr<CMicEnhancement> Mic(ULONG flag8, ULONG flag10, CEchomereMain* main) override
    {
        return orv::ProgramPages().Mic(flag8, flag10, main);
    }
    std::unique_ptr<CMicEnhancement> BrandedMic(CEchomereMain* main) override { return orv::ProgramPages().BrandedMic(main); }
    std::unique_ptr<CDSRDlg> Dsr(CEchomereMain* main) override { return orv::ProgramPages().Dsr(main); }
    std::unique_ptr<CDlgSRS> Srs(CEchomereMain* main) override { return orv::ProgramPages().Srs(main); }
    std::unique_ptr<CDlgDolby> Dolby(CEchomereMain* main) override { return std::make_unique<RecordingDolby>(main, m_log); }
    std::unique_ptr<CDlgEQProfiles> EqProfiles(CEchomereMain* main) override { return orv::ProgramPages().EqProfiles(main); }

private:
    PageLog& m_log;
};

struct Notebook {
    // The modules, the panel's files and the registry words are put in place before Boot, so that
    // the driver finds them when it starts. A failed boot is reported here without ending the
    // test, since a constructor cannot use a fatal assertion; each test checks booted itself.
    Notebook(ULONG mask, sim::WindowsRelease release) : machine(Config(release))
    {
        machine.Catalog().AddDriver(u"QHDA64.sys", qhda::DriverEntry);
        sim::UseCatalogModules(machine.Ctx());
        AddOrvPanelModule(machine.Catalog());
        EXPECT_TRUE(InstallOrvPanelFiles(machine.Ctx().Service<sim::FileSystem>(), u"C:\\Program Files\\Orvenza"));
        const std::u16string oem = std::u16string(kDriverKey) + u"\\Settings\\OEM";
        machine.Registry().PutKey(kDriverKey);
        machine.Registry().PutKey(oem);
        Word(oem, u"Flags", kFlags);
        Word(oem, u"OrvenzaSettings", mask);
        std::string error;
        booted = machine.Boot(&error);
        EXPECT_TRUE(booted) << error;
        machine.Ctx().Service<sim::WindowManager>().AttachGdi(machine.Ctx().Service<sim::Gdi>());
    }
    ~Notebook() { machine.Shutdown(); }
    static sim::MachineConfig Config(sim::WindowsRelease release)
    {
        sim::MachineConfig config;
        config.windows = release;
        config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
        config.function.service = u"QHDA64";
        return config;
    }
    // REG_DWORD data is little-endian: 0x1844 is stored as the bytes 44 18 00 00.
    void Word(const std::u16string& key, std::u16string_view name, ULONG value)
    {
        const BYTE data[] = { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) };
        machine.Registry().PutValue(key, name, REG_DWORD, data);
    }
    // The process gets just the pointer, so the factory must stay alive until the panel has ended.
    // The wait gives the start-up 1.5 simulated seconds, so that the window and its tabs can be
    // read when Start returns.
    sim::Process& Start(orv::PageFactory* pages)
    {
        sim::Process& p = machine.Processes().Create({ .imageName = kOrvPanelImagePath, .commandLine = u"OrvPanel.exe" });
        EXPECT_TRUE(p.Start([pages] { return orv_panel_program(pages); }));
        Wait(1500);
        return p;
    }
    static DWORD orv_panel_program(orv::PageFactory* pages) { return OrvPanelProgram(pages); }
    void Wait(LONGLONG ms) { machine.Ctx().Scheduler().Advance(sim::Milliseconds(ms)); }
    // Acts on the first codec. The second of simulated time lets the event pass through driver and
    // panel before the next check.
    void SetPresence(UCHAR node, bool present)
    {
        sim::HdaController& hda = machine.Ctx().Service<sim::HdaController>();
        hda.CodecAt(hda.CodecAddresses().at(0))->SetPresence(node, present);
        Wait(1000);
    }
    // Window calls have to be made on behalf of some process of the simulated machine, so the test
    // makes them as probe. The window is looked up by its class each time.
    HWND Window()
    {
        sim::ProcessScope scope(probe);
        return FindWindowW(u"Orvenza", nullptr);
    }
    // SendMessageW returns after the window has handled the message, so a lock or an unlock has
    // taken effect at the next line. Post returns at once.
    LRESULT Send(UINT message, WPARAM wParam)
    {
        sim::ProcessScope scope(probe);
        return SendMessageW(Window(), message, wParam, 0);
    }
    void Post(UINT message, WPARAM wParam)
    {
        sim::ProcessScope scope(probe);
        PostMessageW(Window(), message, wParam, 0);
    }
    bool Visible()
    {
        sim::ProcessScope scope(probe);
        return IsWindowVisible(Window()) != FALSE;
    }
    std::u16string Caption()
    {
        sim::ProcessScope scope(probe);
        WCHAR text[64] {};
        GetWindowTextW(Window(), text, 64);
        return text;
    }
    std::vector<std::u16string> Tabs()
    {
        sim::ProcessScope scope(probe);
        std::vector<std::u16string> titles;
        HWND strip = GetDlgItem(Window(), 3272);
        for (int i = 0; i < int(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0)); ++i) {
            // The buffer is zeroed for each tab, so a title that cannot be read comes out empty
            // and does not repeat the one before.
            WCHAR text[64] {};
            TCITEMW item { .mask = TCIF_TEXT, .pszText = text, .cchTextMax = 64 };
            SendMessageW(strip, TCM_GETITEMW, WPARAM(i), LPARAM(&item));
            titles.emplace_back(text);
        }
        return titles;
    }
    void Exit(sim::Process& panel)
    {
        Post(WM_COMMAND, kTrayExit);
        EXPECT_TRUE(panel.WaitForExit(sim::Seconds(5)));
        EXPECT_EQ(panel.ExitCode(), 0u);
    }

    // The order of the members matters: probe is made from machine and so has to be declared after
    // it.
    sim::Machine machine;
    bool booted = false;
    sim::Process& probe = machine.Processes().Create({ .imageName = u"probe.exe" });
};

TEST(PanelMainWindow, TheMaskAndTheWindowsReleaseDecideThePages)
{
    struct Case {
        const char* what;
        ULONG mask;
        sim::WindowsRelease release;
        std::vector<std::u16string> tabs;
        std::u16string caption;
    };
    // 0x109 is 0x1 for the jack page, 0x8 for the microphone and 0x100 for the director. 0xB19
    // adds 0x10, 0x200 for SRS and 0x800 for Dolby; on XP the director, SRS and Dolby bits give
    // nothing, which leaves two tabs beside Settings. 0x1B19 adds 0x1000 for the effects page.
    const Case cases[] = {
        { "nothing but the information page", 0, sim::WindowsRelease::Seven, { u"Settings" }, u"Orvenza" },
        { "jack, microphone and director pages", 0x109, sim::WindowsRelease::Seven,
          { u"Voice Enhancements", u"Audio Director", u"Configure", u"Settings" }, u"Orvenza" },
        { "before Vista no director, SRS or Dolby page", 0xB19, sim::WindowsRelease::Xp,
          { u"Voice Enhancements", u"Configure", u"Settings" }, u"Orvenza" },
        { "every page", 0x1B19, sim::WindowsRelease::Seven,
          { u"Voice Enhancements", u"Audio Director", u"SRS", u"Dolby", u"Effects", u"Configure", u"Settings" }, u"Orvenza" },
        { "bit 0x20 alone makes no page", 0x20, sim::WindowsRelease::Seven, { u"Settings" }, u"Orvenza" },
        { "branding", 0x80000010, sim::WindowsRelease::Seven, { u"Voice Enhancements", u"Settings" },
          u"Quintora HD Audio Manager" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mask is stored before the boot, so each row needs a machine of its own.
        Notebook m(c.mask, c.release);
        ASSERT_TRUE(m.booted);
        sim::Process& panel = m.Start(nullptr);
        EXPECT_EQ(m.Tabs(), c.tabs);
        EXPECT_EQ(m.Caption(), c.caption);
        m.Exit(panel);
    }
}

TEST(PanelMainWindow, APortEventHoldsTheNextUntilTheJackPageOrAnUnlockReleasesIt)
{
    Notebook m(0x1, sim::WindowsRelease::Seven);
    ASSERT_TRUE(m.booted);
    PageLog log;
    RecordingPages pages(log);
    sim::Process& panel = m.Start(&pages);
    EXPECT_EQ(log.Count("config.FillPortLists"), 1u);
    EXPECT_EQ(log.Count("config.ReadJackState"), 1u);

    m.SetPresence(kPortB, true);
    EXPECT_EQ(log.Count("config.OpenPortB"), 1u);
    m.SetPresence(kPortB, false);
    m.SetPresence(kPortA, true);                 // held: the user has not answered port B yet
    EXPECT_EQ(log.Count("config.OpenPortA"), 0u);
    m.Send(WM_WTSSESSION_CHANGE, kSessionUnlock);   // the jack page's release after the user's choice
    // The release lets the waiting event of port A be handled, and the short wait gives the
    // panel's thread time for it.
    m.Wait(100);
    EXPECT_EQ(log.Count("config.OpenPortA"), 1u);

    // Port A's event has set the hold again. Releasing it first makes the lock the one reason why
    // the next events wait.
    m.Send(WM_WTSSESSION_CHANGE, kSessionUnlock);
    m.Send(WM_WTSSESSION_CHANGE, kSessionLock);
    m.SetPresence(kPortA, false);
    m.SetPresence(kPortB, true);                 // locked: queued, not handled
    EXPECT_EQ(log.Count("config.OpenPortB"), 1u);
    m.Send(WM_WTSSESSION_CHANGE, kSessionUnlock);
    m.Wait(100);
    // One call from the first plug and one from the event queued during the lock.
    EXPECT_EQ(log.Count("config.OpenPortB"), 2u);
    EXPECT_FALSE(log.offThread);
    // Ends the panel while log and pages still exist. They are declared after m, so they are
    // destroyed before the machine is shut down.
    m.Exit(panel);
}

TEST(PanelMainWindow, WithoutTheJackPageEveryPortEventBringsTheWindowForward)
{
    Notebook m(0x8, sim::WindowsRelease::Seven);
    ASSERT_TRUE(m.booted);
    sim::Process& panel = m.Start(nullptr);
    // Port B stays plugged in while A follows, so each pass is a real change of presence, and no
    // release is sent between the two.
    for (UCHAR port : { kPortB, kPortA }) {
        {
            sim::ProcessScope scope(m.probe);
            ShowWindow(m.Window(), SW_HIDE);
        }
        m.Wait(100);
        // Without this check the last one could pass on a window that had never been hidden.
        ASSERT_FALSE(m.Visible());
        m.SetPresence(port, true);
        EXPECT_TRUE(m.Visible()) << int(port);   // no hold without the jack page: the second plug shows it too
    }
    m.Exit(panel);
}

}  // namespace
