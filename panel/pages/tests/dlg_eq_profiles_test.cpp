// The equalizer page on the kind-1 notebook: the driver's word shown on the buttons, clicks turned into the
// word the driver stores, bits 8-31 carried through, night mode, the label colours on screen, and what a
// refused request leaves (the scripted driver refuses where QHDA64 never would).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/echomere_main.h"
#include "machine/module_catalog.h"
#include "user/files/file_system.h"
#include "page_harness.h"
#include "test_language_page.h"
#include "pages/dlg_eq_profiles.h"
#include "private_codes.h"
#include "registry/registry_store.h"
#include "res/eq_mic_resource_ids.h"
#include "user/core/process_table.h"
#include "user/window/window_api.h"
#include "user/window/shell_recorder.h"
#include "user/window/window_constants.h"


namespace {

using namespace qhda;
using orv::test::PageHarness;
using orv::test::PageHarnessOptions;
using orv::test::Word;
using orv::test::WordOf;

// Runs the equalizer page inside a simulated machine and compares three things after each step:
// the checked buttons, the word held by the main window's link, and what the driver was sent or
// stored. Stored seeds the registry before boot so that a test starts from a known word, while
// Scripted swaps in a driver whose answers the test chooses. A test then starts the harness,
// selects the Effects tab, acts on the page, reads the results and exits, in that order.
// CheckedButtons reads the whole set of buttons, so a wrongly checked one fails a test just as a
// missing one does.
constexpr int kPresetButtons[] = { IDC_EQ_HEADPHONE_JAZZ, IDC_EQ_HEADPHONE_DANCE, IDC_EQ_HEADPHONE_POP,
                                   IDC_EQ_HEADPHONE_CLASSICAL, IDC_EQ_SPEAKER_JAZZ, IDC_EQ_SPEAKER_DANCE,
                                   IDC_EQ_SPEAKER_POP, IDC_EQ_SPEAKER_CLASSICAL };
// Night mode is this single bit of the AppsUpdates value, so tests mask with it and do not compare
// the whole value.
constexpr ULONG kNightModeBit = 1u << 18;

// A notebook whose driver starts with `word` as its stored profile and night mode as given.
PageHarnessOptions Stored(ULONG word, bool nightMode = false)
{
    // The lambda runs later, when the harness boots, so it captures both arguments by value;
    // references would dangle once Stored has returned.
    return { .beforeBoot = [word, nightMode](sim::Machine& m) {
        const std::u16string oem = std::u16string(PageHarness::kDriverKey) + u"\\Settings\\OEM";
        m.Registry().PutValue(oem, u"OVEQProfile", REG_BINARY, Word(word));
        m.Registry().PutValue(oem, u"AppsUpdates", REG_DWORD, Word(nightMode ? kNightModeBit : 0));
    } };
}

// Gives the largest difference in one colour channel, not a sum. RGB(80, 190, 95) against RGB(88,
// 187, 95) differs by 8, 3 and 0, so the result is 8. The channel values promote to int before the
// subtraction, so a negative difference reaches abs intact.
int Distance(COLORREF a, COLORREF b)
{
    return std::max({ std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                      std::abs(GetBValue(a) - GetBValue(b)) });
}

// Returns a set, so the order of the ids passed in does not affect a comparison with an expected
// set.
std::set<int> CheckedOf(PageHarness& h, std::initializer_list<int> ids)
{
    std::set<int> checked;
    for (int id : ids) {
        if (h.Checked(id)) {
            checked.insert(id);
        }
    }
    return checked;
}

// Reads eleven buttons: both Off buttons, night mode and the eight presets. Tests compare the
// result for equality, so a button added to the page must also be added here or its state goes
// unchecked.
std::set<int> CheckedButtons(PageHarness& h)
{
    std::set<int> checked = CheckedOf(h, { IDC_EQ_HEADPHONE_OFF, IDC_EQ_SPEAKER_OFF, IDC_EQ_NIGHT_MODE });
    for (int id : kPresetButtons) {
        if (h.Checked(id)) {
            checked.insert(id);
        }
    }
    return checked;
}

TEST(EqProfilesPage, ShowsTheDriversWordOnTheButtons)
{
    struct Case {
        const char* what;
        ULONG word;
        bool nightMode;
        std::set<int> checked;
    };
    // The low nibble is the headphone row and the next nibble the speaker row; 1 is Classical, 2
    // Dance, 3 Jazz and 4 Pop. So 0x31 means Jazz on the speakers and Classical on the headphones.
    // A word with bits above these two nibbles can check a preset and an Off button in the same
    // row, as 0x102 does.
    const Case cases[] = {
        { "both off", 0x00, false, { IDC_EQ_HEADPHONE_OFF, IDC_EQ_SPEAKER_OFF } },
        { "Jazz on speakers, Classical on headphones, night mode", 0x31, true,
          { IDC_EQ_SPEAKER_JAZZ, IDC_EQ_HEADPHONE_CLASSICAL, IDC_EQ_NIGHT_MODE } },
        { "preset 5 on both rows shows as off", 0x55, false, { IDC_EQ_HEADPHONE_OFF, IDC_EQ_SPEAKER_OFF } },
        { "bit 8 makes both masked words large: Dance and both Off buttons", 0x102, false,
          { IDC_EQ_HEADPHONE_DANCE, IDC_EQ_HEADPHONE_OFF, IDC_EQ_SPEAKER_OFF } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a harness of its own, because the word is seeded before boot and is read
        // when the panel starts.
        PageHarness h(Stored(c.word, c.nightMode));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(u"Effects"));
        EXPECT_EQ(CheckedButtons(h), c.checked);
        // The link must hold the unmasked word: for 0x102 it keeps bit 8, although the headphone
        // nibble alone is 2.
        EXPECT_EQ(h.Main()->Link().EqProfileWord, c.word);
        EXPECT_TRUE(h.Exit());
    }
}

// Clicks one button from a known start word and follows the result through the request, the
// registry value, the link's copy and the buttons. Pop on the headphone row turns 0x31 into 0x34:
// the low nibble is replaced and the speaker nibble 3 stays.
TEST(EqProfilesPage, AClickChangesOneNibbleAndTheDriverStoresTheWholeWord)
{
    struct Case {
        const char* what;
        ULONG start;
        int click;
        ULONG stored;
        std::set<int> checked;
    };
    // In the last case only the speaker nibble changes, from 3 to 1. The click releases the
    // speaker Off button, but the headphone Off button stays checked beside Classical, since the
    // high bits of the word still affect that row.
    const Case cases[] = {
        { "Pop on the headphone row", 0x31, IDC_EQ_HEADPHONE_POP, 0x34, { IDC_EQ_SPEAKER_JAZZ, IDC_EQ_HEADPHONE_POP } },
        { "headphones off", 0x34, IDC_EQ_HEADPHONE_OFF, 0x30, { IDC_EQ_SPEAKER_JAZZ, IDC_EQ_HEADPHONE_OFF } },
        { "speakers off", 0x34, IDC_EQ_SPEAKER_OFF, 0x04, { IDC_EQ_SPEAKER_OFF, IDC_EQ_HEADPHONE_POP } },
        { "Jazz on the speakers clears their Off button", 0x00, IDC_EQ_SPEAKER_JAZZ, 0x30,
          { IDC_EQ_SPEAKER_JAZZ, IDC_EQ_HEADPHONE_OFF } },
        { "bits 8-31 travel unchanged", 0xA5001231, IDC_EQ_SPEAKER_CLASSICAL, 0xA5001211,
          { IDC_EQ_SPEAKER_CLASSICAL, IDC_EQ_HEADPHONE_CLASSICAL, IDC_EQ_HEADPHONE_OFF } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Stored(c.start));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(u"Effects"));
        h.Click(c.click);
        const std::vector<sim::IoRequest> sets = h.Requests(IOCTL_ECHOMERE_SET_EQ_PROFILE);
        // Exactly one set request also proves that starting the panel and opening the tab send
        // none of their own. The assertion has to stop the test here, because sets[0] is read
        // next.
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].fileName, u"\\QtraOrvenzaInterface");
        EXPECT_TRUE(NT_SUCCESS(sets[0].status));
        DWORD type = 0;
        EXPECT_EQ(h.OemValue(u"OVEQProfile", &type), Word(c.stored));
        // The driver must write the value back with the same registry type it was seeded with.
        EXPECT_EQ(type, ULONG(REG_BINARY));
        EXPECT_EQ(h.Main()->Link().EqProfileWord, c.stored);
        EXPECT_EQ(CheckedButtons(h), c.checked);
        EXPECT_TRUE(h.Exit());
    }
}

TEST(EqProfilesPage, TheNightModeBoxSwitchesTheDriversNightMode)
{
    PageHarness h(Stored(0x00));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Effects"));
    // Clicks the same box twice, so the first pass expects on and the second off; the second pass
    // depends on the state the first one left.
    for (ULONG expected : { 1u, 0u }) {
        h.Click(IDC_EQ_NIGHT_MODE);
        const std::optional<std::vector<BYTE>> apps = h.OemValue(u"AppsUpdates");
        // Has to be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(apps.has_value());
        EXPECT_EQ((WordOf(*apps) & kNightModeBit) != 0, expected == 1) << expected;
        EXPECT_EQ(h.Main()->Link().NightModeSetting, expected);
    }
    EXPECT_EQ(h.Requests(IOCTL_ECHOMERE_SET_NIGHTMODE_SETTING).size(), 2u);
    EXPECT_TRUE(h.Exit());
}

// Each column label's text reaches the screen in its own colour; the night-mode box keeps the default.
TEST(EqProfilesPage, ColumnLabelsAreDrawnInTheirColours)
{
    struct Label {
        int id;
        COLORREF color;
    };
    constexpr Label kLabels[] = {
        { IDC_EQ_LABEL_OFF, RGB(70, 70, 70) }, { IDC_EQ_LABEL_JAZZ, RGB(0, 163, 219) },
        { IDC_EQ_LABEL_DANCE, RGB(88, 187, 95) }, { IDC_EQ_LABEL_POP, RGB(214, 33, 59) },
        { IDC_EQ_LABEL_CLASSICAL, RGB(123, 120, 181) },
    };
    PageHarness h(Stored(0x00));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Effects"));
    // Finds the pixel of a control that differs most from its background and returns how far that
    // pixel is from the wanted colour. If no text were drawn, the background itself would be
    // compared with the wanted colour.
    auto distanceOf = [&](int id, COLORREF color) {
        HWND control = nullptr;
        RECT client {};
        {
            // The window calls need a process to run in, so a throwaway one is created for this
            // block. UpdateWindow makes a pending paint happen now, before pixels are read.
            sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"look.exe" }));
            control = GetDlgItem(h.Page(id), id);
            UpdateWindow(control);
            GetClientRect(control, &client);
        }
        // The text is smoothed: its strongest pixel is the colour itself, give or take the blend.
        const COLORREF face = h.Pixel(control, 0, 0);
        // Starts at the background colour, so its distance is 0 and the first pixel that differs
        // at all replaces it.
        COLORREF strongest = face;
        for (int y = 0; y < client.bottom; ++y) {
            for (int x = 0; x < client.right; ++x) {
                const COLORREF c = h.Pixel(control, x, y);
                if (Distance(c, face) > Distance(strongest, face)) {
                    strongest = c;
                }
            }
        }
        return Distance(strongest, color);
    };
    for (const Label& label : kLabels) {
        // Allows 16 steps in the worst channel for smoothing. The label colours lie much further
        // apart than that, so two swapped colours would still fail.
        EXPECT_LE(distanceOf(label.id, label.color), 16) << label.id;
    }
    EXPECT_LE(distanceOf(IDC_EQ_NIGHT_MODE, RGB(0, 0, 0)), 16);
    EXPECT_TRUE(h.Exit());
}

// Builds options for a driver that answers from a script: reading the profile yields `word`, and
// each code in `failing` is refused with STATUS_INVALID_PARAMETER. Tests using it look at Sent,
// the requests as the script received them.
PageHarnessOptions Scripted(ULONG word, std::initializer_list<ULONG> failing)
{
    // An initializer_list does not own its elements, so they are copied into a vector that the
    // lambda can keep until boot.
    std::vector<ULONG> codes(failing);
    return { .scripted = true, .beforeBoot = [word, codes](sim::Machine& m) {
        sim::DriverScript& script = m.Ctx().Service<sim::DriverScript>();
        script.SetReply(IOCTL_ECHOMERE_GET_EQ_PROFILE, { .data = Word(word) });
        for (ULONG code : codes) {
            script.SetReply(code, { .status = STATUS_INVALID_PARAMETER });
        }
    } };
}

// A refused request does not roll the page back. From 0x31, Pop on the headphones gives 0x34, and
// Dance on the speakers then gives 0x24. Had the page returned to the old word after the refusal,
// the second send would have been 0x21.
TEST(EqProfilesPage, ARefusedSetKeepsTheNewWordAndTheButtonsAsClicked)
{
    PageHarness h(Scripted(0x31, { IOCTL_ECHOMERE_SET_EQ_PROFILE }));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Effects"));
    h.Click(IDC_EQ_HEADPHONE_POP);
    EXPECT_EQ(h.Main()->Link().EqProfileWord, 0x34u);
    EXPECT_EQ(CheckedButtons(h), (std::set<int> { IDC_EQ_SPEAKER_JAZZ, IDC_EQ_HEADPHONE_POP }));
    h.Click(IDC_EQ_SPEAKER_DANCE);               // the next send carries the whole word again
    const std::vector<sim::ScriptedRequest> sent = h.Sent(IOCTL_ECHOMERE_SET_EQ_PROFILE);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(WordOf(sent[0].input), 0x34u);
    EXPECT_EQ(WordOf(sent[1].input), 0x24u);
    EXPECT_FALSE(h.DebugOutput().empty());
    // The refusal may leave debug text, but the user must not get a message box.
    EXPECT_TRUE(h.Machine().Ctx().Service<sim::ShellRecorder>().MessageBoxes().empty());
    EXPECT_TRUE(h.Exit());
}

// The profile read succeeds with 0x00, which would normally check both Off buttons. The refused
// night-mode read is enough to leave them unchecked as well, so one failed read affects the whole
// page.
TEST(EqProfilesPage, AFailedReadAtStartLeavesEveryButtonUnchecked)
{
    PageHarness h(Scripted(0x00, { IOCTL_ECHOMERE_GET_NIGHTMODE_SETTING }));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Effects"));
    EXPECT_EQ(CheckedButtons(h), std::set<int> {});
    h.Click(IDC_EQ_SPEAKER_POP);                 // still usable
    EXPECT_EQ(h.Sent(IOCTL_ECHOMERE_SET_EQ_PROFILE).size(), 1u);
    EXPECT_TRUE(h.Exit());
}

// After the refusal the box shows what was clicked, not what the driver accepted; the request must
// still have carried 1.
TEST(EqProfilesPage, ARefusedNightModeKeepsTheBoxCheckedAndShowsNothing)
{
    PageHarness h(Scripted(0x00, { IOCTL_ECHOMERE_SET_NIGHTMODE_SETTING }));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"Effects"));
    h.Click(IDC_EQ_NIGHT_MODE);
    EXPECT_TRUE(h.Checked(IDC_EQ_NIGHT_MODE));
    ASSERT_EQ(h.Sent(IOCTL_ECHOMERE_SET_NIGHTMODE_SETTING).size(), 1u);
    EXPECT_EQ(WordOf(h.Sent(IOCTL_ECHOMERE_SET_NIGHTMODE_SETTING)[0].input), 1u);
    EXPECT_FALSE(h.DebugOutput().empty());
    EXPECT_TRUE(h.Machine().Ctx().Service<sim::ShellRecorder>().MessageBoxes().empty());
    EXPECT_TRUE(h.Exit());
}

using LanguagePage = orv::test::LanguagePage<CDlgEQProfiles>;
using orv::test::WM_TEST_LANGUAGE;

// Replaces only the equalizer page with the variant that answers WM_TEST_LANGUAGE; the base
// factory gets the program's own pages for the rest.
class LanguagePages final : public orv::test::RecordingPageFactory {
public:
    LanguagePages() : RecordingPageFactory(orv::ProgramPages()) {}
    std::unique_ptr<CDlgEQProfiles> EqProfiles(CEchomereMain* main) override { return std::make_unique<LanguagePage>(main); }
};

TEST(EqProfilesPage, ALanguageChangeSetsTheTextsAndTheOffAndNightTipsAgain)
{
    PageHarnessOptions options = Stored(0x00);
    // Assigning a new beforeBoot discards the old one, so the seeding step is copied first and
    // called from the new lambda.
    auto stored = options.beforeBoot;
    options.beforeBoot = [stored](sim::Machine& m) {
        stored(m);
        orv::test::PlaceTestLanguage(m);
    };
    PageHarness h(options);
    LanguagePages pages;
    ASSERT_TRUE(h.Start(&pages));
    ASSERT_TRUE(h.SelectTab(u"Effects"));
    HWND page = h.Page(IDC_EQ_NIGHT_MODE);
    const std::u16string jazzTip = u"Configure equalizer settings suitable for playing Jazz music";
    using Tools = std::vector<std::pair<int, std::u16string>>;
    const Tools before = h.Tooltips(page);
    // Stops the test unless the tips are there, because before[0] is read next.
    ASSERT_EQ(before.size(), 11u);              // the eight presets, night mode and the two Off buttons
    EXPECT_EQ(before[0], (std::pair<int, std::u16string>(IDC_EQ_SPEAKER_JAZZ, jazzTip)));
    EXPECT_EQ(h.Text(IDC_EQ_LABEL_OFF), u"Off     ");

    {
        sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"switch.exe" }));
        // SendMessageW returns only after the page has handled the message, so the texts and tips
        // can be read at once without waiting. The 1 is the page's own answer.
        EXPECT_EQ(SendMessageW(page, WM_TEST_LANGUAGE, 0, 0), 1);
    }
    const std::pair<int, const char16_t*> texts[] = {
        { IDC_EQ_LABEL_OFF, u"Aus     " }, { IDC_EQ_LABEL_JAZZ, u"Jazz-Musik" }, { IDC_EQ_LABEL_DANCE, u"Tanz" },
        { IDC_EQ_LABEL_POP, u"Popmusik" }, { IDC_EQ_LABEL_CLASSICAL, u"Klassik" }, { IDC_EQ_NIGHT_MODE, u"Nachtmodus" },
    };
    for (const auto& [id, text] : texts) {
        EXPECT_EQ(h.Text(id), text) << id;
    }
    // Read again through the same page window. The count must still be 11: setting the tips anew
    // must neither add a second entry for a control nor drop one.
    Tools after = h.Tooltips(page);
    ASSERT_EQ(after.size(), 11u);
    for (const auto& [id, text] : after) {
        if (id == IDC_EQ_NIGHT_MODE) {
            EXPECT_EQ(text, u"Nachts leise hoeren");
        } else if (id == IDC_EQ_HEADPHONE_OFF) {
            EXPECT_EQ(text, u"Kopfhoerer-Entzerrer aus");
        } else if (id == IDC_EQ_SPEAKER_OFF) {
            EXPECT_EQ(text, u"Lautsprecher-Entzerrer aus");
        } else {
            // Searching with rfind from position 0 can only match at the start, so this is a
            // prefix test. The preset tips keep their English text after the language change.
            EXPECT_EQ(text.rfind(u"Configure equalizer settings suitable for playing ", 0), 0u) << id;   // kept
        }
    }
    EXPECT_TRUE(h.Exit());
}

// The main window's preset key "EQNormal" (on T) and the remote-control message with index 2 apply their
// preset to both rows through the page: Off buttons released first, the word sent, the buttons shown.
TEST(EqProfilesPage, TheNormalKeyAndRemoteIndexTwoSetBothRows)
{
    // This feature bit is added to the harness's default mask with |=, so the other features stay
    // as they were.
    constexpr ULONG kEqHotKeys = 0x400;
    struct Case {
        const char* what;
        ULONG start;
        bool key;
        ULONG stored;
        std::set<int> checked;
    };
    // EQNormal writes 5 into both nibbles, giving 0x55, which the page shows as off. Remote index
    // 2 writes Dance into both, so 0x1200 becomes 0x1222. There the Off buttons are released first
    // but end up checked again, because the bits above the nibbles are still set.
    const Case cases[] = {
        { "EQNormal from Jazz and Classical", 0x31, true, 0x55, { IDC_EQ_HEADPHONE_OFF, IDC_EQ_SPEAKER_OFF } },
        { "remote index 2 from both off", 0x00, false, 0x22, { IDC_EQ_HEADPHONE_DANCE, IDC_EQ_SPEAKER_DANCE } },
        { "remote index 2 keeps bits 8-31", 0x1200, false, 0x1222,
          { IDC_EQ_HEADPHONE_DANCE, IDC_EQ_SPEAKER_DANCE, IDC_EQ_HEADPHONE_OFF, IDC_EQ_SPEAKER_OFF } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarnessOptions options = Stored(c.start);
        options.featureMask |= kEqHotKeys;
        auto stored = options.beforeBoot;
        options.beforeBoot = [stored](sim::Machine& m) {
            stored(m);
            // The key by its scan code; the settings count only with the pop-up's margin.
            const std::u16string keys = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Quintora\\Echomere\\OrvenzaHotKeys";
            m.Registry().PutKey(keys);
            m.Registry().PutValue(keys, u"EQNormal", REG_DWORD, Word(0x14));
            m.Registry().PutValue(keys, u"EQTaskbarMargin", REG_DWORD, Word(50));
        };
        PageHarness h(options);
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(u"Effects"));
        if (c.key) {
            h.Ui().Input().Press('T');
        } else {
            sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"remote.exe" }));
            PostMessageW(h.Window(), orv::WM_PANEL_SET_EQ, 2, 0);
        }
        // The posted message returns before it is handled, and the key press travels through the
        // input path, so the panel needs time to act before the results are read.
        h.Wait(600);
        // Both rows change in one request; two sends, one for each row, would fail here.
        ASSERT_EQ(h.Requests(IOCTL_ECHOMERE_SET_EQ_PROFILE).size(), 1u);
        EXPECT_EQ(h.OemValue(u"OVEQProfile"), Word(c.stored));
        EXPECT_EQ(h.Main()->Link().EqProfileWord, c.stored);
        EXPECT_EQ(CheckedButtons(h), c.checked);
        EXPECT_TRUE(h.Exit());
    }
}

}  // namespace
