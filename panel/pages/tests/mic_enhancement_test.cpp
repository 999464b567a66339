// The microphone enhancement page on the kind-1 notebook, in both forms: mode and direction choices to the
// driver's four switches in order, the driver's switches onto the controls (and kept for the next choice),
// Reset from the driver's defaults, the alternate form's boxes with noise reduction following, the vendor's
// about box, the remote beam-forming switch, a language change, and the settings across a restart of the
// panel on the real driver. Cases that need answers the real driver cannot give use the scripted one.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/echomere_main.h"
#include "page_harness.h"
#include "test_language_page.h"
#include "pages/mic_enhancement.h"
#include "private_codes.h"
#include "kernel/io_manager.h"
#include "registry/registry_store.h"
#include "res/mic_enhancement_resource_ids.h"
#include "user/core/process_table.h"
#include "machine/module_catalog.h"
#include "user/files/file_system.h"
#include "user/core/win_process.h"
#include "user/window/dialog_scripts.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"
#include "user/window/window_snapshot.h"


namespace {

using namespace qhda;
using orv::test::PageHarness;
using orv::test::PageHarnessOptions;
using orv::test::Word;
using orv::test::WordOf;

// Each mask in these tests is put together from these bits. The standard form is 0x8 | 0x10 =
// 0x18, and the alternate form is the same word with the top bit added, 0x80000018, so a
// comparison such as mask == kStandard tells the two forms apart.
constexpr ULONG kModes = 0x10;
constexpr ULONG kBeam = 0x8;
constexpr ULONG kStandard = kBeam | kModes;
constexpr ULONG kHideDirection = 0x10000;
constexpr ULONG kVendor = 0x40000000;
constexpr ULONG kAlternate = 0x80000000u | kStandard;
constexpr char16_t kTab[] = u"Voice Enhancements";

// The first four entries stand in the order the page sends its switches, and the restart test
// takes exactly those four as its expected sequence. The mode word has to stay last. SetsFrom and
// SetOrder also use the list as their filter, so a code missing here would go unnoticed by both.
constexpr ULONG kSetCodes[] = { IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION, IOCTL_ECHOMERE_SET_ECHO_CANCELLATION,
                                IOCTL_ECHOMERE_SET_SPEAKER_NR, IOCTL_ECHOMERE_SET_BEAM_FORMING,
                                IOCTL_ECHOMERE_SET_MIC_ENHANCEMENT_MODE };

// What the scripted driver answers: the four switches, the reset defaults and the EQ version.
struct Driver {
    ULONG nr = 0;
    ULONG ec = 0;
    ULONG snr = 0;
    ULONG bf = 0;
    // A bit word rather than a switch: 0x08 is beam forming, 0x10 speaker noise reduction, 0x20
    // echo cancellation and 0x40 noise reduction. For example, 0x48 asks for noise reduction and
    // beam forming.
    ULONG defaults = 0;
    // Request codes, reads or sets, that are answered with an error instead of data.
    std::vector<ULONG> failing;
    // Any version from 10 up lets the page talk to the driver. The cases leave this at 42 except
    // the one that sets 9.
    ULONG eqVersion = 42;
};

// Builds the options for a panel whose driver answers from d. The hook holds d by value because
// callers pass temporaries, and the language test stores the options and runs the hook only after
// that temporary is gone.
PageHarnessOptions Scripted(ULONG mask, const Driver& d)
{
    return { .featureMask = mask, .scripted = true, .beforeBoot = [d](sim::Machine& m) {
        sim::DriverScript& script = m.Ctx().Service<sim::DriverScript>();
        script.SetReply(IOCTL_ECHOMERE_GET_MIC_NOISE_REDUCTION, { .data = Word(d.nr) });
        script.SetReply(IOCTL_ECHOMERE_GET_ECHO_CANCELLATION, { .data = Word(d.ec) });
        script.SetReply(IOCTL_ECHOMERE_GET_SPEAKER_NR, { .data = Word(d.snr) });
        script.SetReply(IOCTL_ECHOMERE_GET_BEAM_FORMING, { .data = Word(d.bf) });
        script.SetReply(IOCTL_ECHOMERE_GET_RESET_DEFAULTS_SETTING, { .data = Word(d.defaults) });
        script.SetReply(IOCTL_ECHOMERE_GET_EQ_VERSION, { .data = Word(d.eqVersion) });
        // Runs after the data replies so that a code listed in failing ends up with the error and
        // not with the word set for it above.
        for (ULONG code : d.failing) {
            script.SetReply(code, { .status = STATUS_INVALID_PARAMETER });
        }
    } };
}

// Dereferences the main window's page pointer unchecked, so it is for use once the panel is
// running. The tests here call it only after Start and SelectTab have succeeded.
CMicEnhancement& Page(PageHarness& h) { return *h.Main()->MicPage(); }

// The set requests the scripted driver received from the `from`th on: code and word.
using Sent = std::vector<std::pair<ULONG, ULONG>>;
// Reads the log from the given position and moves that position to the log's end, so each call
// returns only what came since the last one. Tests call it once with from = 0 and drop the result,
// which leaves the start-up requests out of the first comparison. Arrival order is kept, so
// comparing with an expected list also checks the order.
Sent SetsFrom(PageHarness& h, size_t& from)
{
    Sent sets;
    const std::vector<sim::ScriptedRequest> all = h.Script().Requests();
    for (size_t i = from; i < all.size(); ++i) {
        // Reads and unrelated requests are skipped here, so an expected list names set requests
        // alone.
        if (std::find(std::begin(kSetCodes), std::end(kSetCodes), all[i].code) != std::end(kSetCodes)) {
            sets.emplace_back(all[i].code, WordOf(all[i].input));
        }
    }
    // Set to the whole log's size, not to the last match, so skipped requests are not looked at
    // again.
    from = all.size();
    return sets;
}

// The four switches in the driver's order, NR, EC, SNR, BF.
Sent Four(ULONG nr, ULONG ec, ULONG snr, ULONG bf)
{
    return { { IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION, nr }, { IOCTL_ECHOMERE_SET_ECHO_CANCELLATION, ec },
             { IOCTL_ECHOMERE_SET_SPEAKER_NR, snr }, { IOCTL_ECHOMERE_SET_BEAM_FORMING, bf } };
}

// The radio of the three modes that is checked; 0 for none.
int ModeShown(PageHarness& h)
{
    // The radios are asked in this order and the first checked one wins. The 0 returned for none
    // equals no radio's id, so a panel showing no mode fails every comparison with an expected
    // radio.
    for (int id : { IDC_VOICE_NONE, IDC_VOICE_RECOGNITION, IDC_VOICE_SPEAKERPHONE }) {
        if (h.Checked(id)) {
            return id;
        }
    }
    return 0;
}

bool Enabled(PageHarness& h, int id) { return h.Control(id).enabled; }
bool Visible(PageHarness& h, int id) { return h.Control(id).visible; }

// A user's choice on the standard form and what follows it.
struct Step {
    int click;
    Sent sent;
    // The radio checked after the click. A click on a direction button leaves it at the mode
    // chosen before, so such a row repeats the previous row's mode.
    int mode;
    bool unidirectional;
    bool unidirectionalEnabled;
};

// Walks one running panel through a chain of clicks and compares the requests, radios, direction,
// picture and beam-forming state after each. The panel is not restarted between steps, so each row
// starts from what the one before it left.
TEST(MicEnhancementPage, ModeAndDirectionChoicesSendTheFourSwitchesInOrder)
{
    PageHarness h(Scripted(kStandard, {}));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    size_t from = 0;
    SetsFrom(h, from);
    const Step steps[] = {
        { IDC_VOICE_SPEAKERPHONE, Four(1, 1, 1, 0), IDC_VOICE_SPEAKERPHONE, false, true },
        { IDC_VOICE_UNIDIRECTIONAL, Four(1, 1, 1, 1), IDC_VOICE_SPEAKERPHONE, true, true },
        { IDC_VOICE_RECOGNITION, Four(1, 0, 0, 1), IDC_VOICE_RECOGNITION, true, true },
        // No enhancement forces beam forming off and makes Unidirectional unusable until a mode is chosen.
        { IDC_VOICE_NONE, Four(0, 0, 0, 0), IDC_VOICE_NONE, false, false },
        { IDC_VOICE_RECOGNITION, Four(1, 0, 0, 0), IDC_VOICE_RECOGNITION, false, true },
        { IDC_VOICE_UNIDIRECTIONAL, Four(1, 0, 0, 1), IDC_VOICE_RECOGNITION, true, true },
        { IDC_VOICE_OMNIDIRECTIONAL, Four(1, 0, 0, 0), IDC_VOICE_RECOGNITION, false, true },
    };
    // The order of the rows carries meaning. Recognition sends beam forming 1 in the third row
    // because Unidirectional was chosen just before, but 0 in the fifth because No enhancement
    // cleared it in between. Moving a row changes what the later ones must expect.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.click);
        h.Click(step.click);
        EXPECT_EQ(SetsFrom(h, from), step.sent);
        EXPECT_EQ(ModeShown(h), step.mode);
        EXPECT_EQ(h.Checked(IDC_VOICE_UNIDIRECTIONAL), step.unidirectional);
        EXPECT_EQ(h.Checked(IDC_VOICE_OMNIDIRECTIONAL), !step.unidirectional);
        EXPECT_EQ(Enabled(h, IDC_VOICE_UNIDIRECTIONAL), step.unidirectionalEnabled);
        EXPECT_EQ(Page(h).PictureShown(), UINT(step.unidirectional ? IDB_VOICE_BEAM_ON : IDB_VOICE_BEAM_OFF));
        EXPECT_EQ(Page(h).IsBeamFormingOn(), step.unidirectional);
    }
    EXPECT_TRUE(h.Exit());
}

// The driver's words at start: the mode radios, the direction with its picture, and the page's switches,
// which take each word whose read succeeded.
TEST(MicEnhancementPage, TheDriversSwitchesShowAndAreKeptForTheNextChoice)
{
    struct Case {
        const char* what;
        Driver driver;
        int mode;
        bool unidirectional;
        // This looks behind the radios: the click sends all four switches, so the first three
        // words show what the page holds from its reads, and the last is 1 for the direction just
        // chosen.
        Sent afterUnidirectional;                // what choosing Unidirectional then sends
    };
    // The radios come from noise reduction and echo cancellation, but the kept words do not come
    // from the radios. With ec = 1, snr = 1 and nr = 0 the page shows None, yet the next choice
    // sends 0, 1, 1, 1. In the last row the echo cancellation read fails, so that switch stays 0.
    // The page then shows Recognition instead of Speakerphone and sends 1, 0, 1, 1.
    const Case cases[] = {
        { "all on", { .nr = 1, .ec = 1, .snr = 1, .bf = 1 }, IDC_VOICE_SPEAKERPHONE, true, Four(1, 1, 1, 1) },
        { "noise reduction only", { .nr = 1 }, IDC_VOICE_RECOGNITION, false, Four(1, 0, 0, 1) },
        { "echo cancellation without noise reduction is no mode", { .ec = 1, .snr = 1 }, IDC_VOICE_NONE, false,
          Four(0, 1, 1, 1) },
        { "a failed read keeps the page's switch and the later reads go on",
          { .nr = 1, .ec = 1, .snr = 1, .bf = 1, .failing = { IOCTL_ECHOMERE_GET_ECHO_CANCELLATION } },
          IDC_VOICE_RECOGNITION, true, Four(1, 0, 1, 1) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted(kStandard, c.driver));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        // One request per read also in the failing case: the refused read is not repeated, and it
        // does not stop the two that follow it.
        for (ULONG code : { IOCTL_ECHOMERE_GET_MIC_NOISE_REDUCTION, IOCTL_ECHOMERE_GET_ECHO_CANCELLATION,
                            IOCTL_ECHOMERE_GET_SPEAKER_NR, IOCTL_ECHOMERE_GET_BEAM_FORMING }) {
            EXPECT_EQ(h.Sent(code).size(), 1u) << code;
        }
        EXPECT_EQ(ModeShown(h), c.mode);
        EXPECT_EQ(h.Checked(IDC_VOICE_UNIDIRECTIONAL), c.unidirectional);
        EXPECT_EQ(h.Checked(IDC_VOICE_OMNIDIRECTIONAL), !c.unidirectional);
        EXPECT_EQ(Page(h).PictureShown(), UINT(c.unidirectional ? IDB_VOICE_BEAM_ON : IDB_VOICE_BEAM_OFF));
        size_t from = 0;
        SetsFrom(h, from);
        h.Click(IDC_VOICE_UNIDIRECTIONAL);
        EXPECT_EQ(SetsFrom(h, from), c.afterUnidirectional);
        EXPECT_TRUE(h.Exit());
    }
}

// Below version 10 the page neither reads nor sends: it shows the link's zero words and works on them.
TEST(MicEnhancementPage, BelowVersionTenNothingReachesTheDriver)
{
    // Version 9 is the highest one below the limit. The driver is scripted with ones, so had the
    // page read them it would show Speakerphone and Unidirectional; None and Omnidirectional show
    // that it worked from zeros.
    PageHarness h(Scripted(kStandard, { .nr = 1, .ec = 1, .bf = 1, .eqVersion = 9 }));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    EXPECT_EQ(ModeShown(h), IDC_VOICE_NONE);
    EXPECT_TRUE(h.Checked(IDC_VOICE_OMNIDIRECTIONAL));
    h.Click(IDC_VOICE_SPEAKERPHONE);
    h.Click(IDC_VOICE_UNIDIRECTIONAL);
    EXPECT_EQ(ModeShown(h), IDC_VOICE_SPEAKERPHONE);
    EXPECT_TRUE(h.Checked(IDC_VOICE_UNIDIRECTIONAL));
    // The choice is still recorded in the link, although no request carries it to the driver.
    EXPECT_EQ(h.Main()->Link().BeamForming, 1u);
    for (ULONG code : { IOCTL_ECHOMERE_GET_MIC_NOISE_REDUCTION, IOCTL_ECHOMERE_GET_BEAM_FORMING,
                        IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION, IOCTL_ECHOMERE_SET_BEAM_FORMING }) {
        EXPECT_TRUE(h.Sent(code).empty()) << code;
    }
    EXPECT_TRUE(h.Exit());
}

// Starts the panel with one set of switches and clicks Reset with another set in the defaults
// word, then checks the four sends in order and the controls. The starting switches matter as
// well, because the mode shown before the click decides some of what is shown after it.
TEST(MicEnhancementPage, ResetTakesTheDriversDefaults)
{
    struct Case {
        const char* what;
        Driver driver;
        Sent sent;
        int mode;
        bool unidirectional;
        bool unidirectionalEnabled;
    };
    // The words sent are the bits of the defaults: 0x48 = 0x40 + 0x08 gives 1, 0, 0, 1. With 0x20
    // echo cancellation is on without noise reduction, which fits no radio, so Recognition stays
    // checked from nr = 1. The last two rows both end on None with beam forming off.
    // Unidirectional stays usable when Recognition was shown before, and is greyed when None was
    // already shown.
    const Case cases[] = {
        { "beam forming and noise reduction", { .ec = 1, .snr = 1, .defaults = 0x48 }, Four(1, 0, 0, 1),
          IDC_VOICE_RECOGNITION, true, true },
        { "echo cancellation alone leaves the radios", { .nr = 1, .defaults = 0x20 }, Four(0, 1, 0, 0),
          IDC_VOICE_RECOGNITION, false, true },
        { "all on", { .defaults = 0x78 }, Four(1, 1, 1, 1), IDC_VOICE_SPEAKERPHONE, true, true },
        { "beam forming off after an enhancement: Unidirectional usable", { .nr = 1, .bf = 1, .defaults = 0x10 },
          Four(0, 0, 1, 0), IDC_VOICE_NONE, false, true },
        { "beam forming off without one: Unidirectional greyed", { .snr = 1, .bf = 1, .defaults = 0x00 },
          Four(0, 0, 0, 0), IDC_VOICE_NONE, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted(kStandard, c.driver));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        // Checked before the click, so that a panel that never obtained the defaults stops the
        // case here instead of failing later on the words sent.
        ASSERT_TRUE(h.Main()->ResetDefaultsKnown());
        size_t from = 0;
        SetsFrom(h, from);
        h.Click(IDC_VOICE_RESET);
        EXPECT_EQ(SetsFrom(h, from), c.sent);
        EXPECT_EQ(ModeShown(h), c.mode);
        EXPECT_EQ(h.Checked(IDC_VOICE_UNIDIRECTIONAL), c.unidirectional);
        EXPECT_EQ(Enabled(h, IDC_VOICE_UNIDIRECTIONAL), c.unidirectionalEnabled);
        EXPECT_EQ(Page(h).PictureShown(), UINT(c.unidirectional ? IDB_VOICE_BEAM_ON : IDB_VOICE_BEAM_OFF));
        EXPECT_TRUE(h.Exit());
    }
}

// The feature mask's flags: modes (0x10), beam forming (0x8) and hidden direction controls (0x10000).
TEST(MicEnhancementPage, TheFeatureFlagsDecideWhatTheStandardFormOffers)
{
    {
        SCOPED_TRACE("without modes: no radios and no group box, beam forming still works");
        PageHarness h(Scripted(kBeam, {}));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        for (int id : { IDC_VOICE_GROUP, IDC_VOICE_NONE, IDC_VOICE_RECOGNITION, IDC_VOICE_SPEAKERPHONE }) {
            EXPECT_FALSE(Visible(h, id)) << id;
        }
        EXPECT_TRUE(Visible(h, IDC_VOICE_UNIDIRECTIONAL));
        size_t from = 0;
        SetsFrom(h, from);
        h.Click(IDC_VOICE_UNIDIRECTIONAL);
        // The three mode switches are all 0, the same words No enhancement sends, but beam forming
        // still goes out as 1. Only choosing the None radio forces it off, and this form has no
        // such radio.
        EXPECT_EQ(SetsFrom(h, from), Four(0, 0, 0, 1));
        EXPECT_EQ(Page(h).PictureShown(), UINT(IDB_VOICE_BEAM_ON));
        EXPECT_TRUE(h.Exit());
    }
    {
        SCOPED_TRACE("without beam forming: the direction is greyed and the choices leave it alone");
        PageHarness h(Scripted(kModes, { .bf = 1 }));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        for (int id : { IDC_VOICE_DIRECTION_GROUP, IDC_VOICE_UNIDIRECTIONAL, IDC_VOICE_OMNIDIRECTIONAL }) {
            EXPECT_FALSE(Enabled(h, id)) << id;
            EXPECT_TRUE(Visible(h, id)) << id;
        }
        ASSERT_TRUE(h.Checked(IDC_VOICE_UNIDIRECTIONAL));     // as the driver reported
        size_t from = 0;
        SetsFrom(h, from);
        h.Click(IDC_VOICE_SPEAKERPHONE);
        // The last word is 1 because the page carries along the beam-forming switch it read from
        // the driver at start, even though the user cannot change it here.
        EXPECT_EQ(SetsFrom(h, from), Four(1, 1, 1, 1));
        EXPECT_TRUE(h.Checked(IDC_VOICE_UNIDIRECTIONAL));
        EXPECT_FALSE(Enabled(h, IDC_VOICE_UNIDIRECTIONAL));
        EXPECT_EQ(Page(h).PictureShown(), UINT(IDB_VOICE_BEAM_ON));
        EXPECT_TRUE(h.Exit());
    }
    {
        SCOPED_TRACE("0x10000 hides the direction");
        PageHarness h(Scripted(kStandard | kHideDirection, {}));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        for (int id : { IDC_VOICE_DIRECTION_GROUP, IDC_VOICE_UNIDIRECTIONAL, IDC_VOICE_OMNIDIRECTIONAL }) {
            EXPECT_FALSE(Visible(h, id)) << id;
        }
        // Only the three direction controls disappear. The modes and the picture stay, since
        // 0x10000 leaves the other two flags in force.
        EXPECT_TRUE(Visible(h, IDC_VOICE_SPEAKERPHONE));
        EXPECT_TRUE(Visible(h, IDC_VOICE_PICTURE));
        EXPECT_TRUE(h.Exit());
    }
}

// The alternate form: each box sends its switch, then noise reduction follows (on while either box is),
// then, with the vendor flag, the enhancement mode word.
TEST(MicEnhancementPage, TheAlternateFormsBoxesCarryNoiseReductionAlong)
{
    using S = Sent;
    constexpr ULONG kNr = IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION;
    constexpr ULONG kEc = IOCTL_ECHOMERE_SET_ECHO_CANCELLATION;
    constexpr ULONG kBf = IOCTL_ECHOMERE_SET_BEAM_FORMING;
    constexpr ULONG kMode = IOCTL_ECHOMERE_SET_MIC_ENHANCEMENT_MODE;
    // One click on a box, the exact requests it causes, and the state of both boxes afterwards.
    struct Click {
        int id;
        S sent;
        bool beam;
        bool echo;
    };
    struct Case {
        const char* what;
        ULONG mask;
        std::vector<Click> clicks;
    };
    // The mode word is 1 for echo cancellation plus 2 for beam forming. Both boxes start checked:
    // clearing beam forming leaves 1, clearing echo gives 0, checking beam forming gives 2 and
    // checking echo gives 3. Noise reduction is 0 only at the step where both boxes are clear.
    const Case cases[] = {
        { "with the vendor flag", kAlternate | kVendor,
          { { IDC_VOICE_BEAM_BOX, S { { kBf, 0 }, { kNr, 1 }, { kMode, 1 } }, false, true },
            { IDC_VOICE_ECHO_BOX, S { { kEc, 0 }, { kNr, 0 }, { kMode, 0 } }, false, false },
            { IDC_VOICE_BEAM_BOX, S { { kBf, 1 }, { kNr, 1 }, { kMode, 2 } }, true, false },
            { IDC_VOICE_ECHO_BOX, S { { kEc, 1 }, { kNr, 1 }, { kMode, 3 } }, true, true } } },
        { "without it no mode word", kAlternate,
          { { IDC_VOICE_ECHO_BOX, S { { kEc, 0 }, { kNr, 1 } }, true, false },
            { IDC_VOICE_BEAM_BOX, S { { kBf, 0 }, { kNr, 0 } }, false, false } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Noise reduction is left at 0 while both boxes are on, so the 1 sent after the first
        // click must come from the boxes and not from the word read at start.
        PageHarness h(Scripted(c.mask, { .ec = 1, .bf = 1 }));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        ASSERT_TRUE(Page(h).Alternate());
        EXPECT_TRUE(h.Checked(IDC_VOICE_BEAM_BOX));
        EXPECT_TRUE(h.Checked(IDC_VOICE_ECHO_BOX));
        EXPECT_EQ(Visible(h, IDC_VOICE_ABOUT), (c.mask & kVendor) != 0);
        // The vendor's logo in its own colours on the disabled button, or an empty button.
        HWND logo = nullptr;
        {
            sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"probe2.exe" }));
            logo = GetDlgItem(h.Page(IDC_VOICE_VENDOR_LOGO), IDC_VOICE_VENDOR_LOGO);
            // Forces the pending paint, so that the pixel read below comes from a drawn button.
            UpdateWindow(logo);
        }
        // Compares two truths, so it tests both ways: with the vendor flag the pixel must have the
        // logo's colour, and without it the pixel must not.
        EXPECT_EQ(h.Pixel(logo, 28, 24) == RGB(0x2B, 0x5F, 0x9E), (c.mask & kVendor) != 0);
        size_t from = 0;
        SetsFrom(h, from);
        for (const Click& click : c.clicks) {
            SCOPED_TRACE(click.id);
            h.Click(click.id);
            EXPECT_EQ(SetsFrom(h, from), click.sent);
            EXPECT_EQ(h.Checked(IDC_VOICE_BEAM_BOX), click.beam);
            EXPECT_EQ(h.Checked(IDC_VOICE_ECHO_BOX), click.echo);
            EXPECT_EQ(Page(h).PictureShown(), UINT(click.beam ? IDB_VOICE_BEAM_ON : IDB_VOICE_BEAM_OFF));
        }
        EXPECT_TRUE(h.Exit());
    }
}

// Only the echo bit, 0x20, is set in the defaults, yet noise reduction is sent as 1, because in
// this form it follows the boxes and not its own default bit. The standard form sends noise
// reduction 0 for the same word. The nr = 1 read at start checks neither box.
TEST(MicEnhancementPage, TheAlternateFormsResetSendsBeamFormingEchoAndTheFollowingNoiseReduction)
{
    PageHarness h(Scripted(kAlternate | kVendor, { .nr = 1, .defaults = 0x20 }));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    EXPECT_FALSE(h.Checked(IDC_VOICE_BEAM_BOX));
    EXPECT_FALSE(h.Checked(IDC_VOICE_ECHO_BOX));
    size_t from = 0;
    SetsFrom(h, from);
    h.Click(IDC_VOICE_RESET);
    EXPECT_EQ(SetsFrom(h, from), (Sent { { IOCTL_ECHOMERE_SET_BEAM_FORMING, 0 }, { IOCTL_ECHOMERE_SET_ECHO_CANCELLATION, 1 },
                                         { IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION, 1 },
                                         { IOCTL_ECHOMERE_SET_MIC_ENHANCEMENT_MODE, 1 } }));
    EXPECT_FALSE(h.Checked(IDC_VOICE_BEAM_BOX));
    EXPECT_TRUE(h.Checked(IDC_VOICE_ECHO_BOX));
    EXPECT_EQ(Page(h).PictureShown(), UINT(IDB_VOICE_BEAM_OFF));
    EXPECT_TRUE(h.Exit());
}

// Without beam forming offered, or with 0x10000, the alternate form hides its beam-forming box; without
// the vendor flag the logo stays empty and "?" hidden.
TEST(MicEnhancementPage, TheAlternateFormHidesWhatItDoesNotOffer)
{
    // The first mask lacks the beam-forming bit 0x8. The second has it but adds 0x10000. Neither
    // carries the vendor flag, which is why the "?" button is in the hidden list for both.
    for (ULONG mask : { ULONG(0x80000010u), ULONG(kAlternate | kHideDirection) }) {
        SCOPED_TRACE(mask);
        PageHarness h(Scripted(mask, {}));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        for (int id : { IDC_VOICE_BEAM_BOX, IDC_VOICE_BEAM_NOTE, IDC_VOICE_GROUP, IDC_VOICE_ABOUT }) {
            EXPECT_FALSE(Visible(h, id)) << id;
        }
        EXPECT_TRUE(Visible(h, IDC_VOICE_ECHO_BOX));
        EXPECT_TRUE(h.Exit());
    }
}

// The remote-control switch goes through the page: on success the direction and the picture follow (the
// alternate form's box does not); on failure the page's switch goes back and the controls stay.
TEST(MicEnhancementPage, TheRemoteSwitchShowsOnlyWhatTheDriverTook)
{
    struct Case {
        const char* what;
        ULONG mask;
        bool refused;
    };
    const Case cases[] = {
        { "standard form", kStandard, false },
        { "standard form, refused", kStandard, true },
        { "alternate form", kAlternate, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageHarness h(Scripted(c.mask, { .nr = 1 }));
        if (c.refused) {
            // Scripted before the panel starts, and for the set request only, so the page still
            // reads its switches normally and the refusal meets just the remote switch.
            h.ScriptFailure(IOCTL_ECHOMERE_SET_BEAM_FORMING);
        }
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        {
            sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"remote.exe" }));
            // Sent to the main window from a process other than the panel's, as a remote control
            // would do it. The wParam of 1 asks for beam forming on.
            SendMessageW(h.Window(), orv::WM_PANEL_SET_BEAMFORMING, 1, 0);
        }
        h.Wait(200);
        const bool on = !c.refused;
        EXPECT_EQ(Page(h).IsBeamFormingOn(), on);
        EXPECT_EQ(h.Main()->Link().BeamForming, 1u);     // the link keeps what was asked
        EXPECT_EQ(Page(h).PictureShown(), UINT(on ? IDB_VOICE_BEAM_ON : IDB_VOICE_BEAM_OFF));
        if (c.mask == kStandard) {
            EXPECT_EQ(h.Checked(IDC_VOICE_UNIDIRECTIONAL), on);
            EXPECT_EQ(h.Checked(IDC_VOICE_OMNIDIRECTIONAL), !on);
        } else {
            EXPECT_FALSE(h.Checked(IDC_VOICE_BEAM_BOX));
        }
        const std::vector<sim::ScriptedRequest> sets = h.Sent(IOCTL_ECHOMERE_SET_BEAM_FORMING);
        // Exactly one request in the refused case too: the page neither tries again nor sends a
        // second word to undo the first.
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(WordOf(sets[0].input), 1u);
        // The remote switch sends beam forming alone, unlike a click on a direction button, which
        // sends all four switches.
        EXPECT_TRUE(h.Sent(IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION).empty());
        EXPECT_TRUE(h.Exit());
    }
}

// Compares each form's whole tooltip list, so the order counts, and a missing or additional
// tooltip fails as well as a wrong text.
TEST(MicEnhancementPage, TooltipsOfEachForm)
{
    using Tools = std::vector<std::pair<int, std::u16string>>;
    // The trailing space is part of the expected text.
    const std::u16string uni = u"Allow recording from center only, eliminating side interference ";
    const std::u16string all = u"Apply microphone and speaker noise reduction (NR), and acoustic echo cancellation (AEC)";
    const std::pair<ULONG, Tools> cases[] = {
        { kStandard, Tools { { IDC_VOICE_RECOGNITION, u"Apply microphone noise reduction (NR)" }, { IDC_VOICE_SPEAKERPHONE, all },
                             { IDC_VOICE_OMNIDIRECTIONAL, u"Allow recording from all directions" },
                             { IDC_VOICE_UNIDIRECTIONAL, uni }, { IDC_VOICE_RESET, u"Reset to default" } } },
        { kAlternate, Tools { { IDC_VOICE_BEAM_BOX, uni }, { IDC_VOICE_ECHO_BOX, all }, { IDC_VOICE_RESET, u"Reset to default" } } },
    };
    for (const auto& [mask, tools] : cases) {
        SCOPED_TRACE(mask);
        PageHarness h(Scripted(mask, {}));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        EXPECT_EQ(h.Tooltips(h.Page(IDC_VOICE_RESET)), tools);
        EXPECT_EQ(h.Text(IDC_VOICE_RESET), u"Reset");
        if (mask == kAlternate) {
            EXPECT_EQ(h.Text(IDC_VOICE_BEAM_NOTE), u"(Directional Recording)");
        } else {
            EXPECT_EQ(h.Text(IDC_VOICE_LINK), u"Learn more about Voice Enhancements ...");
        }
        EXPECT_TRUE(h.Exit());
    }
}

using LanguagePage = orv::test::LanguagePage<CMicEnhancement>;
using orv::test::WM_TEST_LANGUAGE;

// Puts a page that answers the test's language message in place of the normal microphone page.
// Both creation methods are replaced, so the message is answered whichever form the feature mask
// brings up.
class LanguagePages final : public orv::test::RecordingPageFactory {
public:
    LanguagePages() : RecordingPageFactory(orv::ProgramPages()) {}
    std::unique_ptr<CMicEnhancement> Mic(ULONG flag8, ULONG flag10, CEchomereMain* main) override
    {
        return std::make_unique<LanguagePage>(flag8, flag10, main);
    }
    std::unique_ptr<CMicEnhancement> BrandedMic(CEchomereMain* main) override { return std::make_unique<LanguagePage>(main); }
};

// Starts each form, has the page switch language while it is showing, and then reads its control
// texts and one tooltip again. Texts set only when the page is created would still be the English
// ones here.
TEST(MicEnhancementPage, ALanguageChangeSetsTheTextsAndTipsAgain)
{
    struct Case {
        ULONG mask;
        std::vector<std::pair<int, std::u16string>> texts;
        int tipControl;
    };
    const Case cases[] = {
        { kStandard, { { IDC_VOICE_DIRECTION_GROUP, u"Strahlformung" }, { IDC_VOICE_UNIDIRECTIONAL, u"Nur von vorn" },
                       { IDC_VOICE_LINK, u"Mehr zur Sprachverbesserung ..." }, { IDC_VOICE_RESET, u"Reset" } },
          IDC_VOICE_UNIDIRECTIONAL },
        { kAlternate, { { IDC_VOICE_BEAM_BOX, u"Strahlformung" }, { IDC_VOICE_BEAM_NOTE, u"(Richtaufnahme)" } },
          IDC_VOICE_BEAM_BOX },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        PageHarnessOptions options = Scripted(c.mask, {});
        // Keeps the hook made by Scripted so that the new one can call it first. Simply assigning
        // a new hook would lose the driver's replies.
        auto stored = options.beforeBoot;
        options.beforeBoot = [stored](sim::Machine& m) {
            stored(m);
            orv::test::PlaceTestLanguage(m);
        };
        PageHarness h(options);
        LanguagePages pages;
        ASSERT_TRUE(h.Start(&pages));
        ASSERT_TRUE(h.SelectTab(kTab));
        HWND page = h.Page(IDC_VOICE_RESET);
        {
            sim::ProcessScope scope(h.Machine().Processes().Create({ .imageName = u"switch.exe" }));
            EXPECT_EQ(SendMessageW(page, WM_TEST_LANGUAGE, 0, 0), 1);
        }
        for (const auto& [id, text] : c.texts) {
            EXPECT_EQ(h.Text(id), text) << id;
        }
        // Without this flag a tooltip list that lacks the control would pass, as the comparison
        // inside the loop would never run.
        bool tipSeen = false;
        for (const auto& [id, text] : h.Tooltips(page)) {
            if (id == c.tipControl) {
                EXPECT_EQ(text, u"Nur von vorn aufnehmen");
                tipSeen = true;
            }
        }
        EXPECT_TRUE(tipSeen);
        EXPECT_TRUE(h.Exit());
    }
}

// The test library's temporary directory already ends in a separator, so the name is simply
// appended.
std::string PngPath(const std::string& name) { return ::testing::TempDir() + name; }

// The driver's feature word as stored under Settings\OEM: its microphone bits 3-6 (beam forming, speaker
// noise reduction, echo cancellation, noise reduction), and that it is the 4-byte binary value.
ULONG StoredSwitches(PageHarness& h)
{
    DWORD type = 0;
    const std::optional<std::vector<BYTE>> value = h.OemValue(u"AppsUpdates", &type);
    // These checks record a failure and go on, since a function that returns a value cannot use
    // the ASSERT forms. A missing value therefore gives 0 at the end instead of an access to an
    // empty optional.
    EXPECT_TRUE(value.has_value());
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(value ? value->size() : 0u, 4u);
    // 0x78 = 0x40 + 0x20 + 0x10 + 0x08, the four switches. The other bits of the stored word are
    // masked out so that they cannot disturb a comparison.
    return value ? WordOf(*value) & 0x78 : 0;
}

// The panel's set requests the driver took, in order.
std::vector<ULONG> SetOrder(PageHarness& h, uint64_t after)
{
    // The counterpart of SetsFrom for the real driver. Requests are fetched code by code, which
    // groups them by code, so they are gathered first and then sorted by sequence number to bring
    // back the order in which they were sent. Only those numbered above after are kept.
    std::vector<sim::IoRequest> all;
    for (ULONG code : kSetCodes) {
        for (const sim::IoRequest& r : h.Requests(code)) {
            if (r.sequence > after) {
                all.push_back(r);
            }
        }
    }
    std::sort(all.begin(), all.end(), [](const sim::IoRequest& a, const sim::IoRequest& b) { return a.sequence < b.sequence; });
    std::vector<ULONG> codes;
    for (const sim::IoRequest& r : all) {
        codes.push_back(r.ioControlCode);
    }
    return codes;
}

// A mark to take just before a click: SetOrder then returns only what the click caused. An empty
// log gives 0.
uint64_t LastSequence(PageHarness& h)
{
    const std::vector<sim::IoRequest> all = h.Machine().Io().Requests();
    return all.empty() ? 0 : all.back().sequence;
}

// On the real driver, which keeps the switches in its feature word: a driver with noise reduction, echo
// cancellation and speaker noise reduction on shows Speakerphone, and choosing Unidirectional keeps the
// three on; the choice is there again after a restart of the panel, and Omnidirectional then leaves echo
// cancellation and speaker noise reduction on.
TEST(MicEnhancementPage, TheChoiceLivesInTheDriverAcrossARestartOfThePanel)
{
    PageHarness h({ .featureMask = kStandard, .beforeBoot = [](sim::Machine& m) {
        // 0x70 = 0x40 + 0x20 + 0x10: noise reduction, echo cancellation and speaker noise
        // reduction on, beam forming off. It is written before the machine boots, so the driver
        // finds it when it starts.
        m.Registry().PutValue(std::u16string(PageHarness::kDriverKey) + u"\\Settings\\OEM", u"AppsUpdates", REG_BINARY, Word(0x70));
    } });
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    EXPECT_EQ(ModeShown(h), IDC_VOICE_SPEAKERPHONE);
    EXPECT_TRUE(h.Checked(IDC_VOICE_OMNIDIRECTIONAL));
    const std::vector<ULONG> four(std::begin(kSetCodes), std::begin(kSetCodes) + 4);
    uint64_t after = LastSequence(h);
    h.Click(IDC_VOICE_UNIDIRECTIONAL);
    EXPECT_EQ(SetOrder(h, after), four);
    // 0x70 with the beam-forming bit 0x08 added. The other three bits must come through unchanged,
    // although all four switches were sent again.
    EXPECT_EQ(StoredSwitches(h), 0x78u);

    // Only the panel ends and starts again. The harness and its machine stay, so what the new
    // panel shows must come from the driver.
    ASSERT_TRUE(h.Exit());
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    EXPECT_EQ(ModeShown(h), IDC_VOICE_SPEAKERPHONE);
    EXPECT_TRUE(h.Checked(IDC_VOICE_UNIDIRECTIONAL));
    EXPECT_EQ(Page(h).PictureShown(), UINT(IDB_VOICE_BEAM_ON));
    // The mark is taken again so that the earlier click and the restart are left out of the second
    // comparison.
    after = LastSequence(h);
    h.Click(IDC_VOICE_OMNIDIRECTIONAL);
    EXPECT_EQ(SetOrder(h, after), four);
    EXPECT_EQ(StoredSwitches(h), 0x70u);
    h.Click(IDC_VOICE_RECOGNITION);
    // Recognition sends 1, 0, 0, 0, so of the four bits only noise reduction, 0x40, is left.
    EXPECT_EQ(StoredSwitches(h), 0x40u);
    EXPECT_TRUE(h.Exit());
}

// The alternate form on the real driver: each box reaches the driver with noise reduction following; the
// mode word, which this driver does not serve, fails and goes to the debugger; "?" opens the vendor's
// about box, which Close ends.
TEST(MicEnhancementPage, TheAlternateFormOnTheRealDriverAndTheAboutBox)
{
    PageHarness h({ .featureMask = kAlternate | kVendor });
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectTab(kTab));
    EXPECT_FALSE(h.Checked(IDC_VOICE_BEAM_BOX));
    EXPECT_FALSE(h.Checked(IDC_VOICE_ECHO_BOX));
    h.Click(IDC_VOICE_BEAM_BOX);
    // Beam forming 0x08 plus the noise reduction that follows it, 0x40. Checking the echo box next
    // adds 0x20, giving 0x68, and clearing both boxes takes noise reduction away with them.
    EXPECT_EQ(StoredSwitches(h), 0x48u);
    h.Click(IDC_VOICE_ECHO_BOX);
    EXPECT_EQ(StoredSwitches(h), 0x68u);
    h.Click(IDC_VOICE_BEAM_BOX);
    h.Click(IDC_VOICE_ECHO_BOX);
    EXPECT_EQ(StoredSwitches(h), 0x00u);
    const std::vector<sim::IoRequest> modes = h.Requests(IOCTL_ECHOMERE_SET_MIC_ENHANCEMENT_MODE);
    // One mode word for each of the four clicks: a refused one does not keep the page from sending
    // the next.
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes.back().status, STATUS_INVALID_PARAMETER);
    EXPECT_NE(h.DebugOutput().find(u"The parameter is incorrect."), std::u16string::npos);

    sim::DialogScripts& scripts = h.Machine().Ctx().Service<sim::DialogScripts>();
    std::u16string caption;
    std::u16string link;
    // Starts as true, so the check for a disabled logo fails if the handler below never ran.
    bool logoEnabled = true;
    // Registered before the click because it acts while the box is open. It copies what it needs
    // into the outer variables, which are checked after the box has closed.
    scripts.When(IDD_VENDOR_ABOUT, [&](HWND dialog) {
        WCHAR text[64] {};
        GetWindowTextW(dialog, text, 64);
        caption = text;
        GetDlgItemTextW(dialog, IDC_ABOUT_LINK, text, 64);
        link = text;
        logoEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_ABOUT_LOGO)) != FALSE;
        UpdateWindow(dialog);
        sim::WriteWindowPng(h.Machine().Ctx().Service<sim::WindowManager>(), dialog, PngPath("voice_vendor_about.png"));
        // Sends the command a click on the OK-numbered button would send. It comes last because it
        // ends the dialog, and the texts and the picture have to be taken before that.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    h.Click(IDC_VOICE_ABOUT);
    EXPECT_EQ(scripts.Opens(IDD_VENDOR_ABOUT), 1u);
    EXPECT_TRUE(scripts.Failures().empty());
    EXPECT_EQ(caption, u"About");
    EXPECT_EQ(link, u"www.fortemedia.example");
    EXPECT_FALSE(logoEnabled);
    EXPECT_TRUE(h.Exit());
}

// Saves a picture of each form for viewing. It checks that the file could be written and compares
// nothing with a stored picture. Each form has its own file name, so the second does not replace
// the first.
TEST(MicEnhancementPage, BothFormsSaved)
{
    for (ULONG mask : { kStandard, kAlternate | kVendor }) {
        // The standard form is saved with beam forming off, showing Speakerphone with
        // Omnidirectional, and the alternate form with it on, so that both of its boxes are
        // checked.
        PageHarness h(Scripted(mask, { .nr = 1, .ec = 1, .snr = 1, .bf = mask == kStandard ? 0u : 1u }));
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.SelectTab(kTab));
        EXPECT_TRUE(h.SavePng(h.Window(), PngPath(mask == kStandard ? "voice_page.png" : "voice_page_alternate.png")));
        EXPECT_TRUE(h.Exit());
    }
}

}  // namespace
