#pragma once
// A kind-1 notebook running OrvPanel.exe, for tests of the panel's pages: the real QHDA64 (or, where a test
// must force an answer, the scripted driver), a chosen Windows release and feature mask; tabs selected and
// controls clicked as a user does; the pages' state, the driver link's words, the requests, the registry,
// the debug output and the recorded message boxes read back; windows saved as PNG.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hdaudio/capture_source.h"
#include "hdaudio/render_sink.h"
#include "kernel/io_request_log.h"
#include "machine/machine.h"
#include "machine/testing/scripted_driver.h"
#include "pages/page_factory.h"
#include "user/window/ui_test_harness.h"

class CEchomereMain;

namespace orv::test {

struct PageHarnessOptions {
    sim::WindowsRelease windows = sim::WindowsRelease::Seven;
    ULONG featureMask = 0x1000;
    std::string codec = "kind1.codec";
    // The scripted driver instead of QHDA64: it serves both interfaces, answers the EQ version 42 and the
    // feature mask, and every other code with a zero word unless the test scripts it.
    bool scripted = false;
    std::function<void(sim::Machine&)> beforeBoot;   // registry values, fixtures, scripted answers
    std::shared_ptr<sim::RenderSink> renderSink;     // hears the analog render device; null: none
    std::shared_ptr<sim::CaptureSource> captureSource;   // what the codec records; null: silence
};

// Hands out the program's pages (or another factory's) and remembers the main window they were made for.
class RecordingPageFactory : public PageFactory {
public:
    explicit RecordingPageFactory(PageFactory& inner) : m_inner(inner) {}
    std::unique_ptr<CConfig> Config(CEchomereMain* main) override { return m_inner.Config(Seen(main)); }
    std::unique_ptr<CHelp> Help(int flag, CEchomereMain* main) override { return m_inner.Help(flag, Seen(main)); }
    std::unique_ptr<CMicEnhancement> Mic(ULONG flag8, ULONG flag10, CEchomereMain* main) override
    {
        return m_inner.Mic(flag8, flag10, Seen(main));
    }
    std::unique_ptr<CMicEnhancement> BrandedMic(CEchomereMain* main) override { return m_inner.BrandedMic(Seen(main)); }
    std::unique_ptr<CDSRDlg> Dsr(CEchomereMain* main) override { return m_inner.Dsr(Seen(main)); }
    std::unique_ptr<CDlgSRS> Srs(CEchomereMain* main) override { return m_inner.Srs(Seen(main)); }
    std::unique_ptr<CDlgDolby> Dolby(CEchomereMain* main) override { return m_inner.Dolby(Seen(main)); }
    std::unique_ptr<CDlgEQProfiles> EqProfiles(CEchomereMain* main) override { return m_inner.EqProfiles(Seen(main)); }
    CEchomereMain* Main() const { return m_main; }

private:
    CEchomereMain* Seen(CEchomereMain* main)
    {
        m_main = main;
        return main;
    }
    PageFactory& m_inner;
    CEchomereMain* m_main = nullptr;
};

class PageHarness {
public:
    static constexpr char16_t kDriverKey[] =
        u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

    explicit PageHarness(PageHarnessOptions options = {});
    ~PageHarness();
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;

    bool Booted() const { return m_booted; }
    sim::Machine& Machine() { return *m_machine; }
    sim::DriverScript& Script();
    sim::UiTestHarness& Ui() { return *m_ui; }
    std::u16string OemKey() const { return std::u16string(kDriverKey) + u"\\Settings\\OEM"; }

    // Starts OrvPanel.exe with the program's pages or `pages`, and gives it 1.5 s to come up.
    bool Start(PageFactory* pages = nullptr);
    // Ends the panel from its tray menu; true when it ended with 0 within 5 s.
    bool Exit();
    void Wait(LONGLONG ms);

    HWND Window();
    // The page dialog holding control `id`: the page of the selected tab first, then any page.
    HWND Page(int id);
    bool SelectTab(std::u16string_view title);
    void Click(int id);
    sim::ControlSnapshot Control(int id);
    bool Checked(int id);
    // The tooltip tools of a page's controls: control id and text, in the order they were added.
    std::vector<std::pair<int, std::u16string>> Tooltips(HWND page);
    std::u16string Text(int id);

    CEchomereMain* Main() const { return m_pages ? m_pages->Main() : nullptr; }
    // The panel's device-control requests of `code` seen by the I/O manager, and what the scripted driver
    // was sent (input bytes), in order.
    std::vector<sim::IoRequest> Requests(ULONG code);
    std::vector<sim::ScriptedRequest> Sent(ULONG code);
    void ScriptWord(ULONG code, ULONG word);
    void ScriptFailure(ULONG code);
    std::optional<std::vector<BYTE>> OemValue(std::u16string_view name, DWORD* type = nullptr);
    std::u16string DebugOutput();

    bool SavePng(HWND window, const std::string& path);
    // The colour of a window's pixel (x, y of its client area) as the screen would show it.
    COLORREF Pixel(HWND window, int x, int y);

private:
    PageHarnessOptions m_options;
    std::unique_ptr<sim::Machine> m_machine;
    std::unique_ptr<sim::UiTestHarness> m_ui;
    std::unique_ptr<RecordingPageFactory> m_pages;
    sim::Process* m_probe = nullptr;
    sim::Process* m_panel = nullptr;
    bool m_booted = false;
};

// The entries of the first wave-in line's input selector, name and value, as the calling process's mixer
// shows them.
std::vector<std::pair<std::u16string, LONG>> RecordingSelector();

std::vector<BYTE> Word(ULONG word);
ULONG WordOf(const std::vector<BYTE>& bytes);

}  // namespace orv::test
