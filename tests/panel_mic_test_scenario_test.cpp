// The microphone test inside OrvPanel on the XP kind-1 notebook whose codec records a loud tone: opened on
// the user-interface thread with the device's friendly name, as the jack page opens it for a microphone in
// port A. It records through the driver's capture pin, draws the trace, reports the test passed, leaves
// "Microphone" in the recording line's selector, and its button or Esc ends the capture and the dialog.
#include <gtest/gtest.h>

#include <vector>

#include "app/echomere_main.h"
#include "hdaudio/codec.h"
#include "hdaudio/hda_controller.h"
#include "page_harness.h"
#include "pages/mic_test_dlg.h"
#include "registry/registry_store.h"
#include "res/eq_mic_resource_ids.h"
#include "user/core/process_table.h"
#include "user/gdi/png_file.h"
#include "user/window/dialog_scripts.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace {

using orv::test::PageHarness;

constexpr UCHAR kPortA = 0x11;
constexpr char16_t kFriendlyName[] = u"High Definition Audio Device";

struct MicTestRun {
    INT_PTR result = 0;
    bool passed = false;
    bool runningAfter = true;
    std::u16string status;
    DWORD uiThread = 0;
    DWORD dialogThread = 0;
};

// The jack page as far as this test needs it: a microphone reported in port A opens the test.
class MicTestingConfig : public CConfig {
public:
    MicTestingConfig(CEchomereMain* main, MicTestRun& run) : CConfig(main), m_run(run) {}
    void OpenPortAList() override
    {
        CMicTestDlg dialog(m_main->DeviceFriendlyName().c_str(), nullptr, m_main->Resources());
        m_run.uiThread = GetCurrentThreadId();
        m_run.result = dialog.DoModal();
        m_run.passed = dialog.Passed();
        m_run.runningAfter = dialog.Running();
    }

private:
    MicTestRun& m_run;
};

class MicTestingPages final : public orv::test::RecordingPageFactory {
public:
    explicit MicTestingPages(MicTestRun& run) : RecordingPageFactory(orv::ProgramPages()), m_run(run) {}
    std::unique_ptr<CConfig> Config(CEchomereMain* main) override { return std::make_unique<MicTestingConfig>(main, m_run); }

private:
    MicTestRun& m_run;
};

std::vector<BYTE> Utf16(std::u16string_view text)
{
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
        bytes.push_back(BYTE(c));
        bytes.push_back(BYTE(c >> 8));
    }
    bytes.insert(bytes.end(), { 0, 0 });
    return bytes;
}

TEST(PanelMicTest, RecordsThroughTheDriverPassesAndEndsByButtonOrEsc)
{
    enum class How { Button, Escape };
    for (How how : { How::Button, How::Escape }) {
        SCOPED_TRACE(how == How::Button ? "button" : "Esc");
        PageHarness h({ .windows = sim::WindowsRelease::Xp, .featureMask = 0x1,
                        .beforeBoot = [](sim::Machine& m) {
                            m.Registry().PutValue(PageHarness::kDriverKey, u"EMFriendlyName", REG_SZ, Utf16(kFriendlyName));
                        },
                        .captureSource = std::make_shared<sim::ToneSource>(440, 0.5) });
        ASSERT_TRUE(h.Booted());
        MicTestRun run;
        MicTestingPages pages(run);
        ASSERT_TRUE(h.Start(&pages));
        EXPECT_EQ(h.Main()->DeviceFriendlyName(), kFriendlyName);

        sim::DialogScripts& scripts = h.Machine().Ctx().Service<sim::DialogScripts>();
        scripts.When(CMicTestDlg::IDD, [](HWND) { Sleep(1500); });
        scripts.When(CMicTestDlg::IDD, [&](HWND dialog) {
            WCHAR text[64] {};
            GetDlgItemTextW(dialog, IDC_MIC_STATUS, text, 64);
            run.status = text;
            run.dialogThread = GetCurrentThreadId();
            if (how == How::Button) {
                EXPECT_TRUE(h.SavePng(dialog, ::testing::TempDir() + "panel_mic_test.png"));
                h.Ui().ClickControl(dialog, IDCANCEL);
            } else {
                h.Ui().Input().Press(VK_ESCAPE);
            }
        });
        sim::HdaController& hda = h.Machine().Ctx().Service<sim::HdaController>();
        hda.CodecAt(hda.CodecAddresses().at(0))->SetPresence(kPortA, true);
        h.Wait(4'000);

        EXPECT_EQ(scripts.Opens(CMicTestDlg::IDD), 1u);
        EXPECT_EQ(run.result, IDCANCEL);
        EXPECT_TRUE(run.passed);
        EXPECT_FALSE(run.runningAfter);
        EXPECT_EQ(run.status, u"MicrophoneTest: Passed");
        EXPECT_EQ(run.dialogThread, run.uiThread);
        EXPECT_TRUE(scripts.Failures().empty());
        {
            sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"sndvol32.exe" }));
            const std::vector<std::pair<std::u16string, LONG>> selector = orv::test::RecordingSelector();
            ASSERT_FALSE(selector.empty());
            for (const auto& [name, value] : selector) {
                EXPECT_EQ(value, name == u"Microphone" ? 1 : 0) << std::string(name.begin(), name.end());
            }
        }
        EXPECT_TRUE(h.Exit());
    }
}

}  // namespace
