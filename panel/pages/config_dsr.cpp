/*
 * Runs a dialog with two redirection check boxes, speaker to headphone and headphone to speakers,
 * and a play/stop row for trying each output. Opening loads the two flags from the driver or,
 * failing that, the registry. A click on a box updates its flag, stores the mode value, sends both
 * flags to the driver and redraws the routing picture. The picture is worked out from the
 * redirection flags, the plugged state and the playing flags, so handlers set flags first and
 * redraw afterwards. OK and Cancel share one closing path that detaches the owner and stops the
 * samples.
 */
#include "pages/config_dsr.h"

#include "app/echomere_main.h"
#include "app/maker_key.h"
#include "pages/dsr_dlg.h"
#include "pages/dsr_routing.h"
#include "pages/page_support.h"
#include "private_codes.h"
#include "res/config_dsr_resource_ids.h"
#include "res/dsr_resource_ids.h"
#include "res/panel_resource_ids.h"

namespace {

using qhda::IOCTL_ECHOMERE_GET_DSR_INFO;
using qhda::IOCTL_ECHOMERE_QUERY_DEVICE_STATUS;
using qhda::IOCTL_ECHOMERE_SET_DSR_INFO;

// Below this EqVersion the dialog sends the driver neither the redirection requests nor the device
// status query.
constexpr ULONG kMinEqVersion = 10;
constexpr ULONG kSpeakerToHeadphoneBit = 0x1;   // redirection word
constexpr ULONG kHeadphoneToSpeakersBit = 0x2;
constexpr ULONG kHeadphoneBit = 0x4;            // device status word
constexpr ULONG kSpeakerEndpoint = 16;
constexpr ULONG kHeadphoneEndpoint = 80;
// Each row has its own player, so a headphone sample and a speaker sample can run at the same time
// and be stopped separately.
constexpr size_t kHeadphonePlayer = 0;
constexpr size_t kSpeakerPlayer = 1;
constexpr int kMusicItem = 1;                   // the lists hold Voice, Music
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr size_t kFolderBytes = 255;
constexpr UINT kIdsCancel = 510;
constexpr UINT kIdsTest = 119;

// A refresh asked for on another thread is carried out on the dialog's own.
constexpr UINT WM_CDSR_UPDATE_PICTURES = WM_APP + 0x170;

constexpr WCHAR kAudioConfigKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Quintora\\Echomere\\AudioConfig";
constexpr WCHAR kDsrConfigKey[] = u"SOFTWARE\\Quintora\\Echomere\\DSRConfig";
constexpr WCHAR kModeValue[] = u"VistaBasicMultiStreamMode";
constexpr WCHAR kAppPathsKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";
constexpr WCHAR kMusicSample[] = u"QtraMusic.wav";
constexpr WCHAR kVoiceSample[] = u"QtraVoice.wav";

// Control texts by string id, as OnInitDialog and RefreshTexts set them.
struct ControlText {
    int id;
    UINT text;
};
constexpr ControlText kTexts[] = {
    { IDC_CDSR_SPEAKER_TO_HEADPHONE, IDS_CDSR_SPEAKER_TO_HEADPHONE },
    { IDC_CDSR_HEADPHONE_TO_SPEAKERS, IDS_CDSR_HEADPHONE_TO_SPEAKERS },
    { IDC_CDSR_SPEAKER_LABEL, IDS_CDSR_SPEAKER_LABEL },
    { IDC_CDSR_HEADPHONE_LABEL, IDS_CDSR_HEADPHONE_LABEL },
    { IDC_CDSR_TEST_GROUP, kIdsTest },
    { IDC_CDSR_OK, IDS_OK },
    { IDC_CDSR_CANCEL, kIdsCancel },
};

// An empty folder yields the bare file name; otherwise the two are joined with a backslash, so
// C:\\Panel and QtraMusic.wav give C:\\Panel\\QtraMusic.wav.
CString SamplePath(const CString& folder, const WCHAR* file)
{
    return folder.IsEmpty() ? CString(file) : folder + CString(u"\\") + CString(file);
}

}  // namespace

IMPLEMENT_DYNAMIC(CConfigDSR, CDialog)

BEGIN_MESSAGE_MAP(CConfigDSR, CDialog)
    ON_BN_CLICKED(IDC_CDSR_SPEAKER_TO_HEADPHONE, OnSpeakerToHeadphone)
    ON_BN_CLICKED(IDC_CDSR_HEADPHONE_TO_SPEAKERS, OnHeadphoneToSpeakers)
    ON_BN_CLICKED(IDC_CDSR_SPEAKER_PLAY, OnSpeakerPlay)
    ON_BN_CLICKED(IDC_CDSR_SPEAKER_STOP, OnSpeakerStop)
    ON_BN_CLICKED(IDC_CDSR_HEADPHONE_PLAY, OnHeadphonePlay)
    ON_BN_CLICKED(IDC_CDSR_HEADPHONE_STOP, OnHeadphoneStop)
    ON_BN_CLICKED(IDC_CDSR_OK, OnOK)
    ON_BN_CLICKED(IDC_CDSR_CANCEL, OnCancel)
    ON_MESSAGE(WM_CDSR_UPDATE_PICTURES, OnUpdatePictures)
END_MESSAGE_MAP()

CConfigDSR::CConfigDSR(CDSRDlg* owner)
    : CRGNDlg(IDD, owner), m_main(static_cast<CEchomereMain*>(owner->m_pParentWnd)), m_owner(owner) {}

// The players are reached through the main window and do not end with this dialog, so a sample
// still running is stopped here. The main window must therefore still exist when the dialog is
// destroyed. After Finish the owner pointer is null and only the stop is repeated.
CConfigDSR::~CConfigDSR()
{
    StopSamples();
    if (m_owner != nullptr) {
        m_owner->ClearRedirector();           // a run that ended without OK or Cancel leaves no reference either
    }
}

void CConfigDSR::DoDataExchange(CDataExchange* dx)
{
    CRGNDlg::DoDataExchange(dx);
    // MFC calls this on every UpdateData, but a control may be subclassed only once, so later
    // passes leave after the base class has had its turn.
    if (m_bound) {
        return;
    }
    m_bound = true;
    m_picture.SubclassDlgItem(IDC_CDSR_PICTURE, this);
    m_speakerPlay.SubclassDlgItem(IDC_CDSR_SPEAKER_PLAY, this);
    m_speakerStop.SubclassDlgItem(IDC_CDSR_SPEAKER_STOP, this);
    m_headphonePlay.SubclassDlgItem(IDC_CDSR_HEADPHONE_PLAY, this);
    m_headphoneStop.SubclassDlgItem(IDC_CDSR_HEADPHONE_STOP, this);
    m_speakerList.SubclassDlgItem(IDC_CDSR_SPEAKER_LIST, this);
    m_headphoneList.SubclassDlgItem(IDC_CDSR_HEADPHONE_LIST, this);
    m_speakerToHeadphoneBox.SubclassDlgItem(IDC_CDSR_SPEAKER_TO_HEADPHONE, this);
    m_headphoneToSpeakersBox.SubclassDlgItem(IDC_CDSR_HEADPHONE_TO_SPEAKERS, this);
    m_speakerLabel.SubclassDlgItem(IDC_CDSR_SPEAKER_LABEL, this);
    m_headphoneLabel.SubclassDlgItem(IDC_CDSR_HEADPHONE_LABEL, this);
}

BOOL CConfigDSR::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    m_fontScaler.Apply(AfxFindResourceHandle(MAKEINTRESOURCEW(IDD), MAKEINTRESOURCEW(RT_DIALOG)), m_hWnd, IDD, 96.0);
    SetBackgroundMode(4);
    // Sets the check boxes, so it has to follow the base call that binds the controls, and it must
    // come before UpdatePictures, which reads the flags it loads.
    ReadState();
    SetWindowText(orv::PageString(*m_main, IDS_TAB_DIRECTOR));
    FillSampleList(m_headphoneList, 0);
    FillSampleList(m_speakerList, kMusicItem);
    SetTexts();

    struct Button {
        CButtonST& button;
        UINT bitmap;
        bool enabled;
    };
    // The rows hold references, so the loop sets up the member buttons themselves. Nothing plays
    // at opening, hence both Stop buttons start disabled; SwitchRow keeps each pair opposite from
    // then on.
    for (const Button& b : { Button { m_speakerPlay, IDB_PLAY_BLUE, true },
                             Button { m_speakerStop, IDB_STOP_BLUE, false },
                             Button { m_headphonePlay, IDB_PLAY_RED, true },
                             Button { m_headphoneStop, IDB_STOP_RED, false } }) {
        b.button.m_bGreyWhenDisabled = FALSE;
        b.button.SetBitmaps(int(b.bitmap), kWhite);
        b.button.EnableWindow(b.enabled);
    }
    SetButtonTips();

    m_tooltip.Ensure(this);
    m_tooltip.Add(&m_speakerToHeadphoneBox, orv::PageString(*m_main, IDS_CDSR_TIP_SPEAKER_TO_HEADPHONE));
    m_tooltip.Add(&m_headphoneToSpeakersBox, orv::PageString(*m_main, IDS_CDSR_TIP_HEADPHONE_TO_SPEAKERS));
    UpdatePictures();

    HKEY key = nullptr;
    if (orv::OpenPanelKey(HKEY_LOCAL_MACHINE, kAppPathsKey, KEY_READ, &key) == ERROR_SUCCESS) {
        // The limit is in bytes: 255 / 2 leaves room for 127 characters, counting the terminator.
        WCHAR folder[kFolderBytes / sizeof(WCHAR)] {};
        if (orv::ReadBoundedString(key, u"Path", folder, std::size(folder))) {
            m_sampleFolder = folder;
        }
        RegCloseKey(key);
    }
    // Both rows play the same two files. If no folder was read, the paths are just the file names.
    m_headphoneMusic = SamplePath(m_sampleFolder, kMusicSample);
    m_speakerMusic = m_headphoneMusic;
    m_headphoneVoice = SamplePath(m_sampleFolder, kVoiceSample);
    m_speakerVoice = m_headphoneVoice;
    return TRUE;
}

BOOL CConfigDSR::PreTranslateMessage(MSG* msg)
{
    m_tooltip.Relay(msg);
    return CRGNDlg::PreTranslateMessage(msg);
}

// The driver's word wins over the registry's. If neither can be read, the flags keep the values
// they had, and the boxes are still set from them.
void CConfigDSR::ReadState()
{
    bool known = false;
    ULONG word = 0;
    // The version test comes first, so an older link is not sent the request and goes straight to
    // the registry.
    if (m_main->Link().EqVersion >= kMinEqVersion && orv::SendOrLog(*m_main, IOCTL_ECHOMERE_GET_DSR_INFO)) {
        word = m_main->Link().DsrInfo;
        known = true;
    }
    HKEY key = nullptr;
    if (!known && orv::OpenPanelKey(HKEY_LOCAL_MACHINE, kAudioConfigKey, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD value = 0;
        DWORD size = sizeof value;
        // Only a value of exactly four bytes counts as read; a missing, shorter or longer one
        // leaves the state unknown.
        known = RegQueryValueExW(key, u"DSR", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
                    ERROR_SUCCESS && size == sizeof value;
        if (known) {
            word = value;
        }
        RegCloseKey(key);
    }
    // The bits are independent: a word of 2 checks only headphone to speakers, 3 checks both, and
    // higher bits are ignored.
    if (known) {
        m_speakerToHeadphone = (word & kSpeakerToHeadphoneBit) != 0 ? 1 : 0;
        m_headphoneToSpeakers = (word & kHeadphoneToSpeakersBit) != 0 ? 1 : 0;
    }
    m_speakerToHeadphoneBox.SetCheck(m_speakerToHeadphone ? BST_CHECKED : BST_UNCHECKED);
    m_headphoneToSpeakersBox.SetCheck(m_headphoneToSpeakers ? BST_CHECKED : BST_UNCHECKED);
}

// Voice has to be added before Music, because the play handlers compare the selected index with
// kMusicItem, which is 1. Emptying the list first lets the same method serve both opening and a
// change of language.
void CConfigDSR::FillSampleList(CDisabledItemComboBox& list, int selected)
{
    list.ResetContent();
    list.AddString(orv::PageString(*m_main, IDS_CDSR_VOICE));
    list.AddString(orv::PageString(*m_main, IDS_CDSR_MUSIC));
    list.SetCurSel(selected);
}

void CConfigDSR::SetTexts()
{
    for (const ControlText& t : kTexts) {
        orv::SetItemString(*this, t.id, *m_main, t.text);
    }
}

void CConfigDSR::SetButtonTips()
{
    const CString play = orv::PageString(*m_main, IDS_CDSR_PLAY);
    const CString stop = orv::PageString(*m_main, IDS_CDSR_STOP);
    m_speakerPlay.SetTooltip(play, TRUE);
    m_speakerStop.SetTooltip(stop, TRUE);
    m_headphonePlay.SetTooltip(play, TRUE);
    m_headphoneStop.SetTooltip(stop, TRUE);
}

// The tips of the two boxes are updated here rather than added, so OnInitDialog must have
// registered them already.
void CConfigDSR::RefreshTexts()
{
    SetWindowText(orv::PageString(*m_main, IDS_TAB_DIRECTOR));
    SetTexts();
    m_tooltip.Update(&m_speakerToHeadphoneBox, orv::PageString(*m_main, IDS_CDSR_TIP_SPEAKER_TO_HEADPHONE));
    m_tooltip.Update(&m_headphoneToSpeakersBox, orv::PageString(*m_main, IDS_CDSR_TIP_HEADPHONE_TO_SPEAKERS));
    SetButtonTips();
    // The lists keep their choice and name it in the new language.
    FillSampleList(m_headphoneList, m_headphoneList.GetCurSel() == kMusicItem ? kMusicItem : 0);
    // The old selection is read before the call empties the list. No selection (-1) is not Music
    // and so becomes Voice.
    FillSampleList(m_speakerList, m_speakerList.GetCurSel() == kMusicItem ? kMusicItem : 0);
}

// Asks the driver afresh on each call, so the answer follows plugging and unplugging. An older
// link or a failed query counts as unplugged.
bool CConfigDSR::IsHeadphonePlugged()
{
    return m_main->Link().EqVersion >= kMinEqVersion && orv::SendOrLog(*m_main, IOCTL_ECHOMERE_QUERY_DEVICE_STATUS) &&
           (m_main->Link().DeviceStatus & kHeadphoneBit) != 0;
}

// The flag is taken from the box first because the three calls after it read the flag, not the
// box. The change takes effect at once, without waiting for OK.
void CConfigDSR::OnSpeakerToHeadphone()
{
    m_speakerToHeadphone = m_speakerToHeadphoneBox.GetCheck() != BST_UNCHECKED ? 1 : 0;
    WriteModeValue();
    SendRedirection();
    UpdatePictures();
}

void CConfigDSR::OnHeadphoneToSpeakers()
{
    m_headphoneToSpeakers = m_headphoneToSpeakersBox.GetCheck() != BST_UNCHECKED ? 1 : 0;
    WriteModeValue();
    SendRedirection();
    UpdatePictures();
}

// Sends both flags together, since the word replaces the whole setting: one box alone gives 1 or
// 2, both give 3, none gives 0. The link's word is filled in before the request that carries it.
void CConfigDSR::SendRedirection()
{
    // Only the two redirections: Classic Mode and every other bit are 0 in what the dialog sends.
    m_main->Link().DsrInfo = (m_speakerToHeadphone ? kSpeakerToHeadphoneBit : 0) |
                             (m_headphoneToSpeakers ? kHeadphoneToSpeakersBit : 0);
    if (m_main->Link().EqVersion >= kMinEqVersion) {
        orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_DSR_INFO);
    }
}

void CConfigDSR::WriteModeValue()
{
    // Any redirection means Advanced (0); none leaves the page in Basic (1). A failed write is ignored.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kDsrConfigKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return;
    }
    // One flag is enough for 0; the value is 1 only when both are clear. It does not record which
    // redirection is on.
    const DWORD mode = (m_speakerToHeadphone || m_headphoneToSpeakers) ? 0 : 1;
    RegSetValueExW(key, kModeValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), sizeof mode);
    RegCloseKey(key);
}

// With no redirection and no headphone, a click starts nothing and the row stays as it was. When
// headphone to speakers is on, the plug test is skipped because the sample can be heard anyway.
void CConfigDSR::OnHeadphonePlay()
{
    const CString& path = m_headphoneList.GetCurSel() == kMusicItem ? m_headphoneMusic : m_headphoneVoice;
    // Without a headphone the headphone stream is heard only where it is redirected to the speakers.
    if (m_headphoneToSpeakers || IsHeadphonePlugged()) {
        m_main->Players()[kHeadphonePlayer].Start(kHeadphoneEndpoint, path);
        m_headphonePlaying = 1;
    }
    // The playing flag, set only after a start, decides whether the row changes over to Stop.
    if (m_headphonePlaying) {
        UpdatePlayingPicture();
        SwitchRow(m_headphonePlay, m_headphoneStop, m_headphoneList, true);
    }
}

// The flag is cleared before UpdatePictures, which would otherwise still choose the playing
// picture. If the speaker sample is still running, the picture goes on showing that one.
void CConfigDSR::OnHeadphoneStop()
{
    m_main->Players()[kHeadphonePlayer].Stop();
    m_headphonePlaying = 0;
    SwitchRow(m_headphonePlay, m_headphoneStop, m_headphoneList, false);
    UpdatePictures();
}

// Unlike the headphone row, this one starts without any plug check.
void CConfigDSR::OnSpeakerPlay()
{
    const CString& path = m_speakerList.GetCurSel() == kMusicItem ? m_speakerMusic : m_speakerVoice;
    m_main->Players()[kSpeakerPlayer].Start(kSpeakerEndpoint, path);
    m_speakerPlaying = 1;
    UpdatePlayingPicture();
    SwitchRow(m_speakerPlay, m_speakerStop, m_speakerList, true);
}

void CConfigDSR::OnSpeakerStop()
{
    m_main->Players()[kSpeakerPlayer].Stop();
    m_speakerPlaying = 0;
    SwitchRow(m_speakerPlay, m_speakerStop, m_speakerList, false);
    UpdatePictures();
}

// Used for both directions: `playing` true means Play was pressed, false means Stop was.
void CConfigDSR::SwitchRow(CButtonST& play, CButtonST& stop, CDisabledItemComboBox& list, bool playing)
{
    // The pressed button is about to be disabled: keyboard focus moves to the row's other button.
    CButtonST& pressed = playing ? play : stop;
    CButtonST& other = playing ? stop : play;
    // Enabling comes before the focus move, since a disabled button cannot take focus, and
    // disabling comes last so that focus is not stranded on a dead control. Focus elsewhere in the
    // dialog is left alone.
    other.EnableWindow(TRUE);
    if (::GetFocus() == pressed.m_hWnd) {
        GotoDlgCtrl(&other);
    }
    pressed.EnableWindow(FALSE);
    // The list is locked during playback, so the choice shown stays the sample being heard.
    list.EnableWindow(!playing);
}

// Does nothing without a window. A call from another thread only posts a message, and
// OnUpdatePictures then repeats the call on the dialog's thread, where the controls may be
// touched.
void CConfigDSR::UpdatePictures()
{
    if (m_hWnd == nullptr) {
        return;
    }
    if (::GetWindowThreadProcessId(m_hWnd, nullptr) != ::GetCurrentThreadId()) {
        PostMessage(WM_CDSR_UPDATE_PICTURES);
        return;
    }
    // While either sample runs, the picture must show its path, so the idle picture below is
    // reached only when both playing flags are clear.
    if (m_headphonePlaying || m_speakerPlaying) {
        UpdatePlayingPicture();
        return;
    }
    ShowPicture(orv::RoutingPicture({ .headphonePlugged = IsHeadphonePlugged(),
                                      .classic = false,
                                      .speakerToHeadphone = m_speakerToHeadphone != 0,
                                      .headphoneToSpeakers = m_headphoneToSpeakers != 0,
                                      .headphoneSamplePlaying = false,
                                      .speakerSamplePlaying = false }));
}

LRESULT CConfigDSR::OnUpdatePictures(WPARAM, LPARAM)
{
    UpdatePictures();
    return 0;
}

// Passes both playing flags as they stand, so callers set or clear theirs first. Touches the
// controls directly, without the thread check that UpdatePictures makes.
void CConfigDSR::UpdatePlayingPicture()
{
    ShowPicture(orv::RoutingPicture({ .headphonePlugged = IsHeadphonePlugged(),
                                      .classic = false,
                                      .speakerToHeadphone = m_speakerToHeadphone != 0,
                                      .headphoneToSpeakers = m_headphoneToSpeakers != 0,
                                      .headphoneSamplePlaying = m_headphonePlaying != 0,
                                      .speakerSamplePlaying = m_speakerPlaying != 0 }));
}

// The old picture is unloaded before the new one is loaded into the same control. The id is
// recorded even if loading fails; m_pictureLoaded tells the two cases apart.
void CConfigDSR::ShowPicture(UINT pictureId)
{
    m_picture.Unload();
    m_picture.Invalidate();
    m_pictureId = pictureId;
    m_pictureLoaded = m_picture.LoadResourcePicture(MAKEINTRESOURCEW(pictureId), u"GIF") != FALSE;
    m_picture.ShowWindow(SW_HIDE);
    m_picture.StartDrawing();
    m_picture.ShowWindow(SW_SHOW);
    m_picture.Invalidate();
}

void CConfigDSR::StopSamples()
{
    m_main->Players()[kHeadphonePlayer].Stop();
    m_main->Players()[kSpeakerPlayer].Stop();
}

// Runs its steps once: the owner pointer is nulled on the first pass, and a second call returns at
// once. Redirections are not rolled back, so Cancel keeps what the boxes have already sent.
void CConfigDSR::Finish()
{
    if (m_owner == nullptr) {
        return;
    }
    if (m_mutex != nullptr) {
        // The mutex, where there is one, is held only while the owner's reference and the pointer
        // to the owner are cleared, and is released before the samples are stopped and the
        // registry is written.
        WaitForSingleObject(m_mutex, INFINITE);
    }
    m_owner->ClearRedirector();
    m_owner = nullptr;
    if (m_mutex != nullptr) {
        ReleaseMutex(m_mutex);
    }
    StopSamples();
    WriteModeValue();
}

void CConfigDSR::OnOK()
{
    Finish();
    CRGNDlg::OnOK();
}

// The top bit of GetKeyState means the key is down. The test comes before Finish, so an ignored
// Esc leaves the samples playing and the owner attached.
void CConfigDSR::OnCancel()
{
    // Esc held down never closes the dialog; the Cancel button and the close box do.
    if ((GetKeyState(VK_ESCAPE) & 0x8000) != 0) {
        return;
    }
    Finish();
    CDialog::OnCancel();
}
