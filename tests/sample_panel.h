#pragma once
// A sample of the control panel's main window, for scenarios only: a tray dialog holding the tab strip over
// three pages, each laid out again from its template by the font scaler at 96 dpi, with the panel's icon and
// tray menu. "Open" from the menu brings the window back from the notification area.
#include <array>

#include "app/dlg_main.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/rgn_dlg.h"
#include "widgets/tray_dialog.h"

class CSamplePage : public CRGNDlg {
public:
    CSamplePage() : CRGNDlg(0, nullptr) {}
    BOOL Open(UINT templateId, CWnd* parent);

private:
    DialogFontScaler m_scaler;
};

class CSamplePanel : public CTrayDialog {
public:
    CSamplePanel();
    BOOL OnInitDialog() override;

    CDlgMain& Tabs() { return m_tabs; }
    CSamplePage& Page(int index) { return m_pages[size_t(index)]; }

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg void OnOpen();
    afx_msg void OnDestroy();

private:
    DialogFontScaler m_scaler;
    CDlgMain m_tabs;
    std::array<CSamplePage, 3> m_pages;
};
