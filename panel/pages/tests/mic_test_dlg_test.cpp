// The microphone test dialog run modally on the test's thread. Without a sound card the blocks are handed
// in by hand: points taken from a block, draws per block, the pass threshold, the trace's pixels, GDI
// objects. On the kind-1 notebook under XP with a loud tone: the microphone selected, the trace drawn, the
// test passed, and the capture closed at many points of a block by the button, Esc and the close box.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/resource_manager.h"
#include "machine/tests/qhda64_audio_machine.h"
#include "mfc/afx_state.h"
#include "page_harness.h"
#include "pages/mic_test_dlg.h"
#include "res/eq_mic_resource_ids.h"
#include "res/orv_panel_res.h"
#include "sim/verifier.h"
#include "user/core/win32.h"
#include "user/gdi/gdi.h"
#include "user/gdi/png_file.h"
#include "user/gdi/surface.h"
#include "user/resources/resource_module.h"
#include "user/resources/resources.h"
#include "user/window/dialog_scripts.h"
#include "user/window/ui_test_harness.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace {

using Step = std::function<void(CMicTestDlg&, HWND)>;

// The panel's resources as the process's module, and the dialog run with a step after its initialisation
// and each further step whenever its loop goes idle.
class DialogRunner {
public:
    explicit DialogRunner(sim::Machine& machine) : m_machine(machine)
    {
        std::shared_ptr<sim::ResourceModule> image;
        EXPECT_EQ(sim::ResourceModule::Load(OrvPanelRes(), image), STATUS_SUCCESS);
        HMODULE module = machine.Ctx().Service<sim::Resources>().Register(image, u"C:\\Program Files\\Orvenza\\OrvPanel.exe");
        sim::Afx().instance = module;
        sim::Afx().resource = module;
        sim::Context& ctx = machine.Ctx();
        ctx.Service<sim::WindowManager>().AttachGdi(ctx.Service<sim::Gdi>());
    }

    INT_PTR Run(const WCHAR* device, std::vector<Step> steps)
    {
        CMicTestDlg dialog(device, nullptr, m_resources);
        for (Step& step : steps) {
            m_machine.Ctx().Service<sim::DialogScripts>().When(CMicTestDlg::IDD, [&dialog, step](HWND hwnd) { step(dialog, hwnd); });
        }
        return dialog.DoModal();
    }
    sim::WindowManager& Windows() { return m_machine.Ctx().Service<sim::WindowManager>(); }
    sim::UiTestHarness& Ui() { return m_ui; }

private:
    sim::Machine& m_machine;
    CResourceManager m_resources;
    sim::UiTestHarness m_ui { m_machine.Ctx() };
};

// A machine with no sound card.
struct QuietMachine {
    sim::Machine machine;
    std::string error;
    bool booted = machine.Boot(&error);
    sim::Process& process = machine.Processes().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope scope { process };
    DialogRunner runner { machine };
};

HWND Trace(HWND dialog) { return GetDlgItem(dialog, IDC_MIC_TRACE); }

// Trace draws so far: the copies into the trace area.
size_t Draws(DialogRunner& r, HWND dialog)
{
    const RECT area = r.Windows().RectInSurface(Trace(dialog), true);
    size_t n = 0;
    for (const sim::JournalEntry& e : r.Windows().JournalOf(dialog)->Entries()) {
        n += e.call == "BitBlt" && e.rop == SRCCOPY && e.clip.left >= area.left && e.clip.top >= area.top &&
             e.clip.right <= area.right && e.clip.bottom <= area.bottom && e.clip.right > e.clip.left;
    }
    return n;
}

// Puts `samples` at the start of the recorder's buffer, little-endian.
void Fill(CMicTestDlg& d, const std::function<SHORT(size_t)>& sampleAt, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const SHORT s = sampleAt(i);
        d.Capture().m_samples[2 * i] = BYTE(s);
        d.Capture().m_samples[2 * i + 1] = BYTE(USHORT(s) >> 8);
    }
}

std::u16string Status(HWND dialog)
{
    WCHAR text[64] {};
    GetDlgItemTextW(dialog, IDC_MIC_STATUS, text, 64);
    return text;
}

void Close(CMicTestDlg&, HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); }

TEST(MicTestDialog, EachBlockGivesEvery50thSampleAsAPointAndDrawsPerChunkOf100)
{
    struct Case {
        DWORD bytes;
        LONG points;
        size_t draws;
    };
    constexpr Case kCases[] = { { 0, 0, 1 }, { 99, 0, 1 }, { 4096, 40, 1 }, { 10000, 100, 1 }, { 16000, 160, 2 } };
    QuietMachine q;
    ASSERT_TRUE(q.booted) << q.error;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bytes);
        q.runner.Run(u"", { [&](CMicTestDlg& d, HWND hwnd) {
                               // Every sample is a tenth of its index, so point k is 5 x k: quiet enough not to pass.
                               Fill(d, [](size_t i) { return SHORT(i / 10); }, orv::CSoundIn::kSampleBufferBytes / 2);
                               const size_t before = Draws(q.runner, hwnd);
                               d.OnSoundBlock(c.bytes);
                               EXPECT_EQ(Draws(q.runner, hwnd) - before, c.draws);
                               EXPECT_EQ(d.WritePosition(), c.points % CMicTestDlg::kRingPoints);
                               for (LONG k = 0; k < CMicTestDlg::kRingPoints; ++k) {
                                   EXPECT_EQ(d.Ring()[size_t(k)], k < c.points ? SHORT(5 * k) : 0) << k;
                               }
                               EXPECT_FALSE(d.Passed());
                           },
                           Close });
    }
}

TEST(MicTestDialog, PassesAboveSixPercentOfFullScaleAndStaysPassed)
{
    struct Case {
        SHORT sample;
        bool passes;
    };
    constexpr Case kCases[] = { { 1966, false }, { -1966, false }, { 1967, true }, { -1967, true } };
    QuietMachine q;
    ASSERT_TRUE(q.booted) << q.error;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sample);
        q.runner.Run(u"", { [&](CMicTestDlg& d, HWND hwnd) {
                               EXPECT_EQ(Status(hwnd), u"MicrophoneTest:");
                               Fill(d, [&](size_t i) { return i == 50 * 7 ? c.sample : SHORT(0); }, 4096);
                               d.OnSoundBlock(4096);
                               EXPECT_EQ(d.Passed(), c.passes);
                           },
                           [&](CMicTestDlg& d, HWND) {
                               // A quiet block after: the label keeps what the loud one gave it.
                               Fill(d, [](size_t) { return SHORT(0); }, 8192);
                               for (int i = 0; i < 8; ++i) {
                                   d.OnSoundBlock(4096);
                               }
                               EXPECT_EQ(d.Passed(), c.passes);
                           },
                           [&](CMicTestDlg& d, HWND hwnd) {
                               EXPECT_EQ(Status(hwnd), c.passes ? u"MicrophoneTest: Passed" : u"MicrophoneTest:");
                               Close(d, hwnd);
                           } });
    }
}

TEST(MicTestDialog, TheTraceIsDrawnFromTheOldestPointOnWhiteAndClippedToTheArea)
{
    constexpr SHORT kLevel = 16384;              // a quarter of the area's height above the middle
    struct Case {
        const char* what;
        int width;
    };
    const Case cases[] = { { "as laid out", 0 }, { "wider than the ring", 262 }, { "narrow", 100 } };
    QuietMachine q;
    ASSERT_TRUE(q.booted) << q.error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        q.runner.Run(u"", { [&](CMicTestDlg& d, HWND hwnd) {
                               HWND trace = Trace(hwnd);
                               RECT client {};
                               GetClientRect(trace, &client);
                               if (c.width) {
                                   SetWindowPos(trace, nullptr, 0, 0, c.width, client.bottom, SWP_NOMOVE | SWP_NOZORDER);
                                   GetClientRect(trace, &client);
                               }
                               const int w = client.right;
                               const int h = client.bottom;
                               ASSERT_GT(h, 8);
                               // 251 points at the level: the trace climbs from (0, h/2) and runs at the level.
                               Fill(d, [](size_t) { return kLevel; }, 8192);
                               d.OnSoundBlock(10000);
                               d.OnSoundBlock(10000);
                               d.OnSoundBlock(5100);
                               const std::shared_ptr<sim::Surface> surface = q.runner.Windows().SurfaceOf(trace);
                               const RECT at = q.runner.Windows().RectInSurface(trace, true);
                               auto pixel = [&](int x, int y) { return surface->ColorAt(at.left + x, at.top + y); };
                               const int level = h / 2 - kLevel * h / 65536;
                               // LineTo leaves out its end point: the last point's own pixel stays white.
                               const int lastX = std::min(w, CMicTestDlg::kRingPoints - 1) - 1;
                               for (int x : { 5, lastX / 2, lastX }) {
                                   EXPECT_EQ(pixel(x, level), RGB(0, 0, 0)) << x;
                                   EXPECT_EQ(pixel(x, h / 2), RGB(0, 0, 0)) << x;       // the middle line
                                   EXPECT_EQ(pixel(x, h / 2 + 3), RGB(255, 255, 255)) << x;
                               }
                               for (int x = CMicTestDlg::kRingPoints; x < w; ++x) {
                                   ASSERT_EQ(pixel(x, level), RGB(255, 255, 255)) << x;
                               }
                           },
                           Close });
    }
}

TEST(MicTestDialog, ManyBlocksLeaveTheGdiObjectCountAsItWas)
{
    QuietMachine q;
    ASSERT_TRUE(q.booted) << q.error;
    sim::Gdi& gdi = q.machine.Ctx().Service<sim::Gdi>();
    q.runner.Run(u"", { [&](CMicTestDlg& d, HWND) {
                           Fill(d, [](size_t i) { return SHORT(i * 37); }, 8192);
                           d.OnSoundBlock(4096);
                           const size_t live = gdi.LiveObjects();
                           for (int i = 0; i < 300; ++i) {
                               d.OnSoundBlock(i % 2 ? 16000 : 4096);
                           }
                           EXPECT_EQ(gdi.LiveObjects(), live);
                       },
                       Close });
}

TEST(MicTestDialog, WithoutAWaveInDeviceNothingIsDrawnAndTheButtonCloses)
{
    QuietMachine q;
    ASSERT_TRUE(q.booted) << q.error;
    bool wasRunning = false;
    const INT_PTR result = q.runner.Run(u"Microphone", { [&](CMicTestDlg& d, HWND hwnd) {
                                                            wasRunning = d.Running();
                                                            Sleep(2000);
                                                            EXPECT_EQ(Draws(q.runner, hwnd), 0u);
                                                            EXPECT_EQ(Status(hwnd), u"MicrophoneTest:");
                                                            q.runner.Ui().ClickControl(hwnd, IDCANCEL);
                                                        } });
    EXPECT_TRUE(wasRunning);
    EXPECT_EQ(result, IDCANCEL);
}

// The kind-1 notebook under XP whose codec records a loud tone.
struct ToneNotebook {
    mtest::Qhda64AudioMachine m { sim::WindowsRelease::Xp, 440 };
    sim::ProcessScope scope { *m.process };
    DialogRunner runner { m.machine };
};

TEST(MicTestDialog, RecordsTheMicrophoneThroughTheDriverDrawsAndPasses)
{
    ToneNotebook n;
    ASSERT_TRUE(n.m.booted);
    size_t draws = 0;
    n.runner.Run(u"Microphone", { [&](CMicTestDlg&, HWND) { Sleep(1500); },
                                  [&](CMicTestDlg& d, HWND hwnd) {
                                      draws = Draws(n.runner, hwnd);
                                      EXPECT_TRUE(d.Passed());
                                      EXPECT_EQ(Status(hwnd), u"MicrophoneTest: Passed");
                                      d.Capture().Close();      // no draw under the picture being taken
                                      EXPECT_TRUE(sim::WritePng(*n.runner.Windows().SurfaceOf(hwnd), ::testing::TempDir() + "mic_test_dialog.png"));
                                      Close(d, hwnd);
                                  } });
    EXPECT_GE(draws, 5u);                        // a 4096-byte block every 186 ms
    bool microphone = false;
    for (const auto& [name, value] : orv::test::RecordingSelector()) {
        microphone |= name == u"Microphone" && value == 1;
    }
    EXPECT_TRUE(microphone);
}

// Closing while blocks arrive: the capture thread never waits on the dialog's thread, so every way of
// closing ends in bounded virtual time at any point of a block, and nothing runs on the dialog after.
TEST(MicTestDialog, ClosingAtAnyPointOfABlockEndsTheCaptureAndTheDialog)
{
    ToneNotebook n;
    ASSERT_TRUE(n.m.booted);
    enum class How { Button, Escape, CloseBox };
    for (int offset = 0; offset < 400; offset += 23) {
        const How how = How(offset % 3);
        SCOPED_TRACE(offset);
        const DWORD start = GetTickCount();
        bool running = true;
        const INT_PTR result = n.runner.Run(u"Microphone", { [&](CMicTestDlg&, HWND) { Sleep(DWORD(offset)); },
                                                             [&](CMicTestDlg& d, HWND hwnd) {
                                                                 if (how == How::Button) {
                                                                     n.runner.Ui().ClickControl(hwnd, IDCANCEL);
                                                                 } else if (how == How::Escape) {
                                                                     n.runner.Ui().Input().Press(VK_ESCAPE);
                                                                 } else {
                                                                     PostMessageW(hwnd, WM_CLOSE, 0, 0);
                                                                 }
                                                                 running = d.Running();
                                                             } });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(running);
        EXPECT_LT(GetTickCount() - start, DWORD(offset) + 3000);
    }
}

}  // namespace
