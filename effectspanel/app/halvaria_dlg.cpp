/*
 * Runs the panel window: it reads the effect state once at start, then turns clicks into state
 * words and skin changes. OnInitDialog skins the controls, picks the request path by Windows
 * version and shows the state it read. After that m_virtualizer and m_bypassOn are the panel's own
 * record; the click handlers flip them and send a whole new word without reading the old one back.
 * The play button is locked by a timer, and a band at the top of the background stands in for a
 * caption.
 */
#include "halvaria_dlg.h"

#include "qefx_resource_ids.h"
#include "user/process/win_modules.h"

namespace {

constexpr UINT kIconEraseBackground = 0x0027;    // WM_ICONERASEBKGND
constexpr WCHAR kErrorText[] = u"Error: Unable to access Quintora High Definiton Audio Driver";
constexpr WCHAR kErrorCaption[] = u"Halvaria";
// Masks for the state word that m_link reads and writes.
constexpr DWORD kVirtualizerBit = 0x2;
constexpr DWORD kBypassBit = 0x8;

using SetLayeredWindowAttributesProc = BOOL (*)(HWND, COLORREF, BYTE, DWORD);

}  // namespace

// Button ID 2 equals IDCANCEL, so the Esc key, which sends that command, also minimizes the panel
// here instead of cancelling it.
BEGIN_MESSAGE_MAP(CHalvariaDlg, BMDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_TIMER()
    ON_WM_QUERYDRAGICON()
    ON_WM_CLOSE()
    ON_WM_LBUTTONDOWN()
    ON_WM_CONTEXTMENU()
    ON_BN_CLICKED(IDC_POWER, OnPowerClicked)
    ON_BN_CLICKED(2, OnMinimizeClicked)
    ON_BN_CLICKED(IDC_PLAY, OnPlayClicked)
    ON_BN_CLICKED(IDC_BYPASS, OnBypassClicked)
END_MESSAGE_MAP()

CHalvariaDlg::CHalvariaDlg(CWnd* parent) : BMDialog(IDD_HALVARIA, parent)
{
    // Done in the constructor so that the enumerator exists before OnInitDialog makes its first
    // request.
    m_endpoints.CreateEndpointEnumerator();
    m_icon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDI_QEFX) : nullptr;
}

CHalvariaDlg::~CHalvariaDlg()
{
    // Lets go of the interfaces early. The m_endpoints destructor calls the same method again,
    // finds null pointers, and then frees the kept ID and leaves COM.
    m_endpoints.ReleaseEndpointObjects();
}

void CHalvariaDlg::DoDataExchange(CDataExchange* dx)
{
    BMDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_POWER, m_power);
    DDX_Control(dx, 1, m_close);
    DDX_Control(dx, 2, m_minimize);
    DDX_Control(dx, IDC_LARGE_PICTURE, m_largePicture);
    DDX_Control(dx, IDC_SMALL_PICTURE, m_smallPicture);
    DDX_Control(dx, IDC_PLAY, m_play);
    DDX_Control(dx, IDC_BYPASS, m_bypass);
}

BOOL CHalvariaDlg::OnInitDialog()
{
    // Comes first because it runs DoDataExchange, which attaches the control members to their
    // windows before they get skins.
    CDialog::OnInitDialog();
    WCHAR title[64] {};
    if (LoadStringW(AfxGetResourceHandle(), IDS_TITLE, title, 64) > 0) {
        SetWindowText(title);
    }
    SetIcon(m_icon, TRUE);
    SetIcon(m_icon, FALSE);
    m_virtualizer = FALSE;
    m_bypassOn = FALSE;

    m_skins = &PanelSkinTable::Start();
    Skins().LoadBitmaps(AfxGetResourceHandle());
    m_play.SetSkin(&Skins()[PanelSkin::Play]);
    m_close.SetSkin(&Skins()[PanelSkin::Close]);
    m_minimize.SetSkin(&Skins()[PanelSkin::Minimize]);
    m_bypass.SetSkin(&Skins()[PanelSkin::BypassOff]);

    // GetVersionExW fails unless the size is filled in beforehand.
    m_version.dwOSVersionInfoSize = sizeof m_version;
    static_assert(sizeof(OSVERSIONINFOW) == 276);
    GetVersionExW(&m_version);
    // Vista is version 6.0 and XP is 5.1. Later systems that report a compatibility version such
    // as 6.2 still pass this test.
    m_vista = m_version.dwMajorVersion >= 6;
    m_link.SetVista(m_vista);

    DWORD word = 0;
    // A failed read is not fatal: after the message the panel opens with virtualizer and bypass
    // both shown as off.
    if (FAILED(m_link.GetDolbySetting(&word))) {
        MessageBoxW(GetSafeHwnd(), kErrorText, kErrorCaption, MB_ICONEXCLAMATION);
        word = 0;
    }
    // Word 2 turns on only the virtualizer display, word 8 only the bypass display, and word 0
    // neither.
    m_virtualizer = (word & kVirtualizerBit) != 0;
    m_bypassOn = (word & kBypassBit) != 0;
    ShowVirtualizer(m_virtualizer);
    // From Vista on the button keeps the BypassOff skin set above.
    if (!m_vista) {
        m_bypass.SetSkin(&Skins()[m_bypassOn ? PanelSkin::BypassOn : PanelSkin::BypassOff]);
    }

    // InCaptionBand takes its width from this skin, so dragging and the context menu depend on it.
    m_skin.Create(&Skins()[PanelSkin::Background]);
    SetLayeredColorKey();
    m_player.OpenWaveOut(AfxGetInstanceHandle());
    return TRUE;
}

// Switches the power button and both pictures together, so the three show one state.
void CHalvariaDlg::ShowVirtualizer(BOOL on)
{
    m_power.SetSkin(&Skins()[on ? PanelSkin::PowerOn : PanelSkin::PowerOff]);
    m_largePicture.SetSkin(&Skins()[on ? PanelSkin::LargePictureOn : PanelSkin::LargePictureOff]);
    m_smallPicture.SetSkin(&Skins()[on ? PanelSkin::SmallPictureOn : PanelSkin::SmallPictureOff]);
}

// Looked up at run time: without it the panel stays a plain rectangle of its background.
void CHalvariaDlg::SetLayeredColorKey()
{
    HMODULE user = GetModuleHandleW(u"USER32.DLL");
    auto set = user ? reinterpret_cast<SetLayeredWindowAttributesProc>(
                          reinterpret_cast<void*>(GetProcAddress(user, "SetLayeredWindowAttributes")))
                    : nullptr;
    if (set) {
        // The style must be set first: SetLayeredWindowAttributes fails on a window that is not
        // layered. Pixels of the key colour then become transparent and let clicks through.
        ModifyStyleEx(0, WS_EX_LAYERED);
        set(GetSafeHwnd(), kOutsideKey, 0, LWA_COLORKEY);
    }
}

void CHalvariaDlg::OnCancel()
{
    KillTimer(m_playTimer);
    BMDialog::OnCancel();
}

void CHalvariaDlg::OnSysCommand(UINT, LPARAM)
{
    // Default passes on the message being handled with its original parameters, so the unnamed
    // arguments are not lost.
    Default();
}

void CHalvariaDlg::OnPaint()
{
    // Only the minimized window is drawn here, as a centred icon; otherwise the base class paints
    // the skin.
    if (!IsIconic()) {
        BMDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(kIconEraseBackground, WPARAM(dc.GetSafeHdc()), 0);
    RECT client {};
    GetClientRect(&client);
    // The added 1 rounds an odd gap up: a 37-pixel client with a 32-pixel icon gives (37 - 32 + 1)
    // / 2 = 3.
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc.GetSafeHdc(), x, y, m_icon);
}

HCURSOR CHalvariaDlg::OnQueryDragIcon()
{
    return reinterpret_cast<HCURSOR>(m_icon);
}

// Ends the lock set by OnPlayClicked. SetTimer repeats, so killing the timer here is what makes it
// fire once per click.
void CHalvariaDlg::OnTimer(UINT_PTR id)
{
    if (id != m_playTimer) {
        return;
    }
    m_play.SetSkin(&Skins()[PanelSkin::Play]);
    m_play.EnableWindow(TRUE);
    Default();
    KillTimer(m_playTimer);
}

void CHalvariaDlg::OnClose()
{
    // This path destroys the window without passing through OnCancel, so it stops the timer
    // itself.
    KillTimer(m_playTimer);
    DestroyWindow();
}

BOOL CHalvariaDlg::InCaptionBand(CPoint client) const
{
    // Without a background bitmap the width is 0 and no point lies in the band. The upper limits
    // are exclusive: with width 300, x = 299 is inside and x = 300 is not.
    const BITMAPINFOHEADER* background = m_skin.Dib(SkinState::Normal);
    const LONG width = background ? background->biWidth : 0;
    return client.x >= 0 && client.x < width && client.y >= 0 && client.y < kCaptionBandHeight;
}

void CHalvariaDlg::OnLButtonDown(UINT, CPoint point)
{
    if (InCaptionBand(point)) {
        // Windows takes this as a press on a real title bar and starts moving the window.
        SendMessage(WM_NCLBUTTONDOWN, WPARAM(HTCAPTION), 0);
        return;
    }
    Default();
}

void CHalvariaDlg::OnContextMenu(CWnd*, CPoint point)
{
    // The point arrives in screen coordinates. The hit test needs a client copy, while the menu is
    // placed with the original.
    CPoint client = point;
    ScreenToClient(&client);
    if (!InCaptionBand(client)) {
        return;
    }
    if (CMenu* menu = GetSystemMenu(FALSE)) {
        menu->TrackPopupMenu(TPM_LEFTBUTTON, point.x, point.y, AfxGetMainWnd());
    }
}

// Sends a complete word, so switching on with 2 also clears the bypass bit. That is why the bypass
// button is reset below before Vista, keeping the two states exclusive.
void CHalvariaDlg::OnPowerClicked()
{
    if (m_virtualizer) {
        m_power.SetSkin(&Skins()[PanelSkin::PowerOff]);
        m_virtualizer = FALSE;
        m_link.SetDolbySetting(0);
        m_largePicture.SetSkin(&Skins()[PanelSkin::LargePictureOff]);
        m_smallPicture.SetSkin(&Skins()[PanelSkin::SmallPictureOff]);
        return;
    }
    m_power.SetSkin(&Skins()[PanelSkin::PowerOn]);
    m_virtualizer = TRUE;
    m_link.SetDolbySetting(kVirtualizerBit);
    m_largePicture.SetSkin(&Skins()[PanelSkin::LargePictureOn]);
    m_smallPicture.SetSkin(&Skins()[PanelSkin::SmallPictureOn]);
    if (!m_vista) {
        m_bypassOn = FALSE;
        m_bypass.SetSkin(&Skins()[PanelSkin::BypassOff]);
    }
}

void CHalvariaDlg::OnMinimizeClicked()
{
    ShowWindow(SW_SHOWMINIMIZED);
}

void CHalvariaDlg::OnPlayClicked()
{
    HWAVEOUT device = m_player.Device();
    WAVEHDR* header = m_player.Header();
    // A header still queued is not written again; a played one is unprepared before it is prepared anew.
    if (device && header && !(header->dwFlags & WHDR_INQUEUE)) {
        // Preparing and writing are repeated for each play, and the write is made only if the
        // preparation succeeded.
        if (header->dwFlags & WHDR_PREPARED) {
            waveOutUnprepareHeader(device, header, kWaveHdrSize32);
        }
        CRscWaveOut::TakeDone();
        if (waveOutPrepareHeader(device, header, kWaveHdrSize32) == MMSYSERR_NOERROR) {
            waveOutWrite(device, header, kWaveHdrSize32);
        }
    }
    // The lock applies even when no sound could be started; OnTimer enables the button again after
    // kPlayLockMs.
    m_play.SetSkin(&Skins()[PanelSkin::PlayBusy]);
    m_play.EnableWindow(FALSE);
    SetTimer(m_playTimer, kPlayLockMs);
}

void CHalvariaDlg::OnBypassClicked()
{
    // The endpoint record path carries no bypass bit, so a click changes nothing there.
    if (m_vista) {
        return;
    }
    if (m_bypassOn) {
        m_bypass.SetSkin(&Skins()[PanelSkin::BypassOff]);
        m_bypassOn = FALSE;
        m_link.SetDolbySetting(0);
        return;
    }
    m_bypass.SetSkin(&Skins()[PanelSkin::BypassOn]);
    m_bypassOn = TRUE;
    // Word 8 leaves bit 1 clear, so this one write also turns the virtualizer off. The power
    // button, flag and pictures below follow it; switching bypass off later sends 0 and does not
    // bring the virtualizer back.
    m_link.SetDolbySetting(kBypassBit);
    m_power.SetSkin(&Skins()[PanelSkin::PowerOff]);
    m_virtualizer = FALSE;
    m_largePicture.SetSkin(&Skins()[PanelSkin::LargePictureOff]);
    m_smallPicture.SetSkin(&Skins()[PanelSkin::SmallPictureOff]);
}
