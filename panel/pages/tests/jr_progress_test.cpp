// The configuration progress window inside a running panel, started from the panel's own thread as the
// jack page starts it: the bar's steps against the worker's length, the main window disabled exactly while
// the worker runs, the line-in run's requests around the HDMI library wherever that library lies, and the
// busy requests this package's driver does not serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/echomere_main.h"
#include "app/orv_panel_module.h"
#include "machine/testing/hdmi_library.h"
#include "page_harness.h"
#include "pages/jr_progress.h"
#include "private_codes.h"
#include "res/eq_mic_resource_ids.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"
#include "user/window/window_api.h"

namespace {

using orv::CJRProgress;
using orv::test::PageHarness;
using orv::test::PageHarnessOptions;
using orv::test::WordOf;

constexpr UINT WM_TEST_PROGRESS = WM_APP + 0x5D;
constexpr WPARAM kMicrophone = 2;
constexpr WPARAM kLineIn = 6;
constexpr ULONG kMicrophoneWord = 0x1000000;
constexpr ULONG kLineInWord = 0x20000000;
constexpr char16_t kProgramDll[] = u"C:\\Program Files\\Orvenza\\dll\\qthdmi.dll";
constexpr char16_t kCurrentDirectoryDll[] = u"C:\\Windows\\system32\\dll\\qthdmi.dll";

// The equalizer page, which runs the progress window on the panel's thread when the test asks, the way the
// jack page does for a choice on port C: created hidden on first use, the selection word set, the main
// window disabled, the window shown and started.
class HostPage final : public CDlgEQProfiles {
public:
    using CDlgEQProfiles::CDlgEQProfiles;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_TEST_PROGRESS) {
            return CDlgEQProfiles::WindowProc(message, wParam, lParam);
        }
        if (!progress) {
            progress = std::make_unique<CJRProgress>(m_main);
            if (!progress->Create(CJRProgress::IDD, m_main)) {
                progress.reset();
                return 0;
            }
        }
        m_main->Link().JackConfig = wParam == kMicrophone ? kMicrophoneWord : kLineInWord;
        m_main->EnableWindow(FALSE);
        progress->ShowWindow(SW_SHOW);
        if (wParam == kMicrophone) {
            progress->StartMicrophone();
        } else {
            progress->StartLineIn();
        }
        return 1;
    }
    std::unique_ptr<CJRProgress> progress;
};

class HostPages final : public orv::test::RecordingPageFactory {
public:
    HostPages() : RecordingPageFactory(orv::ProgramPages()) {}
    std::unique_ptr<CDlgEQProfiles> EqProfiles(CEchomereMain* main) override
    {
        auto page = std::make_unique<HostPage>(main);
        host = page.get();
        return page;
    }
    HostPage* host = nullptr;
};

// A panel with the host page; `driverDelay` holds the scripted driver's jack request (virtual time).
struct Panel {
    explicit Panel(ULONG driverDelay = 0, std::function<void(sim::Machine&)> place = {}, bool scripted = true)
        : h(PageHarnessOptions { .scripted = scripted, .beforeBoot = [place](sim::Machine& m) {
              sim::AddHdmiLibraryStandIns(m.Ctx());
              if (place) {
                  place(m);
              }
          } })
    {
        if (scripted) {
            h.Script().SetReply(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG,
                                { .data = orv::test::Word(0), .delayMilliseconds = driverDelay });
        }
        started = h.Start(&pages);
    }

    bool Run(WPARAM kind)
    {
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"jack.exe" }));
        return SendMessageW(h.Page(IDC_EQ_NIGHT_MODE), WM_TEST_PROGRESS, kind, 0) == 1;
    }
    HWND Window() { return pages.host && pages.host->progress ? pages.host->progress->GetSafeHwnd() : nullptr; }
    HWND Bar() { return GetDlgItem(Window(), 3406); }
    int Position()
    {
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"look.exe" }));
        return int(SendMessageW(Bar(), PBM_GETPOS, 0, 0));
    }
    bool Shown() { return IsWindowVisible(Window()) != FALSE; }
    bool MainEnabled() { return IsWindowEnabled(h.Window()) != FALSE; }
    std::vector<ULONG> Words(ULONG code)
    {
        std::vector<ULONG> words;
        for (const sim::ScriptedRequest& r : h.Sent(code)) {
            words.push_back(WordOf(r.input));
        }
        return words;
    }
    // Whether the panel's process ever loaded a module of that file name.
    bool Loaded(std::u16string_view file)
    {
        for (sim::Process* process : h.Machine().Processes().All()) {
            if (process->ImageName() != kOrvPanelImagePath) {
                continue;
            }
            for (const std::u16string& path : process->Modules()) {
                if (path.size() >= file.size() && path.ends_with(file)) {
                    return true;
                }
            }
        }
        return false;
    }
    std::vector<sim::HdmiLibraryRecorder::Call> HdmiCalls()
    {
        return h.Machine().Ctx().Service<sim::HdmiLibraryRecorder>().Calls();
    }

    HostPages pages;
    PageHarness h;
    bool started = false;
};

TEST(JRProgress, TheBarStepsEvery500MsWhileTheWorkerRunsWrapsAfter100AndStaysWhereItWasWhenTheWindowHides)
{
    struct Case {
        const char* name;
        ULONG driverDelay;
        std::vector<int> positions;              // sampled 250 ms into each 500 ms step while the worker runs
    };
    const Case cases[] = {
        { "answered at once", 0, { 10 } },
        { "about the driver's settle delay", 1400, { 10, 20, 30 } },
        { "over five seconds", 5800, { 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0, 10 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p(c.driverDelay);
        ASSERT_TRUE(p.started);
        ASSERT_TRUE(p.Run(kMicrophone));
        p.h.Wait(250);
        for (size_t step = 0; step + 1 < c.positions.size(); ++step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(p.Position(), c.positions[step]);
            EXPECT_TRUE(p.Shown());
            EXPECT_FALSE(p.MainEnabled());
            if (c.positions[step] == 50) {
                EXPECT_TRUE(p.h.SavePng(p.Window(), ::testing::TempDir() + "jr_progress.png"));
            }
            p.h.Wait(500);
        }
        p.h.Wait(500);
        EXPECT_EQ(p.Position(), c.positions.back());
        EXPECT_FALSE(p.Shown());
        EXPECT_TRUE(p.MainEnabled());
        EXPECT_EQ(p.Words(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG), std::vector<ULONG> { kMicrophoneWord });
        EXPECT_TRUE(p.Words(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY).empty());
        EXPECT_TRUE(p.HdmiCalls().empty());
    }
}

// The worker exists before the progress thread waits, so the main window cannot come back while a held
// request is still in the driver, run after run; each run starts the bar again.
TEST(JRProgress, RunAfterRunTheMainWindowStaysDisabledUntilTheHeldRequestReturns)
{
    Panel p(1800);
    ASSERT_TRUE(p.started);
    const WPARAM kinds[] = { kMicrophone, kLineIn, kLineIn, kMicrophone, kMicrophone };
    for (WPARAM kind : kinds) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(p.Run(kind));
        for (int ms = 100; ms < 1800; ms += 100) {
            p.h.Wait(100);
            ASSERT_FALSE(p.MainEnabled()) << ms;
            ASSERT_TRUE(p.Shown()) << ms;
        }
        p.h.Wait(300);
        EXPECT_TRUE(p.MainEnabled());
        EXPECT_FALSE(p.Shown());
        EXPECT_EQ(p.Position(), 40);
    }
    EXPECT_EQ(p.Words(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG),
              (std::vector<ULONG> { kMicrophoneWord, kLineInWord, kLineInWord, kMicrophoneWord, kMicrophoneWord }));
    EXPECT_EQ(p.Words(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY), (std::vector<ULONG> { 1, 0, 1, 0 }));
}

// The library is taken only from the dll folder beside the program: one planted in the dll folder of the
// panel's current directory is never loaded. Loaded or not, with or without its export, the line-in run sends
// the selection and both busy words and ends normally; a loaded library is freed (its file can go).
TEST(JRProgress, LineInCallsTheHdmiLibraryBesideTheProgramOnceBetweenTheBusyWords)
{
    struct Case {
        const char* name;
        const char16_t* placedAt;                // null: nowhere
        bool withExport;
        bool loaded;
        bool called;
    };
    const Case cases[] = {
        { "absent", nullptr, true, false, false },
        { "beside the program", kProgramDll, true, true, true },
        { "beside the program without the export", kProgramDll, false, true, false },
        { "only in the current directory", kCurrentDirectoryDll, true, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p(0, [&c](sim::Machine& m) {
            if (c.placedAt) {
                sim::FileSystem& files = m.Ctx().Service<sim::FileSystem>();
                const std::u16string path = c.placedAt;
                ASSERT_EQ(files.CreateDirectories(path.substr(0, path.rfind(u'\\'))), DWORD(ERROR_SUCCESS));
                ASSERT_TRUE(sim::PlaceHdmiLibrary(files, path, c.withExport));
            }
        });
        ASSERT_TRUE(p.started);
        std::vector<ULONG> busyDuringCall { 99 };
        p.h.Machine().Ctx().Service<sim::HdmiLibraryRecorder>().SetDuringCall(
            [&] { busyDuringCall = p.Words(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY); });
        ASSERT_TRUE(p.Run(kLineIn));
        p.h.Wait(600);
        EXPECT_FALSE(p.Shown());
        EXPECT_TRUE(p.MainEnabled());
        EXPECT_EQ(p.Position(), 10);
        EXPECT_EQ(p.Words(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG), std::vector<ULONG> { kLineInWord });
        EXPECT_EQ(p.Words(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY), (std::vector<ULONG> { 1, 0 }));

        const std::vector<sim::HdmiLibraryRecorder::Call> calls = p.HdmiCalls();
        EXPECT_EQ(calls.size(), c.called ? 1u : 0u);
        if (c.called && calls.size() == 1) {
            EXPECT_EQ(calls[0].device, 64);
            EXPECT_EQ(calls[0].on, 1);
            EXPECT_EQ(busyDuringCall, std::vector<ULONG> { 1 });
        }
        EXPECT_EQ(p.Loaded(u"qthdmi.dll"), c.loaded);
        if (c.placedAt) {
            // Freed: no mapping keeps the file.
            EXPECT_EQ(p.h.Machine().Ctx().Service<sim::FileSystem>().Delete(c.placedAt), DWORD(ERROR_SUCCESS));
        }
    }
}

}  // namespace

// This package's driver serves no busy request: both sends fail and each failure is logged; the selection
// still goes out, and the run ends with the main window back.
TEST(JRProgress, OnThisPackagesDriverBothBusySendsFailAndAreLogged)
{
    Panel p(0, {}, /*scripted*/ false);
    ASSERT_TRUE(p.started);
    const std::u16string before = p.h.DebugOutput();
    ASSERT_TRUE(p.Run(kLineIn));
    p.h.Wait(2500);
    EXPECT_FALSE(p.Shown());
    EXPECT_TRUE(p.MainEnabled());
    const std::vector<sim::IoRequest> jack = p.h.Requests(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG);
    ASSERT_EQ(jack.size(), 1u);
    EXPECT_TRUE(NT_SUCCESS(jack[0].status));
    const std::vector<sim::IoRequest> busy = p.h.Requests(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY);
    ASSERT_EQ(busy.size(), 2u);
    for (const sim::IoRequest& r : busy) {
        EXPECT_FALSE(NT_SUCCESS(r.status));
    }
    // One line per failed request, the system's text of its code.
    const std::u16string logged = p.h.DebugOutput().substr(before.size());
    const size_t end = logged.find(u'\n');
    ASSERT_NE(end, std::u16string::npos);
    const std::u16string line = logged.substr(0, end + 1);
    EXPECT_GT(line.size(), 1u);
    EXPECT_EQ(logged, line + line);
}

// The panel ends normally while a run is under way: the window's end waits for the run, serving the
// progress thread's last messages meanwhile.
TEST(JRProgress, ThePanelEndsWhileARunIsUnderWay)
{
    Panel p(3000);
    ASSERT_TRUE(p.started);
    ASSERT_TRUE(p.Run(kLineIn));
    p.h.Wait(700);
    ASSERT_TRUE(p.Shown());
    EXPECT_TRUE(p.h.Exit());
    EXPECT_EQ(p.Words(qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY), (std::vector<ULONG> { 1, 0 }));
}
