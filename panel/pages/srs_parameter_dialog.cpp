/*
 * Edits the SRS parameter block held by the main window's driver link. Three tables tie control
 * ids to members of the block, so loading and storing are loops over the same tables and a new
 * field needs just a table row. GetParameters requests the block and fills the controls;
 * SetParameters collects the controls into the block and requests the write. The requests carry no
 * data of their own, so the block in the link is the state both share. Slider labels are refreshed
 * on loading and whenever a slider draws itself.
 */
#include "pages/srs_parameter_dialog.h"

#include <algorithm>

#include "app/echomere_main.h"
#include "pages/dlg_srs.h"
#include "pages/page_support.h"
#include "pages/srs_level.h"
#include "private_codes.h"

using qhda::IOCTL_ECHOMERE_GET_SRS_PARAMETERS;
using qhda::IOCTL_ECHOMERE_SET_SRS_PARAMETERS;
using qhda::SrsParameters;

// Items in the order they are added; the lists sort them, and the stored indices are the sorted ones.
const std::array<CSRSTest::ListField, 5> CSRSTest::kLists { {
    { 3313, &SrsParameters::OutputMode,
      { u"kSrsTruSurroundHDOutput2_0_0", u"kSrsTruSurroundHDOutputHeadphone", u"kSrsTruSurroundHDOutput2_0_1",
        u"kSrsTruSurroundHDOutput3_0_0", u"kSrsTruSurroundHDOutput3_0_1", u"kSrsTruSurroundHDNumOutputModes" } },
    { 3314, &SrsParameters::InputMode,
      { u"kSrsTruSurroundHDInput1_0_1", u"kSrsTruSurroundHDInput2_0_1", u"kSrsTruSurroundHDInput2_1_1",
        u"kSrsTruSurroundHDInput2_2_1", u"kSrsTruSurroundHDInput3_0_1", u"kSrsTruSurroundHDInput3_1_1",
        u"kSrsTruSurroundHDInput3_2_1", u"kSrsTruSurroundHDInput3_3_1", u"kSrsTruSurroundHDInputLtRt",
        u"kSrsTruSurroundHDInput3_2_1_BSDigital", u"kSrsTruSurroundHDInputPL2_Music", u"kSrsTruSurroundHDInputCSII",
        u"kSrsTruSurroundHDNumInputModes" } },
    { 3319, &SrsParameters::TruBassFrontSpeakerSize,
      { u"kSrsTruBassSpeakerLFResponse40Hz", u"kSrsTruBassSpeakerLFResponse60Hz", u"kSrsTruBassSpeakerLFResponse100Hz",
        u"kSrsTruBassSpeakerLFResponse150Hz", u"kSrsTruBassSpeakerLFResponse200Hz", u"kSrsTruBassSpeakerLFResponse250Hz",
        u"kSrsTruBassSpeakerLFResponse300Hz", u"kSrsTruBassSpeakerLFResponse400Hz", u"kSrsTruBassNumSpeakerSizes" } },
    { 3320, &SrsParameters::TruBassSubSpeakerSize,
      { u"kSrsTruBassSpeakerLFResponse40Hz", u"kSrsTruBassSpeakerLFResponse60Hz", u"kSrsTruBassSpeakerLFResponse100Hz",
        u"kSrsTruBassSpeakerLFResponse150Hz", u"kSrsTruBassSpeakerLFResponse200Hz", u"kSrsTruBassSpeakerLFResponse250Hz",
        u"kSrsTruBassSpeakerLFResponse300Hz", u"kSrsTruBassSpeakerLFResponse400Hz", u"kSrsTruBassNumSpeakerSizes" } },
    { 3324, &SrsParameters::Srs3dMode,
      { u"kSrsSRS3DMono", u"kSrsSRS3DSingleSpeaker", u"kSrsSRS3DStereo", u"kSrsSRS3DExtreme", u"kSrsSRS3DModeSize" } },
} };

// A check box and the field it stands for; the ids follow no order, so the pairing exists only
// here.
const std::array<CSRSTest::CheckField, 10> CSRSTest::kChecks { {
    { 3309, &SrsParameters::SurroundEnable },
    { 3316, &SrsParameters::DialogClarityEnable },
    { 3308, &SrsParameters::DefinitionFrontEnable },
    { 3310, &SrsParameters::DefinitionCenterEnable },
    { 3311, &SrsParameters::TruBassFrontEnable },
    { 3318, &SrsParameters::TruBassSubEnable },
    { 3321, &SrsParameters::Srs3dEnable },
    { 3344, &SrsParameters::HighBitRate },
    { 3323, &SrsParameters::FocusEnable },
    { 3322, &SrsParameters::LimiterEnable },
} };

// Slider, value label and field. The sliders lie in 3280 to 3287 and 3325 to 3329, which the
// custom-draw range of the message map has to cover.
const std::array<CSRSTest::LevelField, 13> CSRSTest::kLevels { {
    { 3325, 3330, &SrsParameters::OutputGain },
    { 3326, 3331, &SrsParameters::InputGain },
    { 3327, 3332, &SrsParameters::BypassGain },
    { 3282, 3333, &SrsParameters::SurroundLevel },
    { 3329, 3335, &SrsParameters::DialogClarityLevel },
    { 3328, 3334, &SrsParameters::DefinitionFrontLevel },
    { 3280, 3336, &SrsParameters::DefinitionCenterLevel },
    { 3283, 3337, &SrsParameters::TruBassSubLevel },
    { 3281, 3338, &SrsParameters::TruBassFrontLevel },
    { 3284, 3341, &SrsParameters::Srs3dSpace },
    { 3287, 3342, &SrsParameters::Srs3dCenter },
    { 3286, 3339, &SrsParameters::FocusLevel },
    { 3285, 3340, &SrsParameters::LimiterLevel },
} };

namespace {

// Below this version neither a read nor a write is sent.
constexpr ULONG kMinimumEqVersion = 10;

}  // namespace

BEGIN_MESSAGE_MAP(CSRSTest, CDialog)
    ON_BN_CLICKED(IDC_GET, GetParameters)
    ON_BN_CLICKED(IDC_SET, SetParameters)
    ON_NOTIFY_RANGE(NM_CUSTOMDRAW, 3280, 3329, OnCustomDrawSlider)
END_MESSAGE_MAP()

CSRSTest::CSRSTest(CDlgSRS* page) : CDialog(IDD, page), m_main(page->Main()) {}
CSRSTest::~CSRSTest() = default;

void CSRSTest::DoDataExchange(CDataExchange* dx) { CDialog::DoDataExchange(dx); }

BOOL CSRSTest::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_fontScaler.Apply(AfxGetResourceHandle(), m_hWnd, IDD, 96.0);
    for (const ListField& list : kLists) {
        for (const char16_t* item : list.items) {
            // Lists shorter than the array end in null entries.
            if (item != nullptr) {
                // Sorting moves the items: "...100Hz" comes before "...40Hz", so the 40 Hz item is
                // added first but ends at index 7, after the item with "Num" and six others.
                SendDlgItemMessage(list.id, CB_ADDSTRING, 0, LPARAM(reinterpret_cast<ULONG_PTR>(item)));
            }
        }
        // Gives the list a selection even when GetParameters returns early.
        SendDlgItemMessage(list.id, CB_SETCURSEL, 0);
    }
    for (const LevelField& level : kLevels) {
        // The range must be set before any position, because a trackbar limits positions to its
        // range.
        SendDlgItemMessage(level.slider, TBM_SETRANGE, FALSE, LPARAM(MAKELONG(orv::kSrsSliderMin, orv::kSrsSliderMax)));
    }
    // Last, since it needs the filled lists and the slider ranges.
    GetParameters();
    return TRUE;
}

// OK only ends the dialog: what Set did not send is dropped.
void CSRSTest::OnOK() { EndDialog(IDOK); }

void CSRSTest::GetParameters()
{
    if (m_main->Link().EqVersion < kMinimumEqVersion) {
        return;
    }
    // On failure the controls keep what they showed, and the block is not read.
    if (!orv::SendOrLog(*m_main, IOCTL_ECHOMERE_GET_SRS_PARAMETERS)) {
        return;
    }
    // A reference to the link's own block, which the request above has just filled.
    const SrsParameters& block = m_main->Link().SrsParameters;
    for (const ListField& list : kLists) {
        // An index the list lacks selects nothing.
        SendDlgItemMessage(list.id, CB_SETCURSEL, WPARAM(block.*list.field));
    }
    for (const CheckField& check : kChecks) {
        // Any nonzero value shows as checked; a later Set stores it as 1.
        SendDlgItemMessage(check.id, BM_SETCHECK, block.*check.field != 0 ? BST_CHECKED : BST_UNCHECKED);
    }
    for (const LevelField& level : kLevels) {
        SendDlgItemMessage(level.slider, TBM_SETPOS, TRUE, orv::SrsSliderPosition(block.*level.field));
        // The label gets the level itself, not the limited position: 2.5 puts the slider at 100
        // and writes "2.50", until the next custom draw writes the slider's "1.00".
        ShowLevel(level.label, block.*level.field);
    }
}

void CSRSTest::SetParameters()
{
    SrsParameters& block = m_main->Link().SrsParameters;
    // A block not marked valid is neither changed nor sent.
    if (m_main->Link().EqVersion < kMinimumEqVersion || block.Valid != 1) {
        return;
    }
    // Fields outside the three tables go back as they are in the block.
    for (const ListField& list : kLists) {
        block.*list.field = int32_t(SendDlgItemMessage(list.id, CB_GETCURSEL));
    }
    for (const CheckField& check : kChecks) {
        block.*check.field = uint32_t(SendDlgItemMessage(check.id, BM_GETCHECK));
    }
    for (const LevelField& level : kLevels) {
        // Levels come back in hundredths, so even an untouched one may change: 0.789 was shown at
        // position 78 and is stored as 0.78.
        block.*level.field = orv::SrsLevelOf(int(SendDlgItemMessage(level.slider, TBM_GETPOS)));
    }
    // Must follow the loops, because the request passes just its code and the values travel in the
    // link's block.
    orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_SRS_PARAMETERS);
}

// Any drawing stage: the label follows the slider while it is dragged or redrawn.
void CSRSTest::OnCustomDrawSlider(UINT id, NMHDR*, LRESULT* result)
{
    *result = 0;
    // The message range also takes in ids of lists and check boxes, so an id that is no slider of
    // the table is ignored.
    const auto level = std::find_if(kLevels.begin(), kLevels.end(), [id](const LevelField& l) { return UINT(l.slider) == id; });
    if (level != kLevels.end()) {
        ShowLevel(level->label, orv::SrsLevelOf(int(SendDlgItemMessage(level->slider, TBM_GETPOS))));
    }
}

void CSRSTest::ShowLevel(int label, float level)
{
    char text[orv::kSrsLabelChars] {};
    // Cut to 15 characters and a terminator, which matters for huge levels: the largest float
    // would need 39 digits before the point.
    orv::FormatSrsLevel(level, text, sizeof text);
    char16_t wide[orv::kSrsLabelChars] {};
    // Both buffers have the same length and the text is plain ASCII, so copying each char widens
    // it correctly, terminator included.
    std::copy(std::begin(text), std::end(text), wide);
    SetDlgItemText(label, wide);
}
