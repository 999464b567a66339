// The SRS page and its parameter dialog in a running panel: the refusal below EQ version 40, the lists'
// order, a block served by the scripted driver shown and sent back, a typed text that is no item, a block
// that was never valid, and the real driver, which answers no SRS request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/echomere_main.h"
#include "page_harness.h"
#include "pages/dlg_srs.h"
#include "pages/srs_parameter_dialog.h"
#include "private_codes.h"
#include "protocol_records.h"
#include "user/window/window_snapshot.h"
#include "user/window/dialog_scripts.h"
#include "user/window/shell_recorder.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace {

using orv::test::PageHarness;
using orv::test::PageHarnessOptions;
using qhda::SrsParameters;

// Together 0x1200: the harness's default mask with bit 0x200 added.
constexpr ULONG kSrsPageMask = 0x1000 | 0x200;

std::u16string TextOf(HWND dialog, int id)
{
    WCHAR text[64] {};
    GetDlgItemTextW(dialog, id, text, 64);
    return text;
}

std::u16string ListItem(HWND dialog, int id, int index)
{
    WCHAR text[64] {};
    // CB_GETLBTEXT takes no buffer length, so the 64 characters must exceed every item's text. The
    // longest text named in these tests has 37.
    SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, WPARAM(index), LPARAM(reinterpret_cast<ULONG_PTR>(text)));
    return text;
}

// What the dialog shows, read on its own thread.
struct Shown {
    std::vector<LRESULT> selections;                 // per list of CSRSTest::kLists
    std::vector<LRESULT> checks;                     // per check box of kChecks
    std::vector<LRESULT> positions;                  // per slider of kLevels
    std::vector<std::u16string> labels;
};

// Walks the dialog's own field tables, so an index into a result is the index into that table. A
// list with nothing selected reads as -1.
Shown Read(HWND dialog)
{
    Shown shown;
    for (const CSRSTest::ListField& list : CSRSTest::kLists) {
        shown.selections.push_back(SendDlgItemMessageW(dialog, list.id, CB_GETCURSEL, 0, 0));
    }
    for (const CSRSTest::CheckField& check : CSRSTest::kChecks) {
        shown.checks.push_back(SendDlgItemMessageW(dialog, check.id, BM_GETCHECK, 0, 0));
    }
    for (const CSRSTest::LevelField& level : CSRSTest::kLevels) {
        shown.positions.push_back(SendDlgItemMessageW(dialog, level.slider, TBM_GETPOS, 0, 0));
        shown.labels.push_back(TextOf(dialog, level.label));
    }
    return shown;
}

// Stands in for a button click. The message is sent, so the handler has finished when this returns
// and the next line may check its effect.
void Command(HWND dialog, int id) { SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// The raw memory of the block, which lets a test compare a sent request byte for byte.
std::vector<BYTE> Bytes(const SrsParameters& block)
{
    std::vector<BYTE> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

SrsParameters BlockOf(const std::vector<BYTE>& bytes)
{
    SrsParameters block {};
    // A wrong size is reported but does not stop the test: the smaller length is copied and the
    // rest of the block stays zero.
    EXPECT_EQ(bytes.size(), sizeof block);
    std::memcpy(&block, bytes.data(), std::min(bytes.size(), sizeof block));
    return block;
}

// The panel on the scripted driver with the SRS page; `block` is what the driver answers a read with.
struct ScriptedPanel {
    // The harness member is built before this body runs, so the machine has already booted with
    // the default answers. These replies replace them before Start, hence before the panel can
    // ask.
    explicit ScriptedPanel(const SrsParameters& block, ULONG eqVersion = 42)
    {
        h.Script().SetReply(qhda::IOCTL_ECHOMERE_GET_SRS_PARAMETERS, { .data = Bytes(block) });
        h.ScriptWord(qhda::IOCTL_ECHOMERE_GET_EQ_VERSION, eqVersion);
    }
    sim::DialogScripts& Scripts() { return h.Machine().Ctx().Service<sim::DialogScripts>(); }
    bool OpenDialog()
    {
        // Click returns nothing, so the comma gives the chain its true. The result says that the
        // button was clicked, not that a dialog came up, which the refusal test relies on. A
        // script for the dialog has to be registered before this call.
        return h.Start() && h.SelectTab(u"SRS") && (h.Click(CDlgSRS::IDC_TEST_SRS), true);
    }
    PageHarness h { PageHarnessOptions { .featureMask = kSrsPageMask, .scripted = true } };
};

SrsParameters ServedBlock()
{
    // Fields not set below stay zero and should show as an empty check box, a slider at 0 or the
    // first item of a list.
    SrsParameters b {};
    b.Valid = 1;
    b.OutputMode = 5;
    b.InputMode = 12;
    b.OutputGain = 0.5f;
    b.InputGain = 0.257f;
    b.BypassGain = 1.5f;                         // above the range: slider at 100, label the stored value
    b.SurroundLevel = -0.25f;                    // below it: slider at 0
    b.SurroundEnable = 1;
    b.DialogClarityLevel = 0.99f;
    b.DefinitionCenterEnable = 1;
    b.DefinitionFrontLevel = 0.1f;
    b.TruBassFrontSpeakerSize = 8;
    b.TruBassSubSpeakerSize = 9;                 // no such item: nothing selected
    b.TruBassSubLevel = 0.333f;
    b.Srs3dEnable = 1;
    b.Srs3dMode = 4;
    b.Srs3dCenter = 1.0f;
    b.HighBitRate = 1;
    b.LimiterEnable = 1;
    b.LimiterLevel = 0.75f;
    return b;
}

TEST(SrsPage, BelowVersion40TheButtonRefusesWithTheProgramsNameAndOpensNothing)
{
    // 39 is the highest version that is still refused.
    ScriptedPanel p(ServedBlock(), 39);
    ASSERT_TRUE(p.OpenDialog());
    EXPECT_TRUE(p.h.SavePng(p.h.Window(), "srs_page.png"));
    EXPECT_EQ(p.Scripts().Opens(CSRSTest::IDD), 0u);
    const std::vector<sim::MessageBoxRecord> boxes = p.h.Machine().Ctx().Service<sim::ShellRecorder>().MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Driver doesn't support Audio Stream Redirection!");
    EXPECT_EQ(boxes[0].caption, u"OrvPanel");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
    // The refusal comes before any driver access: not even the read of the block was sent.
    EXPECT_TRUE(p.h.Sent(qhda::IOCTL_ECHOMERE_GET_SRS_PARAMETERS).empty());
    EXPECT_TRUE(p.h.Exit());
}

TEST(SrsPage, TheListsShowTheirItemsSorted)
{
    ScriptedPanel p(ServedBlock());
    std::vector<std::vector<std::u16string>> lists;
    // The script only collects the texts and closes the dialog with OK; the comparisons follow
    // once OpenDialog has returned.
    p.Scripts().When(CSRSTest::IDD, [&lists](HWND dialog) {
        // The ids fix the order of the results: lists[0] comes from 3313 and lists[4] from 3324.
        for (int id : { 3313, 3314, 3319, 3320, 3324 }) {
            std::vector<std::u16string>& items = lists.emplace_back();
            const LRESULT count = SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0);
            for (int i = 0; i < count; ++i) {
                items.push_back(ListItem(dialog, id, i));
            }
        }
        Command(dialog, IDOK);
    });
    ASSERT_TRUE(p.OpenDialog());
    ASSERT_EQ(lists.size(), 5u);
    EXPECT_EQ(lists[0], (std::vector<std::u16string> { u"kSrsTruSurroundHDNumOutputModes", u"kSrsTruSurroundHDOutput2_0_0",
                                                       u"kSrsTruSurroundHDOutput2_0_1", u"kSrsTruSurroundHDOutput3_0_0",
                                                       u"kSrsTruSurroundHDOutput3_0_1", u"kSrsTruSurroundHDOutputHeadphone" }));
    ASSERT_EQ(lists[1].size(), 13u);
    // Items 6 and 7 share a beginning, and the shorter text sorts first.
    EXPECT_EQ(lists[1][6], u"kSrsTruSurroundHDInput3_2_1");
    EXPECT_EQ(lists[1][7], u"kSrsTruSurroundHDInput3_2_1_BSDigital");
    EXPECT_EQ(lists[1][9], u"kSrsTruSurroundHDInputCSII");
    EXPECT_EQ(lists[1][12], u"kSrsTruSurroundHDNumInputModes");
    // The order is by text and not by frequency: 400Hz stands before 40Hz because '0' sorts before
    // 'H', and both come after 300Hz.
    const std::vector<std::u16string> sizes { u"kSrsTruBassNumSpeakerSizes", u"kSrsTruBassSpeakerLFResponse100Hz",
                                              u"kSrsTruBassSpeakerLFResponse150Hz", u"kSrsTruBassSpeakerLFResponse200Hz",
                                              u"kSrsTruBassSpeakerLFResponse250Hz", u"kSrsTruBassSpeakerLFResponse300Hz",
                                              u"kSrsTruBassSpeakerLFResponse400Hz", u"kSrsTruBassSpeakerLFResponse40Hz",
                                              u"kSrsTruBassSpeakerLFResponse60Hz" };
    EXPECT_EQ(lists[2], sizes);
    EXPECT_EQ(lists[3], sizes);
    EXPECT_EQ(lists[4], (std::vector<std::u16string> { u"kSrsSRS3DExtreme", u"kSrsSRS3DModeSize", u"kSrsSRS3DMono",
                                                       u"kSrsSRS3DSingleSpeaker", u"kSrsSRS3DStereo" }));
    EXPECT_TRUE(p.h.Exit());
}

TEST(SrsPage, GetShowsTheServedBlockAndSetSendsItBackFlooredToHundredths)
{
    const SrsParameters served = ServedBlock();
    ScriptedPanel p(served);
    Shown shown;
    Shown drawn;
    p.Scripts().When(CSRSTest::IDD, [&](HWND dialog) {
        // Read before Get is pressed, when the sliders have been drawn and their labels follow the
        // positions. Get then writes the labels from the stored values, which is why the two
        // readings differ.
        drawn = Read(dialog);
        Command(dialog, CSRSTest::IDC_GET);      // read again: the labels as Get writes them, before a redraw
        shown = Read(dialog);
        sim::WriteWindowPng(p.h.Machine().Ctx().Service<sim::WindowManager>(), dialog, "srs_parameters.png");
        Command(dialog, CSRSTest::IDC_SET);
        for (char16_t c : std::u16string(u"custom")) {
            // The typed text matches no item and leaves the list without a selection, which only
            // the second Set can show.
            SendDlgItemMessageW(dialog, 3324, WM_CHAR, WPARAM(c), 0);   // typed: no item
        }
        Command(dialog, CSRSTest::IDC_SET);
        Command(dialog, IDOK);
    });
    ASSERT_TRUE(p.OpenDialog());

    // The sub speaker size 9 lies past the last of nine items, 0 to 8, so that list reads -1.
    EXPECT_EQ(shown.selections, (std::vector<LRESULT> { 5, 12, 8, -1, 4 }));
    // The five ones are the five flags that ServedBlock sets.
    EXPECT_EQ(shown.checks, (std::vector<LRESULT> { 1, 0, 0, 1, 0, 0, 1, 1, 0, 1 }));
    // kLevels: OutputGain, InputGain, BypassGain, SurroundLevel, DialogClarity, DefinitionFront,
    // DefinitionCenter, TruBassSub, TruBassFront, 3D space, 3D center, Focus, Limiter.
    EXPECT_EQ(shown.positions, (std::vector<LRESULT> { 50, 25, 100, 0, 99, 10, 0, 33, 0, 0, 100, 0, 75 }));
    // Get's labels round the stored value while the slider truncates: 0.257 reads 0.26 at position
    // 25. Values out of range keep their own text, 1.50 at position 100 and -0.25 at position 0.
    EXPECT_EQ(shown.labels, (std::vector<std::u16string> { u"0.50", u"0.26", u"1.50", u"-0.25", u"0.99", u"0.10", u"0.00",
                                                           u"0.33", u"0.00", u"0.00", u"1.00", u"0.00", u"0.75" }));
    // Once a slider is drawn its label follows the position.
    EXPECT_EQ(drawn.positions, shown.positions);
    EXPECT_EQ(drawn.labels[1], u"0.25");
    EXPECT_EQ(drawn.labels[2], u"1.00");

    const std::vector<sim::ScriptedRequest> sent = p.h.Sent(qhda::IOCTL_ECHOMERE_SET_SRS_PARAMETERS);
    ASSERT_EQ(sent.size(), 2u);                  // OK sent nothing
    SrsParameters expected = served;
    // Set builds the block from the controls, so an empty selection goes back as -1 and each level
    // as its position over 100: 0.257 becomes 25 and then 0.25, 1.5 becomes 1.0, -0.25 becomes 0
    // and 0.333 becomes 0.33. Levels already in whole hundredths return unchanged.
    expected.TruBassSubSpeakerSize = -1;
    expected.InputGain = 0.25f;
    expected.BypassGain = 1.0f;
    expected.SurroundLevel = 0.0f;
    expected.TruBassSubLevel = 0.33f;
    EXPECT_EQ(sent[0].input, Bytes(expected));
    // Between the two requests only the 3D mode differs, cleared by the typed text.
    expected.Srs3dMode = -1;
    EXPECT_EQ(sent[1].input, Bytes(expected));
    EXPECT_EQ(BlockOf(sent[1].input).Valid, 1u);
    EXPECT_TRUE(p.h.Exit());
}

TEST(SrsPage, ABlockThatIsNotValidIsShownButNeverSent)
{
    SrsParameters served = ServedBlock();
    // Everything else in the block stays as served, so the result depends on this flag alone.
    served.Valid = 0;
    ScriptedPanel p(served);
    Shown shown;
    p.Scripts().When(CSRSTest::IDD, [&](HWND dialog) {
        shown = Read(dialog);
        Command(dialog, CSRSTest::IDC_SET);
        Command(dialog, IDOK);
    });
    ASSERT_TRUE(p.OpenDialog());
    ASSERT_EQ(shown.positions.size(), CSRSTest::kLevels.size());
    // The output gain of 0.5 still reaches its slider, so an invalid block is displayed all the
    // same.
    EXPECT_EQ(shown.positions[0], 50);
    EXPECT_TRUE(p.h.Sent(qhda::IOCTL_ECHOMERE_SET_SRS_PARAMETERS).empty());
    EXPECT_TRUE(p.h.Exit());
}

TEST(SrsPage, WithTheRealDriverEveryReadFailsAndTheControlsKeepTheirStartState)
{
    PageHarness h(PageHarnessOptions { .featureMask = kSrsPageMask });
    sim::DialogScripts& scripts = h.Machine().Ctx().Service<sim::DialogScripts>();
    Shown atStart;
    Shown drawn;
    // Two scripts for one opening, run in the order they were registered. The first reads the
    // untouched controls and forces the painting; it must not close the dialog, or the second
    // would have nothing to read.
    scripts.When(CSRSTest::IDD, [&](HWND dialog) {
        atStart = Read(dialog);
        UpdateWindow(dialog);
    });
    scripts.When(CSRSTest::IDD, [&](HWND dialog) {
        drawn = Read(dialog);
        Command(dialog, CSRSTest::IDC_SET);
        Command(dialog, CSRSTest::IDC_GET);
        Command(dialog, IDOK);
    });
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(u"SRS"));
    // Marks the end of the output so far, so that messages from start-up are not counted below.
    const size_t logged = h.DebugOutput().size();
    h.Click(CDlgSRS::IDC_TEST_SRS);
    EXPECT_EQ(scripts.Opens(CSRSTest::IDD), 1u);
    EXPECT_EQ(atStart.selections, std::vector<LRESULT>(5, 0));
    EXPECT_EQ(atStart.checks, std::vector<LRESULT>(10, 0));
    EXPECT_EQ(atStart.positions, std::vector<LRESULT>(13, 0));
    EXPECT_EQ(drawn.labels, std::vector<std::u16string>(13, u"0.00"));   // once drawn, every label follows its slider
    // One read when the dialog opens and one for Get.
    EXPECT_EQ(h.Requests(qhda::IOCTL_ECHOMERE_GET_SRS_PARAMETERS).size(), 2u);
    // Set was pressed too, but no valid block was ever read, so it sent nothing.
    EXPECT_TRUE(h.Requests(qhda::IOCTL_ECHOMERE_SET_SRS_PARAMETERS).empty());
    EXPECT_EQ(h.Main()->Link().SrsParameters.Valid, 0u);
    // Both failed reads went to the debugger.
    const std::u16string debug = h.DebugOutput().substr(logged);
    size_t failures = 0;
    // Each search starts one character past the last hit, so every occurrence is counted once.
    for (size_t at = debug.find(u"The parameter is incorrect."); at != std::u16string::npos;
         at = debug.find(u"The parameter is incorrect.", at + 1)) {
        ++failures;
    }
    EXPECT_EQ(failures, 2u);
    EXPECT_TRUE(h.Exit());
}

}  // namespace
