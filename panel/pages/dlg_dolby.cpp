/*
 * Unpacks a driver word into three on/off flags, shows them as check boxes and logos, and on a
 * click packs all three back into a word and sends it. Requests leave their answers in the object
 * Link() returns, so a field is read there after its send succeeded. The samples take a separate
 * path: a click starts a player and a timer, and the timer's tick stops the player, frees the
 * button and redraws the page. One row table ties a switch's controls, pictures and sample
 * together; its index is also the flag index, the word bit and, plus one, the timer id.
 */
#include "pages/dlg_dolby.h"

#include "app/echomere_main.h"
#include "app/maker_key.h"
#include "pages/page_support.h"
#include "private_codes.h"
#include "res/dolby_resource_ids.h"

namespace {

using qhda::IOCTL_ECHOMERE_GET_DOLBY_SETTING;
using qhda::IOCTL_ECHOMERE_GET_DSR_INFO;
using qhda::IOCTL_ECHOMERE_QUERY_DEVICE_STATUS;
using qhda::IOCTL_ECHOMERE_SET_DOLBY_SETTING;

// Below this version neither the get nor the set request for the setting is sent.
constexpr ULONG kMinEqVersion = 10;
constexpr ULONG kClassicModeBit = 0x4;     // redirection word
constexpr ULONG kHeadphoneBit = 0x4;       // device status word
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr WCHAR kAppPathsKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";
// A size in bytes: the buffer built from it holds 255 / 2 = 127 WCHARs.
constexpr size_t kFolderBytes = 255;
constexpr size_t kProLogicLogo = 3;

// One switch: its box, logo (on and off pictures), sample button, tooltip, the player the sample uses and
// where it plays, and its sample file.
struct SwitchRow {
    int box;
    int logo;
    UINT on;
    UINT off;
    int play;
    UINT tip;
    // An index into Players(), which is not the switch's own index: Virtual Speaker uses player 1
    // and Headphone player 0.
    size_t player;
    ULONG endpoint;
    const WCHAR* sample;
};

// Indexed by Switch, so the rows must stay in word-bit order; swapping two would send one switch's
// state in the other's bit.
constexpr SwitchRow kRows[CDlgDolby::kSwitches] = {
    { .box = IDC_DOLBY_SPEAKER_BOX, .logo = IDC_DOLBY_SPEAKER_LOGO, .on = IDJ_DOLBY_SPEAKER_ON,
      .off = IDJ_DOLBY_SPEAKER_OFF, .play = IDC_DOLBY_SPEAKER_PLAY, .tip = IDS_DOLBY_TIP_SPEAKER, .player = 1,
      .endpoint = 16, .sample = u"DolbyVirtualSpeakerMusic.wav" },
    { .box = IDC_DOLBY_HEADPHONE_BOX, .logo = IDC_DOLBY_HEADPHONE_LOGO, .on = IDJ_DOLBY_HEADPHONE_ON,
      .off = IDJ_DOLBY_HEADPHONE_OFF, .play = IDC_DOLBY_HEADPHONE_PLAY, .tip = IDS_DOLBY_TIP_HEADPHONE, .player = 0,
      .endpoint = 80, .sample = u"DolbyHeadphoneMusic.wav" },
    { .box = IDC_DOLBY_LIVE_BOX, .logo = IDC_DOLBY_LIVE_LOGO, .on = IDJ_DOLBY_LIVE_ON, .off = IDJ_DOLBY_LIVE_OFF,
      .play = IDC_DOLBY_LIVE_PLAY, .tip = IDS_DOLBY_TIP_LIVE, .player = 2, .endpoint = 32,
      .sample = u"DolbyDigitalLiveMusic.wav" },
};

// Parallel to m_logos and m_logoIds: the first three follow the Switch order, and the fourth is
// the one kProLogicLogo indexes.
constexpr int kLogoControls[] = { IDC_DOLBY_SPEAKER_LOGO, IDC_DOLBY_HEADPHONE_LOGO, IDC_DOLBY_LIVE_LOGO,
                                  IDC_DOLBY_PRO_LOGIC_LOGO };

// Classic Mode moves the headphone sample to the speakers, where Virtual Speaker's own sample may play.
constexpr ULONG kSpeakerEndpoint = 16;

// The timer of a switch's sample button: 1, 2, 3.
UINT_PTR TimerOf(size_t which) { return UINT_PTR(which + 1); }

}  // namespace

// The range entry needs the three box ids to lie between the speaker's and the live box's;
// OnSwitchClicked then finds the row by id.
BEGIN_MESSAGE_MAP(CDlgDolby, CRGNDlg)
    ON_CONTROL_RANGE(BN_CLICKED, IDC_DOLBY_SPEAKER_BOX, IDC_DOLBY_LIVE_BOX, OnSwitchClicked)
    ON_BN_CLICKED(IDC_DOLBY_SPEAKER_PLAY, OnSpeakerPlay)
    ON_BN_CLICKED(IDC_DOLBY_HEADPHONE_PLAY, OnHeadphonePlay)
    ON_BN_CLICKED(IDC_DOLBY_LIVE_PLAY, OnLivePlay)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CDlgDolby::CDlgDolby(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}

// An entry in m_timers is nonzero only while its sample runs, so just the pending timers are
// killed, and only if the window still exists to own them.
CDlgDolby::~CDlgDolby()
{
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        for (UINT_PTR& timer : m_timers) {
            if (timer != 0) {
                KillTimer(timer);
                timer = 0;
            }
        }
    }
}

void CDlgDolby::DoDataExchange(CDataExchange* dx)
{
    CRGNDlg::DoDataExchange(dx);
    if (m_bound) {
        return;                                  // the controls are bound once, at the first initialisation
    }
    m_bound = true;
    for (size_t i = 0; i < m_logos.size(); ++i) {
        m_logos[i].SubclassDlgItem(UINT(kLogoControls[i]), this);
    }
    for (size_t i = 0; i < kSwitches; ++i) {
        m_playButtons[i].SubclassDlgItem(UINT(kRows[i].play), this);
        m_boxes[i].SubclassDlgItem(UINT(kRows[i].box), this);
    }
    m_notice.SubclassDlgItem(IDC_DOLBY_NOTICE, this);
}

BOOL CDlgDolby::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    m_fontScaler.Apply(AfxFindResourceHandle(MAKEINTRESOURCEW(IDD), MAKEINTRESOURCEW(RT_DIALOG)), m_hWnd, IDD, 96.0);
    SetBackgroundMode(4);
    m_tooltip.Ensure(this);
    SetTooltips(false);
    m_playing = {};
    // A failed read leaves the flags as they were, so they are cleared here and the page starts
    // with all switches off.
    if (!ReadDolbySetting()) {
        m_switches = {};
    }
    UpdateControls();
    const CString test = orv::PageString(*m_main, IDS_TEST_TIP);
    for (CButtonST& button : m_playButtons) {
        button.m_bGreyWhenDisabled = FALSE;
        button.SetBitmaps(IDB_PLAY_BUTTON, kWhite);
        button.SetTooltip(test, TRUE);
    }

    HKEY key = nullptr;
    if (orv::OpenPanelKey(HKEY_LOCAL_MACHINE, kAppPathsKey, KEY_READ, &key) == ERROR_SUCCESS) {
        WCHAR folder[kFolderBytes / sizeof(WCHAR)] {};
        if (orv::ReadBoundedString(key, u"Path", folder, std::size(folder))) {
            m_sampleFolder = folder;
        }
        RegCloseKey(key);
    }
    for (size_t i = 0; i < kSwitches; ++i) {
        // Without a folder from the registry the path is the bare file name; with one, a backslash
        // and the name are appended to it.
        m_samplePaths[i] = m_sampleFolder.IsEmpty() ? CString(kRows[i].sample)
                                                    : m_sampleFolder + CString(u"\\") + CString(kRows[i].sample);
    }
    return TRUE;
}

BOOL CDlgDolby::PreTranslateMessage(MSG* msg)
{
    m_tooltip.Relay(msg);
    return CRGNDlg::PreTranslateMessage(msg);
}

// Bit i of the word becomes flag i: a word of 5 (binary 101) turns Virtual Speaker and Digital
// Live on and Headphone off. An old driver is ruled out before the request is tried.
bool CDlgDolby::ReadDolbySetting()
{
    if (m_main->Link().EqVersion < kMinEqVersion || !orv::SendOrLog(*m_main, IOCTL_ECHOMERE_GET_DOLBY_SETTING)) {
        return false;
    }
    const ULONG word = m_main->Link().DolbySetting;
    for (size_t i = 0; i < kSwitches; ++i) {
        m_switches[i] = (word >> i) & 1;
    }
    return true;
}

// Rebuilds the word from the flags alone: flags 1, 0, 1 give 1 | 4 = 5. The link's field is set
// first because the request carries no argument of its own.
bool CDlgDolby::WriteDolbySetting()
{
    ULONG word = 0;
    for (size_t i = 0; i < kSwitches; ++i) {
        word |= ULONG(m_switches[i] != 0) << i;
    }
    m_main->Link().DolbySetting = word;
    return m_main->Link().EqVersion >= kMinEqVersion && orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_DOLBY_SETTING);
}

void CDlgDolby::UpdateControls()
{
    // Both words are fetched afresh, since the plug and the redirection can change while the page
    // is open. If either request fails, the controls keep their present look.
    if (!orv::SendOrLog(*m_main, IOCTL_ECHOMERE_GET_DSR_INFO) ||
        !orv::SendOrLog(*m_main, IOCTL_ECHOMERE_QUERY_DEVICE_STATUS)) {
        return;
    }
    const bool classic = (m_main->Link().DsrInfo & kClassicModeBit) != 0;
    const bool headphone = (m_main->Link().DeviceStatus & kHeadphoneBit) != 0;
    // Classic Mode with a headphone plugged leaves the speakers nothing to virtualize; the headphone switch
    // needs a headphone; Digital Live is always usable.
    const bool usable[kSwitches] = { !(classic && headphone), headphone, true };
    for (size_t i = 0; i < kSwitches; ++i) {
        const SwitchRow& row = kRows[i];
        ShowLogo(i, m_switches[i] ? row.on : row.off);
        m_boxes[i].SetCheck(m_switches[i] ? BST_CHECKED : BST_UNCHECKED);
        // Digital Live's enabled state is left alone, so a redraw caused by another sample ending
        // does not enable its play button while its own sample still runs.
        if (i != kLive) {
            m_logos[i].EnableWindow(usable[i]);
            m_boxes[i].EnableWindow(usable[i]);
            EnablePlay(Switch(i), usable[i]);
        }
        m_logos[i].ShowWindow(SW_SHOW);
    }
    m_notice.m_bGreyWhenDisabled = FALSE;
    m_notice.SetBitmaps(IDB_DOLBY_NOTICE, kWhite);
    m_notice.SetTooltip(orv::PageString(*m_main, IDS_DOLBY_NOTICE), TRUE);
    m_notice.EnableWindow(TRUE);
    m_notice.ShowWindow(SW_SHOW);
    ShowLogo(kProLogicLogo, IDJ_DOLBY_PRO_LOGIC);
    m_logos[kProLogicLogo].ShowWindow(SW_SHOW);
}

void CDlgDolby::RefreshTexts()
{
    const CString test = orv::PageString(*m_main, IDS_TEST_TIP);
    for (CButtonST& button : m_playButtons) {
        button.SetTooltip(test, TRUE);
    }
    SetTooltips(true);
}

UINT CDlgDolby::LogoShown(int control) const
{
    for (size_t i = 0; i < m_logos.size(); ++i) {
        if (kLogoControls[i] == control) {
            return m_logoIds[i];
        }
    }
    return 0;
}

// Drops the old picture before loading the new one and records the id only when the load succeeds,
// so LogoShown reports 0 after a failure.
void CDlgDolby::ShowLogo(size_t logo, UINT pictureId)
{
    CPictureEx& picture = m_logos[logo];
    picture.Unload();
    m_logoIds[logo] = picture.LoadResourcePicture(MAKEINTRESOURCEW(pictureId), u"JPG") ? pictureId : 0;
    picture.StartDrawing();
}

void CDlgDolby::EnablePlay(Switch which, bool enable)
{
    if (!m_main->Hidden()) {
        m_playButtons[which].EnableWindow(enable);
    }
}

// The first call, from OnInitDialog, must add the tips; later calls, after a language change,
// replace the text of tips that already exist.
void CDlgDolby::SetTooltips(bool update)
{
    for (size_t i = 0; i < kSwitches; ++i) {
        const CString tip = orv::PageString(*m_main, kRows[i].tip);
        if (update) {
            m_tooltip.Update(&m_boxes[i], tip);
        } else {
            m_tooltip.Add(&m_boxes[i], tip);
        }
    }
}

// The loop changes only the clicked switch's logo and flag, but the send carries all three flags,
// because the driver takes them as one word.
void CDlgDolby::OnSwitchClicked(UINT id)
{
    for (size_t i = 0; i < kSwitches; ++i) {
        if (UINT(kRows[i].box) != id) {
            continue;
        }
        // An indeterminate box counts as on, like a checked one.
        const bool on = m_boxes[i].GetCheck() != BST_UNCHECKED;
        ShowLogo(i, on ? kRows[i].on : kRows[i].off);
        m_switches[i] = on ? 1 : 0;
    }
    if (!WriteDolbySetting()) {
        MessageBox(u"Error applying Dolby settings !", nullptr, MB_OK);
    }
}

// A window timer repeats until it is killed; OnTimer kills it at its first tick, which makes this
// a single wait of 9.5 seconds.
void CDlgDolby::StartPlayTimer(Switch which)
{
    m_playing[which] = 1;
    m_playButtons[which].EnableWindow(FALSE);
    m_timers[which] = SetTimer(TimerOf(which), kPlayMs);
}

void CDlgDolby::OnSpeakerPlay()
{
    // The flag refuses a second start, not the button's state: UpdateControls can enable this
    // button again while the sample runs, for instance when the headphone sample's timer ends
    // first.
    if (m_playing[kSpeaker]) {
        return;
    }
    m_playButtons[kSpeaker].EnableWindow(FALSE);
    m_main->Players()[kRows[kSpeaker].player].Start(kRows[kSpeaker].endpoint, m_samplePaths[kSpeaker]);
    StartPlayTimer(kSpeaker);
}

void CDlgDolby::OnHeadphonePlay()
{
    if (m_playing[kHeadphone]) {
        return;
    }
    // Classic Mode is asked for at the click because it decides the endpoint and may have changed
    // since the page was drawn. Without an answer nothing starts and the button stays available.
    if (!orv::SendOrLog(*m_main, IOCTL_ECHOMERE_GET_DSR_INFO)) {
        return;
    }
    orv::TestSamplePlayer& player = m_main->Players()[kRows[kHeadphone].player];
    // With bit 2 clear the sample goes to endpoint 80. With it set, it goes to endpoint 16, but
    // only while Virtual Speaker's sample is not using that output.
    if ((m_main->Link().DsrInfo & kClassicModeBit) == 0) {
        player.Start(kRows[kHeadphone].endpoint, m_samplePaths[kHeadphone]);
    } else if (!m_playing[kSpeaker]) {
        player.Start(kSpeakerEndpoint, m_samplePaths[kHeadphone]);
    }
    StartPlayTimer(kHeadphone);
}

void CDlgDolby::OnLivePlay()
{
    if (m_playing[kLive]) {
        return;
    }
    m_playButtons[kLive].EnableWindow(FALSE);
    m_main->Players()[kRows[kLive].player].Start(kRows[kLive].endpoint, m_samplePaths[kLive]);
    StartPlayTimer(kLive);
}

void CDlgDolby::OnTimer(UINT_PTR id)
{
    for (size_t i = 0; i < kSwitches; ++i) {
        if (TimerOf(i) != id) {
            continue;
        }
        m_main->Players()[kRows[i].player].Stop();
        m_playing[i] = 0;
        // Enabled first, then UpdateControls may disable it again, as when the headphone was
        // unplugged during the sample. Digital Live depends on this line, since UpdateControls
        // skips its button.
        m_playButtons[i].EnableWindow(TRUE);
        KillTimer(id);
        m_timers[i] = 0;
        UpdateControls();
        return;
    }
}
