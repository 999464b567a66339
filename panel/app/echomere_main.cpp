// The main window's frame: construction, message map, showing, hiding, dragging, closing and teardown.
#include "app/echomere_main.h"

#include "app/hot_key_table.h"

#include "pages/page_factory.h"
#include "res/panel_resource_ids.h"
#include "user/core/win_process.h"
#include "user/process/win_modules.h"

namespace {

constexpr WORD kNtPlatform = 2;
constexpr UINT kIconEraseBackground = 0x0027;   // WM_ICONERASEBKGND

bool IsWindowsXp()
{
    OSVERSIONINFOW version {};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExW(&version) && version.dwPlatformId == kNtPlatform && version.dwMajorVersion == 5 &&
           version.dwMinorVersion == 1;
}

}  // namespace

BEGIN_MESSAGE_MAP(CEchomereMain, CTrayDialog)
    ON_COMMAND(ID_TRAY_EXIT, OnExit)
    ON_COMMAND(ID_TRAY_OPEN, OnTrayOpen)
    ON_WM_SIZE()
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_TIMER()
    ON_MESSAGE(orv::WM_DRIVER_EVENT, OnDriverEvent)
    ON_MESSAGE(orv::WM_STATUS_POLL, OnStatusPoll)
    ON_MESSAGE(orv::WM_PANEL_CLOSE, OnClosePanel)
    ON_MESSAGE(orv::WM_PANEL_CLOSE_LEGACY, OnClosePanel)
    ON_MESSAGE(orv::WM_PANEL_OPEN, OnOpenPanel)
    ON_MESSAGE(WM_HOTKEY, OnHotKey)
    ON_MESSAGE(WM_INPUT, OnRawInput)
    ON_MESSAGE(orv::WM_PANEL_CYCLE_EQ, OnCycleEqPreset)
    ON_MESSAGE(orv::WM_PANEL_SET_EQ, OnSetEqPreset)
    ON_MESSAGE(orv::WM_PANEL_QUERY_BEAMFORMING, OnQueryBeamForming)
    ON_MESSAGE(orv::WM_PANEL_SET_BEAMFORMING, OnSetBeamForming)
    ON_WM_QUERYDRAGICON()
    ON_WM_CLOSE()
    ON_WM_MOVE()
    ON_WM_SHOWWINDOW()
    ON_BN_CLICKED(IDC_OK_BUTTON, OnOk)
    ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpButton)
END_MESSAGE_MAP()

CEchomereMain::CEchomereMain(CResourceManager* resources, CWnd* parent, orv::PageFactory& pages)
    : CTrayDialog(IDD_MAIN, parent), m_resources(resources), m_pageFactory(pages)
{
}

// The threads were joined by the teardown; should it not have run, they are only told to end: they hold
// their own share of what they read and never touch this object.
CEchomereMain::~CEchomereMain()
{
    if (m_pollStop) {
        *m_pollStop = true;
    }
    if (m_eventState) {
        m_eventState->run = false;
    }
}

void CEchomereMain::DoDataExchange(CDataExchange* dx)
{
    CTrayDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_OK_BUTTON, m_okButton);
    DDX_Control(dx, IDC_TAB_STRIP, m_tabStrip);
    DDX_Control(dx, IDC_HELP_BUTTON, m_helpButton);
    DDX_Control(dx, IDC_LOGO, m_logo);
}

void CEchomereMain::OnOpen()
{
    ShowWindow(SW_SHOW);
    if (m_hidden) {
        m_hidden = 0;
        RefreshDolbyPage();
    }
}

void CEchomereMain::OnTrayDoubleClick(int, int) { OnOpen(); }

void CEchomereMain::RefreshDolbyPage()
{
    if (m_dolbyPageFlag && m_dolby) {
        m_dolby->ReadDolbySetting();
        m_dolby->UpdateControls();
    }
}

void CEchomereMain::HideToTray()
{
    if (IsTrayIconShown()) {
        ShowTrayIcon();
        ShowWindow(SW_HIDE);
        m_hidden = 1;
        return;
    }
    PostMessage(orv::WM_PANEL_CLOSE, 0, 0);
}

void CEchomereMain::OnExit()
{
    HideTrayIcon();
    CTrayDialog::OnOK();
    m_notifier.DestroyWindow();
    for (int id = orv::kFirstHotKeyId; id <= orv::kLastHotKeyId; ++id) {
        UnregisterHotKey(m_hWnd, id);
    }
    DestroyWindow();
}

void CEchomereMain::BringToFront()
{
    HWND foreground = ::GetForegroundWindow();
    const DWORD foregroundThread = foreground != nullptr ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD ownThread = GetCurrentThreadId();
    if (foregroundThread == ownThread) {
        BringWindowToTop();
        ShowWindow(SW_SHOW);
        return;
    }
    AttachThreadInput(ownThread, foregroundThread, TRUE);
    BringWindowToTop();
    ShowWindow(SW_SHOW);
    AttachThreadInput(ownThread, foregroundThread, FALSE);
}

void CEchomereMain::ShowConfigPage()
{
    m_tabStrip.SelectPage(m_jackTabIndex);
    if (m_config) {
        m_config->ShowWindow(SW_SHOW);
    }
}

void CEchomereMain::OnLButtonDown(UINT flags, CPoint point)
{
    StartWindowDrag(flags, point.x, point.y);
    CTrayDialog::OnLButtonDown(flags, point);
}

void CEchomereMain::StartWindowDrag(UINT, int x, int y)
{
    PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(x, y));
}

void CEchomereMain::OnSize(UINT type, int, int)
{
    Default();
    if (type == SIZE_MINIMIZED) {
        ShowWindow(SW_HIDE);
    }
}

void CEchomereMain::OnPaint()
{
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(this);
    SendMessage(kIconEraseBackground, WPARAM(dc.GetSafeHdc()), 0);
    CRect client;
    GetClientRect(&client);
    const int x = (client.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_icon);
}

HCURSOR CEchomereMain::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_icon); }

void CEchomereMain::OnClose() { HideToTray(); }

void CEchomereMain::OnMove(int x, int y)
{
    Default();
    m_tabStrip.OnMove(x, y);
}

void CEchomereMain::OnShowWindow(BOOL, UINT)
{
    Default();
    m_tabStrip.SelectPage(0);
    m_okButton.SetWindowText(m_resources->GetString(IDS_OK));
}

LRESULT CEchomereMain::OnOpenPanel(WPARAM, LPARAM)
{
    OnOpen();
    return 0;
}

void CEchomereMain::LogDriverError()
{
    const std::u16string text = m_link.LogText();
    OutputDebugStringW(text.c_str());
}

void CEchomereMain::PostNcDestroy() { Teardown(); }

void CEchomereMain::Teardown()
{
    if (m_sessionLibrary != nullptr && IsWindowsXp()) {
        using Unregister = BOOL (*)(HWND);
        if (auto unregister = reinterpret_cast<Unregister>(
                reinterpret_cast<void*>(GetProcAddress(m_sessionLibrary, "WTSUnRegisterSessionNotification")))) {
            unregister(m_window);
        }
        FreeLibrary(m_sessionLibrary);
        m_sessionLibrary = nullptr;
    }
    UnregisterDeviceNotify();
    StopEventThread(100);
    if (m_link.EventHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(m_link.EventHandle);
        m_link.EventHandle = INVALID_HANDLE_VALUE;
    }
    // The poll thread only posts to the window, but it must be gone before the pages it refreshes are.
    StopPollThread();
    m_pageFont.reset();
    m_config.reset();
    m_mic.reset();
    m_help.reset();
    m_dsr.reset();
    m_srs.reset();
    m_dolby.reset();
    m_eq.reset();
}
