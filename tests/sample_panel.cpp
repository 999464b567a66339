/*
 * Builds a tray dialog whose tab strip switches between three child pages. OnInitDialog opens the
 * pages and hands them to the strip, and OnDestroy destroys their windows before the base class
 * handler runs. Panel and pages each apply their own scaler once their window exists.
 */
#include "sample_panel.h"

#include "res/panel_resource_ids.h"
#include "sample_panel_ids.h"

namespace {

constexpr double kLayoutDpi = 96.0;

}  // namespace

BOOL CSamplePage::Open(UINT templateId, CWnd* parent)
{
    if (!Create(templateId, parent)) {
        return FALSE;
    }
    m_scaler.Apply(AfxGetResourceHandle(), m_hWnd, uint16_t(templateId), kLayoutDpi);
    return TRUE;
}

BEGIN_MESSAGE_MAP(CSamplePanel, CTrayDialog)
    ON_COMMAND(ID_TRAY_OPEN, OnOpen)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CSamplePanel::CSamplePanel() : CTrayDialog(IDD_SAMPLE_MAIN, nullptr) {}

BOOL CSamplePanel::OnInitDialog()
{
    CTrayDialog::OnInitDialog();
    m_scaler.Apply(AfxGetResourceHandle(), m_hWnd, IDD_SAMPLE_MAIN, kLayoutDpi);
    SetTrayIcon(IDI_PANEL);
    SetTrayTip(u"Sample Audio Panel");
    SetTrayMenu(IDR_TRAY_MENU);
    HICON small = HICON(::LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_PANEL), IMAGE_ICON, 16, 16, 0));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, LPARAM(reinterpret_cast<ULONG_PTR>(small)));
    // Attaches m_tabs to the template's control first, so the AddPage calls below have a live
    // window.
    m_tabs.SubclassDlgItem(IDC_SAMPLE_TABS, this);
    const UINT templates[] = { IDD_SAMPLE_JACKS, IDD_SAMPLE_EFFECTS, IDD_SAMPLE_MIC };
    const WCHAR* titles[] = { u"Jacks", u"Effects", u"Microphone" };
    // The bound comes from m_pages, so both arrays need an entry per page, in the same order.
    for (size_t i = 0; i < m_pages.size(); ++i) {
        m_pages[i].Open(templates[i], this);
        m_tabs.AddPage(titles[i], &m_pages[i]);
    }
    // Page 1 is "Effects"; its buttons exist only after Open.
    m_pages[1].CheckRadioButton(IDC_SAMPLE_ROOM, IDC_SAMPLE_STADIUM, IDC_SAMPLE_HALL);
    m_tabs.SelectPage(0);
    return TRUE;
}

void CSamplePanel::OnOpen()
{
    ShowWindow(SW_SHOW);
    ::SetForegroundWindow(m_hWnd);
    HideTrayIcon();
}

void CSamplePanel::OnDestroy()
{
    // Only the windows go here; the page objects are members and live as long as the panel.
    for (CSamplePage& page : m_pages) {
        page.DestroyWindow();
    }
    CTrayDialog::OnDestroy();
}
