// The bass and equalizer band pages created by hand inside a running panel (its main window never
// creates them): settings from the registry to the controls and the words the pages fill, and requests
// that never reach the driver because the driver link carries none of them.
#include <gtest/gtest.h>

#include <memory>

#include "app/echomere_main.h"
#include "page_harness.h"
#include "pages/bass_page.h"
#include "pages/eq_band_store.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "res/eq_mic_resource_ids.h"
#include "res/dormant_pages_resource_ids.h"
#include "user/core/process_table.h"
#include "user/window/window_api.h"

namespace {

using orv::test::PageHarness;
using orv::test::PageHarnessOptions;
using orv::test::Word;

// Creates the bass page and the equalizer band page inside a running panel and checks what they
// load, show and record. A test seeds the registry, starts the panel with HostPages as its page
// factory, selects the Effects tab and calls Ask. That message reaches HostPage, which builds the
// wanted page on the panel's thread, puts it in its own place and loads its settings. The test
// then reads the controls through the harness and the recorded words through HostPages::host,
// before the panel exits.
constexpr UINT WM_TEST_BASS = WM_APP + 0x5B;
constexpr UINT WM_TEST_BANDS = WM_APP + 0x5C;
constexpr char16_t kAudioConfig[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Quintora\\Echomere\\AudioConfig";
constexpr char16_t kEq[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Quintora\\Echomere\\EQ";

// The equalizer preset page, which creates a dormant page on the panel's thread when the test asks.
class HostPage final : public CDlgEQProfiles {
public:
    using CDlgEQProfiles::CDlgEQProfiles;
    // Answers 1 when the page was created and loaded, and 0 when Create failed; Ask turns that
    // into its result. Other messages go on to the equalizer page, which therefore keeps working
    // as usual.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_TEST_BASS) {
            // The page is held in a member because it has to outlive this message: the test reads
            // its Sent words afterwards.
            bass = std::make_unique<BassPage>(m_main);
            if (!bass->Create(BassPage::IDD, m_main)) {
                return 0;
            }
            // Must follow a successful Create, since moving the page needs its window handle and
            // loading needs its controls.
            TakePlace(*bass);
            bass->LoadSettings();
            return 1;
        }
        if (message == WM_TEST_BANDS) {
            bands = std::make_unique<EqBandStore>(m_main);
            if (!bands->Create(EqBandStore::IDD, m_main)) {
                return 0;
            }
            TakePlace(*bands);
            bands->Reload();
            return 1;
        }
        return CDlgEQProfiles::WindowProc(message, wParam, lParam);
    }
    // Shows a dormant page where this page sits, for the picture of the main window.
    void TakePlace(CWnd& page)
    {
        // GetWindowRect gives screen coordinates, while a child window is placed in its parent's
        // client coordinates, so the corner is converted before use. Width and height are
        // differences and need no conversion.
        RECT place {};
        ::GetWindowRect(m_hWnd, &place);
        POINT corner { place.left, place.top };
        ::ScreenToClient(::GetParent(m_hWnd), &corner);
        // Hides the equalizer page so that the two pages do not overlap in the same spot.
        ShowWindow(SW_HIDE);
        ::SetWindowPos(page.GetSafeHwnd(), HWND_TOP, corner.x, corner.y, place.right - place.left, place.bottom - place.top,
                       SWP_SHOWWINDOW);
    }
    std::unique_ptr<BassPage> bass;
    std::unique_ptr<EqBandStore> bands;
};

// Hands the panel a HostPage as its equalizer page and remembers where it is, so that a test can
// reach the pages it creates.
class HostPages final : public orv::test::RecordingPageFactory {
public:
    HostPages() : RecordingPageFactory(orv::ProgramPages()) {}
    std::unique_ptr<CDlgEQProfiles> EqProfiles(CEchomereMain* main) override
    {
        auto page = std::make_unique<HostPage>(main);
        // The raw pointer is taken before ownership passes to the caller. It does not keep the
        // page alive, so it may be used only while the panel still holds the page.
        host = page.get();
        return page;
    }
    // Stays null until the panel has asked the factory for its equalizer page.
    HostPage* host = nullptr;
};

// Finds the host page through its night-mode box and sends it a message from a separate process.
// The call waits for the answer, so on true the new page has already loaded its settings.
bool Ask(PageHarness& h, UINT message)
{
    sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"switch.exe" }));
    return SendMessageW(h.Page(IDC_EQ_NIGHT_MODE), message, 0, 0) == 1;
}

// The bass requests that must not appear; a loop over them lets a failure name the code that was
// sent.
const ULONG kBassCodes[] = { qhda::IOCTL_ECHOMERE_SET_BASS_ON_OFF, qhda::IOCTL_ECHOMERE_SET_BASS_CROSSOVER,
                             qhda::IOCTL_ECHOMERE_SET_BASS_HIGH_PASS, qhda::IOCTL_ECHOMERE_SET_BASS_GAIN,
                             qhda::IOCTL_ECHOMERE_SET_BASS_SPEAKER_SIZE };

// Seeds the bass values, lets the page load them and compares both the controls and the recorded
// words. BassHighPass is not seeded, so its control shows the start state and its word is 0.
TEST(DormantBassPage, StoredSettingsReachTheControlsClampedAndFillTheWordsButNoRequestIsSent)
{
    struct Case {
        const char* name;
        LONG crossover;
        LONG gain;
        DWORD size;
        ULONG sentCrossover;
        ULONG sentGain;
        ULONG sentSize;
        int small[3];   // the checked radio of front, rear, center
    };
    // Size 5, binary 101, makes front and center small and rear large. In the second case the
    // crossover 5000 is cut to 200 and the gain -40 to -12, and the unknown size 9 falls back to
    // 0, with all three speakers large.
    const Case cases[] = {
        { "in range", 120, 6, 5, 120, 6, 5, { IDC_BASS_FRONT_SMALL, IDC_BASS_REAR_LARGE, IDC_BASS_CENTER_SMALL } },
        { "clamped, unknown size", 5000, -40, 9, 200, ULONG(-12), 0,
          { IDC_BASS_FRONT_LARGE, IDC_BASS_REAR_LARGE, IDC_BASS_CENTER_LARGE } },
    };
    for (const Case& c : cases) {
        PageHarnessOptions options;
        options.beforeBoot = [&c](sim::Machine& m) {
            m.Registry().PutKey(kAudioConfig);
            m.Registry().PutValue(kAudioConfig, u"BassOnOff", REG_DWORD, Word(1));
            m.Registry().PutValue(kAudioConfig, u"BassCrossOver", REG_DWORD, Word(ULONG(c.crossover)));
            // A negative gain is stored as its unsigned 32-bit pattern: -40 becomes 0xFFFFFFD8.
            // The page has to read it back as signed, or the clamp would see a huge number and end
            // at the upper limit.
            m.Registry().PutValue(kAudioConfig, u"BassGain", REG_DWORD, Word(ULONG(c.gain)));
            m.Registry().PutValue(kAudioConfig, u"BassSPSize", REG_DWORD, Word(c.size));
        };
        PageHarness h(options);
        HostPages pages;
        ASSERT_TRUE(h.Start(&pages)) << c.name;
        ASSERT_TRUE(h.SelectTab(u"Effects")) << c.name;
        ASSERT_TRUE(Ask(h, WM_TEST_BASS)) << c.name;
        EXPECT_TRUE(h.Checked(IDC_BASS_ON_OFF)) << c.name;
        EXPECT_EQ(h.Text(IDC_BASS_ON_OFF), u"On      ") << c.name;
        EXPECT_FALSE(h.Checked(IDC_BASS_HIGH_PASS)) << c.name;   // no value: the start state
        EXPECT_EQ(h.Text(IDC_BASS_HIGH_PASS), u"Off     ") << c.name;
        for (int radio : c.small) {
            EXPECT_TRUE(h.Checked(radio)) << c.name << " " << radio;
        }
        // One picture is enough, so it is taken only for the in-range case, after a short wait for
        // the page to paint.
        if (c.size == 5) {
            h.Wait(300);
            EXPECT_TRUE(h.SavePng(h.Window(), ::testing::TempDir() + "dormant_bass_page.png"));
        }
        // These are the words the page prepared. They are filled although no request leaves the
        // panel, which the loop further down confirms.
        const BassPage::Settings& sent = pages.host->bass->Sent();
        EXPECT_EQ(sent.onOff, 1u) << c.name;
        EXPECT_EQ(sent.crossover, c.sentCrossover) << c.name;
        EXPECT_EQ(sent.highPass, 0u) << c.name;
        EXPECT_EQ(sent.gain, c.sentGain) << c.name;
        EXPECT_EQ(sent.speakerSize, c.sentSize) << c.name;
        for (ULONG code : kBassCodes) {
            EXPECT_TRUE(h.Requests(code).empty()) << c.name << " " << std::hex << code;
        }
        EXPECT_TRUE(h.Exit()) << c.name;
    }
}

// Seeds five user bands, lets the page reload, and checks that ten standard records are filled
// while the stored bands keep their values.
TEST(DormantBandPage, AReloadWithoutALocationKeyWritesTheUserBandsAndFillsTheStandardBandRecords)
{
    PageHarnessOptions options;
    options.beforeBoot = [](sim::Machine& m) {
        m.Registry().PutKey(kEq);
        m.Registry().PutValue(kEq, u"NumEUBands", REG_DWORD, Word(5));
        const ULONG freqs[] = { 200, 600, 1000, 6000, 15000 };
        // Writes keys Band1 to Band5, each holding two sets of values whose names end in 1 and 2.
        // The flag bit moves up one place per band, so the third band gets 0x4FF00. Gains are
        // stored times 100, and only Band2 has one: -1200, meaning -12.
        for (int i = 0; i < 5; ++i) {
            const std::u16string band = std::u16string(kEq) + u"\\Band" + char16_t(u'1' + i);
            m.Registry().PutKey(band);
            for (const char16_t* c : { u"1", u"2" }) {
                m.Registry().PutValue(band, std::u16string(u"Flags") + c, REG_DWORD, Word((0x10000u << i) | 0xFF00));
                m.Registry().PutValue(band, std::u16string(u"Freq") + c, REG_DWORD, Word(freqs[i]));
                m.Registry().PutValue(band, std::u16string(u"BWx100") + c, REG_DWORD, Word(100));
                m.Registry().PutValue(band, std::u16string(u"Gainx100") + c, REG_DWORD, Word(i == 1 ? ULONG(-1200) : 0));
            }
        }
    };
    PageHarness h(options);
    HostPages pages;
    ASSERT_TRUE(h.Start(&pages));
    ASSERT_TRUE(h.SelectTab(u"Effects"));
    ASSERT_TRUE(Ask(h, WM_TEST_BANDS));
    h.Wait(300);
    EXPECT_TRUE(h.SavePng(h.Window(), ::testing::TempDir() + "dormant_band_page.png"));
    const EqBandStore& page = *pages.host->bands;
    // With no location key in the registry, the page falls back to this subkey.
    EXPECT_EQ(page.LocationSubkey(), u"0\\0");
    // Ten records although only five bands are stored. The loop below indexes up to 9, so a wrong
    // size must stop the test.
    ASSERT_EQ(page.Sent().size(), 10u);
    for (size_t j = 0; j < 10; ++j) {
        EXPECT_EQ(page.Sent()[j].Request, 1u);
        EXPECT_EQ(page.Sent()[j].Band.Freq, orv::EqBandModel::kStandardFreqs[j]);
        // The same flag pattern goes on past the five seeded bands: the last record, j = 9, has
        // 0x200FF00.
        EXPECT_EQ(page.Sent()[j].Band.Flags, (0x10000u << j) | 0xFF00u);
    }
    EXPECT_TRUE(h.Requests(qhda::IOCTL_ECHOMERE_BANDS_INFO).empty());
    EXPECT_EQ(h.Text(IDC_BANDS_VALUE_FIRST + 1), u"-12");   // the stored gain, shown on its slider
    EXPECT_EQ(h.Text(IDC_BANDS_VALUE_FIRST), u"0");
    // The name is "Gainx100" followed by the set number 1, not a factor of 1001. Band2 is the key
    // with the seeded gain, so a value reset to 0 would show here.
    const auto gain = h.Machine().Registry().GetValue(std::u16string(kEq) + u"\\Band2", u"Gainx1001");
    ASSERT_TRUE(gain.has_value());
    EXPECT_EQ(LONG(orv::test::WordOf(gain->data)), -1200);
    const auto count = h.Machine().Registry().GetValue(kEq, u"NumEUBands");
    ASSERT_TRUE(count.has_value());
    // The count remains that of the user bands, 5, and is not replaced by the ten standard
    // records.
    EXPECT_EQ(orv::test::WordOf(count->data), 5u);
    EXPECT_TRUE(h.Exit());
}

}  // namespace
