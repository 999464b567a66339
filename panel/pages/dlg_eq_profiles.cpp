/*
 * Edits two 4-bit fields of one driver word through rows of preset buttons, and a separate
 * night-mode word through a check box. The link object holds both words: ReadEqState fills them,
 * UpdatePresetButtons shows them, and a click changes them in place before sending. Clicks on
 * presets and on Off buttons both end in ApplyPreset, Off being value 0. The preset table is
 * copied at binding time into two parallel vectors, which the handlers then walk by index.
 */
#include "pages/dlg_eq_profiles.h"

#include "app/echomere_main.h"
#include "pages/page_support.h"
#include "private_codes.h"
#include "res/eq_mic_resource_ids.h"
#include "res/panel_resource_ids.h"

namespace {

// Ties a button to the value it writes and the nibble it writes to. The values run from 1 to 4 in
// both rows; 0 is left for Off.
struct PresetRow {
    int button;
    ULONG value;
    LONG group;
    UINT tip;
};

// Speakers first, then headphones: a click takes the first checked button of its row in this order.
constexpr PresetRow kPresets[] = {
    { .button = IDC_EQ_SPEAKER_JAZZ, .value = 3, .group = CDlgEQProfiles::kHighNibble, .tip = IDS_EQ_TIP_JAZZ },
    { .button = IDC_EQ_SPEAKER_DANCE, .value = 2, .group = CDlgEQProfiles::kHighNibble, .tip = IDS_EQ_TIP_DANCE },
    { .button = IDC_EQ_SPEAKER_POP, .value = 4, .group = CDlgEQProfiles::kHighNibble, .tip = IDS_EQ_TIP_POP },
    { .button = IDC_EQ_SPEAKER_CLASSICAL, .value = 1, .group = CDlgEQProfiles::kHighNibble, .tip = IDS_EQ_TIP_CLASSICAL },
    { .button = IDC_EQ_HEADPHONE_JAZZ, .value = 3, .group = CDlgEQProfiles::kLowNibble, .tip = IDS_EQ_TIP_JAZZ },
    { .button = IDC_EQ_HEADPHONE_DANCE, .value = 2, .group = CDlgEQProfiles::kLowNibble, .tip = IDS_EQ_TIP_DANCE },
    { .button = IDC_EQ_HEADPHONE_POP, .value = 4, .group = CDlgEQProfiles::kLowNibble, .tip = IDS_EQ_TIP_POP },
    { .button = IDC_EQ_HEADPHONE_CLASSICAL, .value = 1, .group = CDlgEQProfiles::kLowNibble, .tip = IDS_EQ_TIP_CLASSICAL },
};

struct LabelRow {
    int id;
    UINT text;
    COLORREF color;
};

// Parallel to m_labels, which has room for exactly these five; a further row needs a larger array.
constexpr LabelRow kLabels[] = {
    { .id = IDC_EQ_LABEL_OFF, .text = IDS_EQ_COLUMN_OFF, .color = RGB(70, 70, 70) },
    { .id = IDC_EQ_LABEL_JAZZ, .text = IDS_EQ_COLUMN_JAZZ, .color = RGB(0, 163, 219) },
    { .id = IDC_EQ_LABEL_DANCE, .text = IDS_EQ_COLUMN_DANCE, .color = RGB(88, 187, 95) },
    { .id = IDC_EQ_LABEL_POP, .text = IDS_EQ_COLUMN_POP, .color = RGB(214, 33, 59) },
    { .id = IDC_EQ_LABEL_CLASSICAL, .text = IDS_EQ_COLUMN_CLASSICAL, .color = RGB(123, 120, 181) },
};

constexpr ULONG kNibble = 0xF;

}  // namespace

// The range runs from the speakers' Jazz to the speakers' Classical button and also takes in the
// headphones' Dance, Pop and Classical buttons, so all seven ids must stay within it.
BEGIN_MESSAGE_MAP(CDlgEQProfiles, CRGNDlg)
    ON_WM_CTLCOLOR()
    ON_CONTROL_RANGE(BN_CLICKED, IDC_EQ_SPEAKER_JAZZ, IDC_EQ_SPEAKER_CLASSICAL, OnPresetClicked)
    ON_BN_CLICKED(IDC_EQ_HEADPHONE_JAZZ, OnHeadphoneJazzClicked)
    ON_BN_CLICKED(IDC_EQ_HEADPHONE_OFF, OnHeadphoneOffClicked)
    ON_BN_CLICKED(IDC_EQ_SPEAKER_OFF, OnSpeakerOffClicked)
    ON_BN_CLICKED(IDC_EQ_NIGHT_MODE, OnNightModeClicked)
END_MESSAGE_MAP()

CDlgEQProfiles::CDlgEQProfiles(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}

CDlgEQProfiles::~CDlgEQProfiles() = default;

void CDlgEQProfiles::DoDataExchange(CDataExchange* dx)
{
    CRGNDlg::DoDataExchange(dx);
    if (!m_presetButtons.empty()) {
        return;                                  // the controls are bound once, at the first initialisation
    }
    // The tooltip must exist before the loop adds the buttons to it.
    m_tooltip.Ensure(this);
    for (const PresetRow& row : kPresets) {
        const CString tip = orv::PageString(*m_main, row.tip);
        // Each button is allocated on its own because MFC keeps the address of a CButton attached
        // to a window; growth of the vector moves only the pointers.
        auto button = std::make_unique<CButton>();
        button->SubclassDlgItem(UINT(row.button), this);
        m_tooltip.Add(button.get(), tip);
        m_presetButtons.push_back(std::move(button));
        m_presets.push_back({ .value = row.value, .group = row.group });
    }
    m_headphoneOff.SubclassDlgItem(IDC_EQ_HEADPHONE_OFF, this);
    m_speakerOff.SubclassDlgItem(IDC_EQ_SPEAKER_OFF, this);
    m_nightMode.SubclassDlgItem(IDC_EQ_NIGHT_MODE, this);
    for (size_t i = 0; i < std::size(kLabels); ++i) {
        m_labels[i].SubclassDlgItem(UINT(kLabels[i].id), this);
    }
}

BOOL CDlgEQProfiles::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    m_fontScaler.Apply(AfxGetResourceHandle(), m_hWnd, IDD, 96.0);
    SetTexts();
    m_tooltip.Add(&m_nightMode, orv::PageString(*m_main, IDS_EQ_TIP_NIGHT_MODE));
    m_tooltip.Add(&m_headphoneOff, orv::PageString(*m_main, IDS_EQ_TIP_HEADPHONES_OFF));
    m_tooltip.Add(&m_speakerOff, orv::PageString(*m_main, IDS_EQ_TIP_SPEAKERS_OFF));
    // The buttons are set only when both words were read; otherwise they stay as the template made
    // them.
    if (ReadEqState()) {
        UpdatePresetButtons();
    }
    return TRUE;
}

BOOL CDlgEQProfiles::PreTranslateMessage(MSG* msg)
{
    m_tooltip.Relay(msg);
    return CRGNDlg::PreTranslateMessage(msg);
}

// The night-mode request is not sent when the profile request fails.
bool CDlgEQProfiles::ReadEqState()
{
    return orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_GET_EQ_PROFILE) &&
           orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_GET_NIGHTMODE_SETTING);
}

int CDlgEQProfiles::ApplyPreset(OVEQProfile profile)
{
    // A reference, so the edits below land in the link itself, where the request takes its word
    // from.
    ULONG& word = m_main->Link().EqProfileWord;
    const ULONG nibble = profile.value & kNibble;
    // With a word of 0x32, value 4 for the high nibble gives 0x02 | 0x40 = 0x42, and for the low
    // nibble 0x30 | 0x04 = 0x34. For both, the factor 0x11 copies the nibble: 3 becomes 0x33. A
    // group that is none of the three changes nothing, but the word is still sent.
    if (profile.group == kHighNibble) {
        word = (word & ~0xF0u) | (nibble << 4);
    } else if (profile.group == kLowNibble) {
        word = (word & ~0x0Fu) | nibble;
    } else if (profile.group == kBothNibbles) {
        word = (word & ~0xFFu) | (nibble * 0x11);
    }
    orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_SET_EQ_PROFILE);
    return 1;
}

void CDlgEQProfiles::UpdatePresetButtons()
{
    const ULONG word = m_main->Link().EqProfileWord;
    // Bits 8-31 stay in both masked words, so a word from outside the panel may check both Off buttons
    // beside a preset.
    const ULONG headphones = word & ~0xF0u;
    // For a word of 0x32 headphones is 0x02 and speakers 0x30, so neither Off button is checked.
    // The limits 5 and 0x50 are the first values past preset 4 in each nibble.
    const ULONG speakers = word & ~0x0Fu;
    if (headphones == 0 || headphones >= 5) {
        m_headphoneOff.SetCheck(BST_CHECKED);
    }
    if (speakers == 0 || speakers >= 0x50) {
        m_speakerOff.SetCheck(BST_CHECKED);
    }
    for (size_t i = 0; i < m_presetButtons.size(); ++i) {
        // Unlike the masked words above, this keeps the one nibble alone: 0x132 still shows Dance
        // for the headphones (2) and Jazz for the speakers (3), although both Off tests succeed.
        const ULONG shown = m_presets[i].group == kHighNibble ? (word & 0xFF) >> 4 : word & kNibble;
        m_presetButtons[i]->SetCheck(shown == m_presets[i].value ? BST_CHECKED : BST_UNCHECKED);
    }
    m_nightMode.SetCheck(m_main->Link().NightModeSetting != 0 ? BST_CHECKED : BST_UNCHECKED);
}

// UpdatePresetButtons only ever checks the Off buttons, so a check left from an earlier word goes
// away through this call.
void CDlgEQProfiles::ClearOffButtons()
{
    m_headphoneOff.SetCheck(BST_UNCHECKED);
    m_speakerOff.SetCheck(BST_UNCHECKED);
}

void CDlgEQProfiles::RefreshTexts()
{
    SetTexts();
    m_tooltip.Update(&m_nightMode, orv::PageString(*m_main, IDS_EQ_TIP_NIGHT_MODE));
    m_tooltip.Update(&m_headphoneOff, orv::PageString(*m_main, IDS_EQ_TIP_HEADPHONES_OFF));
    m_tooltip.Update(&m_speakerOff, orv::PageString(*m_main, IDS_EQ_TIP_SPEAKERS_OFF));
}

void CDlgEQProfiles::SetTexts()
{
    orv::SetItemString(*this, IDC_EQ_NIGHT_MODE, *m_main, IDS_EQ_NIGHT_MODE);
    for (const LabelRow& label : kLabels) {
        orv::SetItemString(*this, label.id, *m_main, label.text);
    }
}

HBRUSH CDlgEQProfiles::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor)
{
    // The base class runs first and supplies the brush; the label's colour is set afterwards so
    // that it overrides any text colour chosen there.
    HBRUSH brush = CRGNDlg::OnCtlColor(dc, wnd, ctlColor);
    const int id = wnd ? wnd->GetDlgCtrlID() : 0;
    for (const LabelRow& label : kLabels) {
        if (label.id == id) {
            dc->SetTextColor(label.color);
        }
    }
    return brush;
}

// The id only tells which row was clicked; the preset itself comes from the check states. A click
// on the headphones' Pop finds group 80, passes over the four speaker buttons and applies value 4,
// turning 0x32 into 0x34. If no button of the row is checked, nothing is sent.
void CDlgEQProfiles::OnPresetClicked(UINT id)
{
    LONG group = 0;
    for (const PresetRow& row : kPresets) {
        if (UINT(row.button) == id) {
            group = row.group;
        }
    }
    OffButton(group).SetCheck(BST_UNCHECKED);
    for (size_t i = 0; i < m_presetButtons.size(); ++i) {
        if (m_presets[i].group == group && m_presetButtons[i]->GetCheck() == BST_CHECKED) {
            ApplyPreset(m_presets[i]);
            return;
        }
    }
}

// The headphone row's Jazz button lies outside the id range of the other seven.
void CDlgEQProfiles::OnHeadphoneJazzClicked() { OnPresetClicked(IDC_EQ_HEADPHONE_JAZZ); }

// Clears the row's presets by hand, then writes 0 to its nibble alone: switching the speakers off
// turns 0x34 into 0x04 and leaves the headphones' preset in place.
void CDlgEQProfiles::OnOffClicked(LONG group)
{
    for (size_t i = 0; i < m_presetButtons.size(); ++i) {
        if (m_presets[i].group == group) {
            m_presetButtons[i]->SetCheck(BST_UNCHECKED);
        }
    }
    ApplyPreset({ .value = 0, .group = group });
}

void CDlgEQProfiles::OnNightModeClicked()
{
    // Stored in the link before the send, which takes the value from there. Only a plainly checked
    // box counts as on.
    m_main->Link().NightModeSetting = m_nightMode.GetCheck() == BST_CHECKED ? 1 : 0;
    orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_SET_NIGHTMODE_SETTING);
}
