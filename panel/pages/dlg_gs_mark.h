#pragma once
// The confirmation (template 519) the information page asks before it lifts the headphone volume limit:
// a warning, Accept (the dialog ends with IDOK) and Cancel, the default button (IDCANCEL). Esc alone does
// not close it.
#include "widgets/dialog_font_scaler.h"
#include "widgets/rgn_dlg.h"

class CEchomereMain;
class CHelp;

class CDlgGSMark : public CRGNDlg {
public:
    static constexpr UINT IDD = 519;

    CDlgGSMark(CHelp* page, CEchomereMain* main);

    BOOL OnInitDialog() override;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnAccept() { OnOK(); }
    afx_msg void OnCancelClicked() { OnCancel(); }

private:
    CEchomereMain* m_main;
    CHelp* m_page;
    CStatic m_warning;
    CButton m_accept;
    CButton m_cancel;
    DialogFontScaler m_fontScaler;
};
