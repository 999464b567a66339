/*
 * Runs a dialog page that chooses how the driver redirects the speaker and headphone streams,
 * keeps a routing picture in step with that choice, and plays a test sample on each output. Three
 * flags hold the redirection state: the Classic, Basic and Reset handlers change them,
 * SendRedirection packs them into one word for the driver, and UpdateControls then redraws the
 * picture and buttons from them. The multi-stream mode is kept in the user's registry instead and
 * decides between the Basic and Advanced look. ReadSettings has to run before the first
 * UpdateControls, and OnInitDialog keeps that order.
 */
#include "pages/dsr_dlg.h"

#include "app/echomere_main.h"
#include "app/maker_key.h"
#include "pages/config_dsr.h"
#include "pages/dsr_routing.h"
#include "pages/page_support.h"
#include "private_codes.h"
#include "res/dsr_resource_ids.h"
#include "res/eq_mic_resource_ids.h"
#include "res/panel_resource_ids.h"

namespace {

using qhda::IOCTL_ECHOMERE_GET_DSR_INFO;
using qhda::IOCTL_ECHOMERE_QUERY_DEVICE_STATUS;
using qhda::IOCTL_ECHOMERE_SET_DSR_INFO;

constexpr ULONG kMinEqVersion = 10;          // the driver is asked at all
constexpr ULONG kRedirectorEqVersion = 40;   // the audio redirector works
constexpr ULONG kSpeakerToHeadphone = 0x1;   // redirection word
constexpr ULONG kHeadphoneToSpeakers = 0x2;
constexpr ULONG kClassicMode = 0x4;
constexpr ULONG kHeadphonePlugged = 0x4;     // device status word
// The reset-defaults word keeps them the other way round.
constexpr ULONG kResetClassic = 0x1;
constexpr ULONG kResetHeadphoneToSpeakers = 0x2;
constexpr ULONG kResetSpeakerToHeadphone = 0x4;

constexpr ULONG kSpeakerEndpoint = 16;
constexpr ULONG kHeadphoneEndpoint = 80;
constexpr UINT_PTR kHeadphoneTimer = 1;
constexpr UINT_PTR kSpeakerTimer = 2;
constexpr COLORREF kWhite = RGB(255, 255, 255);

constexpr WCHAR kModeKey[] = u"SOFTWARE\\Quintora\\Echomere\\DSRConfig";
constexpr WCHAR kModeValue[] = u"VistaBasicMultiStreamMode";
constexpr WCHAR kDriverDefaultsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Quintora\\Echomere\\AudioConfig";
constexpr WCHAR kAppPathsKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";
// Counted in bytes, so the folder buffer in OnInitDialog holds 255 / 2 = 127 WCHARs.
constexpr size_t kFolderBytes = 255;
constexpr WCHAR kHeadphoneSample[] = u"BlueStream.wav";   // the red button's sample
constexpr WCHAR kSpeakerSample[] = u"RedStream.wav";      // the blue button's

// The texts the page sets, control by control.
struct Text {
    int control;
    UINT string;
};
constexpr Text kTexts[] = {
    { IDC_DSR_CLASSIC, IDS_DSR_CLASSIC }, { IDC_DSR_BASIC, IDS_DSR_BASIC }, { IDC_DSR_ADVANCED, IDS_DSR_ADVANCED },
    { IDC_DSR_GROUP, IDS_DSR_GROUP }, { IDC_DSR_CONFIGURE, IDS_TAB_CONFIGURE }, { IDC_DSR_RESET, IDS_RESET },
    { IDC_DSR_HEADPHONE_LABEL, IDS_DSR_HEADPHONE_LABEL }, { IDC_DSR_SPEAKER_LABEL, IDS_DSR_SPEAKER_LABEL },
};

// A REG_DWORD of the key, when it is there with four bytes.
bool ReadDword(HKEY root, const WCHAR* path, const WCHAR* name, ULONG& value)
{
    HKEY key = nullptr;
    if (orv::OpenPanelKey(root, path, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD data = 0;
    DWORD size = sizeof data;
    const bool read = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) ==
                          ERROR_SUCCESS && size == sizeof data;
    RegCloseKey(key);
    // The caller's value is written only on success, so whatever it preset stands as the default;
    // ReadSettings relies on this for the mode.
    if (read) {
        value = data;
    }
    return read;
}

}  // namespace

// The page's own paint and mouse handling is the dialog's, not the region base's.
BEGIN_MESSAGE_MAP(CDSRDlg, CDialog)
    ON_BN_CLICKED(IDC_DSR_CLASSIC, OnClassic)
    ON_BN_CLICKED(IDC_DSR_BASIC, OnBasic)
    ON_BN_CLICKED(IDC_DSR_ADVANCED, OnAdvanced)
    ON_BN_CLICKED(IDC_DSR_CONFIGURE, OnConfigure)
    ON_BN_CLICKED(IDC_DSR_RESET, OnReset)
    ON_BN_CLICKED(IDC_DSR_HEADPHONE_PLAY, OnHeadphonePlay)
    ON_BN_CLICKED(IDC_DSR_SPEAKER_PLAY, OnSpeakerPlay)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CDSRDlg::CDSRDlg(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}

CDSRDlg::~CDSRDlg()
{
    // KillTimer needs a live window. If the window has already been destroyed, its timers went
    // with it.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        KillTimer(kHeadphoneTimer);
        KillTimer(kSpeakerTimer);
    }
    // The handle stays open between Configure clicks, so it is released here and not when the
    // redirector dialog ends.
    if (m_mutex != nullptr) {
        CloseHandle(m_mutex);
    }
}

void CDSRDlg::DoDataExchange(CDataExchange* dx)
{
    CRGNDlg::DoDataExchange(dx);
    if (m_bound) {
        return;                                  // the controls are bound once, at the first initialisation
    }
    // Set before the binding, because every UpdateData call comes through here again and
    // subclassing a control that is already attached would fail.
    m_bound = true;
    m_picture.SubclassDlgItem(IDC_DSR_PICTURE, this);
    m_group.SubclassDlgItem(IDC_DSR_GROUP, this);
    m_classicBox.SubclassDlgItem(IDC_DSR_CLASSIC, this);
    m_basic.SubclassDlgItem(IDC_DSR_BASIC, this);
    m_configure.SubclassDlgItem(IDC_DSR_CONFIGURE, this);
    m_advanced.SubclassDlgItem(IDC_DSR_ADVANCED, this);
    m_headphonePlay.SubclassDlgItem(IDC_DSR_HEADPHONE_PLAY, this);
    m_speakerPlay.SubclassDlgItem(IDC_DSR_SPEAKER_PLAY, this);
    m_reset.SubclassDlgItem(IDC_DSR_RESET, this);
}

BOOL CDSRDlg::OnInitDialog()
{
    // Comes first: the tooltips, texts and bitmaps below need the control members that
    // DoDataExchange attaches.
    CRGNDlg::OnInitDialog();
    m_fontScaler.Apply(AfxFindResourceHandle(MAKEINTRESOURCEW(IDD), MAKEINTRESOURCEW(RT_DIALOG)), m_hWnd, IDD, 96.0);
    SetBackgroundMode(4);

    m_tooltip.Ensure(this);
    const struct {
        CWnd* tool;
        UINT tip;
    } tips[] = { { &m_classicBox, IDS_DSR_CLASSIC_TIP }, { &m_basic, IDS_DSR_BASIC_TIP },
                 { &m_advanced, IDS_DSR_ADVANCED_TIP }, { &m_configure, IDS_DSR_CONFIGURE_TIP },
                 { &m_headphonePlay, IDS_DSR_HEADPHONE_PLAY_TIP }, { &m_speakerPlay, IDS_DSR_SPEAKER_PLAY_TIP },
                 { &m_reset, IDS_RESET_TIP } };
    for (const auto& t : tips) {
        m_tooltip.Add(t.tool, orv::PageString(*m_main, t.tip));
    }

    // Fills the flags and the mode that UpdateControls reads a few lines down.
    ReadSettings();
    SetTexts();
    m_headphonePlay.m_bGreyWhenDisabled = FALSE;
    m_headphonePlay.SetBitmaps(IDB_PLAY_RED, kWhite);
    m_headphonePlay.SetTooltip(orv::PageString(*m_main, IDS_DSR_HEADPHONE_PLAY_TIP), TRUE);
    m_speakerPlay.m_bGreyWhenDisabled = FALSE;
    m_speakerPlay.SetBitmaps(IDB_PLAY_BLUE, kWhite);
    m_speakerPlay.SetTooltip(orv::PageString(*m_main, IDS_DSR_SPEAKER_PLAY_TIP), TRUE);
    UpdateControls();

    HKEY key = nullptr;
    if (orv::OpenPanelKey(HKEY_LOCAL_MACHINE, kAppPathsKey, KEY_READ, &key) == ERROR_SUCCESS) {
        WCHAR folder[kFolderBytes / sizeof(WCHAR)] {};
        if (orv::ReadBoundedString(key, u"Path", folder, std::size(folder))) {
            m_sampleFolder = folder;
        }
        RegCloseKey(key);
    }
    // Without a registered folder the prefix is empty and the samples are bare file names, such as
    // BlueStream.wav; with C:\Panel the path becomes C:\Panel\BlueStream.wav.
    const CString separator = m_sampleFolder.IsEmpty() ? CString() : m_sampleFolder + CString(u"\\");
    m_headphoneSample = separator + CString(kHeadphoneSample);
    m_speakerSample = separator + CString(kSpeakerSample);
    return TRUE;
}

BOOL CDSRDlg::PreTranslateMessage(MSG* msg)
{
    // Relayed before the base class sees the message, since the base may consume it and the
    // tooltip would then miss the mouse movement.
    m_tooltip.Relay(msg);
    return CRGNDlg::PreTranslateMessage(msg);
}

void CDSRDlg::ReadSettings()
{
    orv::DriverLink& link = m_main->Link();
    bool known = false;
    ULONG word = 0;
    // The version test comes first, so a driver below version 10 never receives the request. An
    // old version and a failed request both lead to the registry fallback.
    if (link.EqVersion >= kMinEqVersion && orv::SendOrLog(*m_main, IOCTL_ECHOMERE_GET_DSR_INFO)) {
        word = link.DsrInfo;
        known = true;
    }
    if (!known) {
        known = ReadDword(HKEY_LOCAL_MACHINE, kDriverDefaultsKey, u"DSR", word);
    }
    // With neither source available the flags keep their present values. A word of 0x5 gives
    // Classic Mode plus speaker to headphone, and leaves headphone to speakers off.
    if (known) {
        m_speakerToHeadphone = (word & kSpeakerToHeadphone) != 0;
        m_headphoneToSpeakers = (word & kHeadphoneToSpeakers) != 0;
        m_classic = (word & kClassicMode) != 0;
    }
    // Cleared first so that a missing value means 0, which UpdateControls shows as Advanced; Basic
    // needs exactly 1.
    m_multiStreamMode = 0;
    ReadDword(HKEY_CURRENT_USER, kModeKey, kModeValue, m_multiStreamMode);
}

void CDSRDlg::SendRedirection(bool showWaitCursor)
{
    orv::DriverLink& link = m_main->Link();
    // The word is rebuilt from the flags each time, so no old bit survives. Classic Mode with
    // speaker to headphone gives 0x4 | 0x1 = 0x5. It is stored in the link even when the driver is
    // too old to be sent it.
    link.DsrInfo = (m_speakerToHeadphone ? kSpeakerToHeadphone : 0) | (m_headphoneToSpeakers ? kHeadphoneToSpeakers : 0) |
                   (m_classic ? kClassicMode : 0);
    if (link.EqVersion >= kMinEqVersion) {
        if (showWaitCursor) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_WAIT)));
        }
        orv::SendOrLog(*m_main, IOCTL_ECHOMERE_SET_DSR_INFO);
        if (showWaitCursor) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW)));
        }
    }
    // Runs whether or not the request was sent or succeeded, so the page shows the chosen flags
    // and not an answer from the driver.
    UpdateControls();
}

bool CDSRDlg::IsHeadphonePlugged()
{
    // The order matters: the query has to succeed before DeviceStatus is tested, otherwise the bit
    // could come from an earlier query. The driver is asked again on each call, so every picture
    // change sees the current plug state.
    return m_main->Link().EqVersion >= kMinEqVersion && orv::SendOrLog(*m_main, IOCTL_ECHOMERE_QUERY_DEVICE_STATUS) &&
           (m_main->Link().DeviceStatus & kHeadphonePlugged) != 0;
}

void CDSRDlg::ShowPicture(UINT pictureId)
{
    m_picture.ShowWindow(SW_HIDE);
    // A failed load records 0, so PictureShown never reports a picture that is not there.
    m_pictureId = m_picture.LoadResourcePicture(MAKEINTRESOURCEW(pictureId), u"GIF") ? pictureId : 0;
    m_picture.StartDrawing();
    m_picture.ShowWindow(SW_SHOW);
}

void CDSRDlg::UpdateControls()
{
    m_picture.Unload();
    m_pictureId = 0;
    m_picture.Invalidate();
    // Both playing flags are passed as false, which selects the idle column of the routing table.
    // With the headphone unplugged and no redirection or Classic Mode that is picture 463.
    ShowPicture(orv::RoutingPicture({ .headphonePlugged = IsHeadphonePlugged(), .classic = m_classic != 0,
                                      .speakerToHeadphone = m_speakerToHeadphone != 0,
                                      .headphoneToSpeakers = m_headphoneToSpeakers != 0,
                                      .headphoneSamplePlaying = false, .speakerSamplePlaying = false }));
    m_picture.Invalidate();

    // Classic Mode overrides multi-streaming, so the mode buttons and Configure are disabled. The
    // early return leaves the Basic and Advanced check marks as they were; they are set again once
    // Classic Mode is off.
    if (m_classic) {
        m_classicBox.SetCheck(BST_CHECKED);
        m_basic.EnableWindow(FALSE);
        m_advanced.EnableWindow(FALSE);
        m_configure.EnableWindow(FALSE);
        return;
    }
    m_classicBox.SetCheck(BST_UNCHECKED);
    m_basic.EnableWindow(TRUE);
    m_advanced.EnableWindow(TRUE);
    // Any value other than 1 counts as Advanced, and Configure is available only there.
    const bool basic = m_multiStreamMode == 1;
    m_basic.SetCheck(basic ? BST_CHECKED : BST_UNCHECKED);
    m_advanced.SetCheck(basic ? BST_UNCHECKED : BST_CHECKED);
    m_configure.EnableWindow(basic ? FALSE : TRUE);
    m_configure.Invalidate();
}

void CDSRDlg::UpdatePlayingPicture()
{
    // Unlike UpdateControls this passes the real playing flags, so a handler must set its flag
    // before calling. Unplugged with no redirection, the headphone sample alone shows 461 and both
    // samples together show 460.
    ShowPicture(orv::RoutingPicture({ .headphonePlugged = IsHeadphonePlugged(), .classic = m_classic != 0,
                                      .speakerToHeadphone = m_speakerToHeadphone != 0,
                                      .headphoneToSpeakers = m_headphoneToSpeakers != 0,
                                      .headphoneSamplePlaying = m_headphonePlaying != 0,
                                      .speakerSamplePlaying = m_speakerPlaying != 0 }));
}

void CDSRDlg::UpdateRedirectorPictures()
{
    // The pointer is set only while OnConfigure runs the dialog; at other times there is nothing
    // to update.
    if (m_redirector != nullptr) {
        m_redirector->UpdatePictures();
    }
}

void CDSRDlg::ClearRedirector() { m_redirector = nullptr; }

void CDSRDlg::SetTexts()
{
    for (const Text& t : kTexts) {
        orv::SetItemString(*this, t.control, *m_main, t.string);
    }
}

void CDSRDlg::RefreshTexts()
{
    // Labels and tooltips hold the text they were given, so each string is fetched again here, and
    // an open redirector dialog is told to do the same.
    SetTexts();
    m_headphonePlay.SetTooltip(orv::PageString(*m_main, IDS_DSR_HEADPHONE_PLAY_TIP), TRUE);
    m_speakerPlay.SetTooltip(orv::PageString(*m_main, IDS_DSR_SPEAKER_PLAY_TIP), TRUE);
    m_tooltip.Update(&m_classicBox, orv::PageString(*m_main, IDS_DSR_CLASSIC_TIP));
    m_tooltip.Update(&m_basic, orv::PageString(*m_main, IDS_DSR_BASIC_TIP));
    m_tooltip.Update(&m_advanced, orv::PageString(*m_main, IDS_DSR_ADVANCED_TIP));
    m_tooltip.Update(&m_configure, orv::PageString(*m_main, IDS_DSR_CONFIGURE_TIP));
    m_tooltip.Update(&m_reset, orv::PageString(*m_main, IDS_RESET_TIP));
    if (m_redirector != nullptr) {
        m_redirector->RefreshTexts();
    }
}

void CDSRDlg::OnClassic()
{
    m_classic = m_classicBox.GetCheck() == BST_CHECKED ? 1 : 0;
    m_main->SetPendingDolbyRefresh();            // the Dolby page's switches follow Classic Mode
    // Both redirections are dropped whichever way the box was switched, so the word sent is
    // exactly 0x4 for on or 0 for off.
    m_speakerToHeadphone = 0;
    m_headphoneToSpeakers = 0;
    SendRedirection(true);
}

void CDSRDlg::WriteMode(ULONG mode, DWORD access)
{
    HKEY key = nullptr;
    // If the key cannot be opened the mode still holds in m_multiStreamMode, but the next
    // ReadSettings goes back to what the registry has.
    if (orv::CreatePanelKey(HKEY_CURRENT_USER, kModeKey, access, &key) == ERROR_SUCCESS) {
        const DWORD value = mode;
        RegSetValueExW(key, kModeValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
}

void CDSRDlg::OnBasic()
{
    // Set before SendRedirection, whose UpdateControls picks the check marks from this member.
    m_multiStreamMode = 1;
    WriteMode(1, KEY_ALL_ACCESS);
    m_basic.SetCheck(BST_CHECKED);
    m_advanced.SetCheck(BST_UNCHECKED);
    m_configure.EnableWindow(FALSE);
    // Basic mode runs without redirections. The button is disabled in Classic Mode, so the word
    // sent from here is 0.
    m_speakerToHeadphone = 0;
    m_headphoneToSpeakers = 0;
    SendRedirection(false);
}

// The redirections stay as they were until the user changes them in the audio redirector.
void CDSRDlg::OnAdvanced()
{
    // Nothing is sent to the driver here, so UpdateControls does not run and the buttons are
    // switched by hand.
    m_basic.SetCheck(BST_UNCHECKED);
    m_advanced.SetCheck(BST_CHECKED);
    m_configure.EnableWindow(TRUE);
    m_configure.Invalidate();
    m_multiStreamMode = 0;
    WriteMode(0, KEY_WRITE);
}

void CDSRDlg::OnConfigure()
{
    // Version 40 is needed here although the redirection word itself needs only 10; between the
    // two, a click on Configure does nothing.
    if (m_main->Link().EqVersion < kRedirectorEqVersion) {
        return;
    }
    // The first Configure creates "Orvenza" owned by this thread and keeps it for the page's life; later
    // ones find it and close the extra handle, so the dialog gets a mutex only the first time.
    HANDLE handed = nullptr;
    // Cleared so that the ERROR_ALREADY_EXISTS test below can only see a code left by
    // CreateMutexW.
    SetLastError(ERROR_SUCCESS);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
    } else if (mutex != nullptr) {
        m_mutex = mutex;
        handed = mutex;
    }

    CConfigDSR dialog(this);
    // Points at a local object, so it must be null again before this function returns. While it is
    // set, text and picture updates reach the open dialog.
    m_redirector = &dialog;
    dialog.SetMutex(handed);
    const INT_PTR result = dialog.DoModal();
    m_redirector = nullptr;                      // the dialog clears it too as it ends
    if (result == IDOK) {
        // After OK the flags are reloaded first; otherwise the send below would overwrite the
        // dialog's choice with the page's old flags.
        ReadSettings();                          // the dialog sent its own word
    }
    SendRedirection(false);                      // after Cancel this undoes the dialog's clicks
}

void CDSRDlg::OnReset()
{
    if (!m_main->ResetDefaultsKnown()) {
        return;
    }
    // The bits must be translated one by one and not copied: a defaults word of 0x4 means speaker
    // to headphone and goes out as 0x1, whereas 0x4 in the redirection word would switch Classic
    // Mode on.
    const ULONG word = m_main->Link().ResetDefaultsWord;
    const int classic = (word & kResetClassic) != 0;
    // Compared before m_classic is overwritten; the wait cursor appears only when Classic Mode
    // itself changes.
    const bool classicChanged = classic != m_classic;
    m_classic = classic;
    m_headphoneToSpeakers = (word & kResetHeadphoneToSpeakers) != 0;
    m_speakerToHeadphone = (word & kResetSpeakerToHeadphone) != 0;
    SendRedirection(classicChanged);
}

void CDSRDlg::OnHeadphonePlay()
{
    m_picture.Unload();
    m_pictureId = 0;
    m_picture.Invalidate();
    // Disabled until OnTimer stops the sample, so a second click cannot restart it midway.
    m_headphonePlay.EnableWindow(FALSE);
    m_headphonePlaying = 1;
    UpdatePlayingPicture();
    // The first tick is due after 2400 ms, well past this 1000 ms deadline, so it normally ends
    // the sample; an earlier tick is ignored.
    m_headphoneStop = GetTickCount() + kStopAfterMs;
    SetTimer(kHeadphoneTimer, kHeadphonePlayMs);
    // Player 0 belongs to the headphone sample and player 1 to the speaker sample, and OnTimer
    // stops them by the same index. In Classic Mode this sample goes to the speaker endpoint too.
    m_main->Players()[0].Start(m_classic ? kSpeakerEndpoint : kHeadphoneEndpoint, m_headphoneSample);
}

void CDSRDlg::OnSpeakerPlay()
{
    m_picture.Unload();
    m_pictureId = 0;
    m_picture.Invalidate();
    m_speakerPlay.EnableWindow(FALSE);
    m_speakerPlaying = 1;
    UpdatePlayingPicture();
    m_speakerStop = GetTickCount() + kStopAfterMs;
    SetTimer(kSpeakerTimer, kSpeakerPlayMs);
    m_main->Players()[1].Start(kSpeakerEndpoint, m_speakerSample);
}

void CDSRDlg::OnTimer(UINT_PTR id)
{
    const bool headphone = id == kHeadphoneTimer;
    // The signed difference survives the wrap of the tick count. A start at 0xFFFFFF00 puts the
    // deadline at 744; a tick 2400 ms after the start reads 2144, and 2144 - 744 = 1400 is not
    // negative, so the sample stops.
    if (LONG(GetTickCount() - (headphone ? m_headphoneStop : m_speakerStop)) < 0) {
        return;
    }
    m_main->Players()[headphone ? 0 : 1].Stop();
    (headphone ? m_headphonePlaying : m_speakerPlaying) = 0;
    (headphone ? m_headphonePlay : m_speakerPlay).EnableWindow(TRUE);
    // A window timer repeats until it is killed, so without this the stop would run again every
    // couple of seconds.
    KillTimer(headphone ? kHeadphoneTimer : kSpeakerTimer);
    UpdateControls();
}
