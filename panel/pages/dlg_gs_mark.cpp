#include "pages/dlg_gs_mark.h"

#include "app/echomere_main.h"
#include "pages/help.h"
#include "pages/page_support.h"
#include "res/eq_mic_resource_ids.h"
#include "res/info_resource_ids.h"

BEGIN_MESSAGE_MAP(CDlgGSMark, CRGNDlg)
    ON_BN_CLICKED(IDC_GSMARK_ACCEPT, OnAccept)
    ON_BN_CLICKED(IDC_GSMARK_CANCEL, OnCancelClicked)
END_MESSAGE_MAP()

// The page's parent is the main window, which owns the dialog while it runs.
CDlgGSMark::CDlgGSMark(CHelp* page, CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main), m_page(page) {}

void CDlgGSMark::DoDataExchange(CDataExchange* dx)
{
    CRGNDlg::DoDataExchange(dx);
    DDX_Control(dx, IDC_GSMARK_WARNING, m_warning);
    DDX_Control(dx, IDC_GSMARK_ACCEPT, m_accept);
    DDX_Control(dx, IDC_GSMARK_CANCEL, m_cancel);
}

BOOL CDlgGSMark::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    // The template is the program's even while a language library supplies the texts.
    m_fontScaler.Apply(AfxFindResourceHandle(MAKEINTRESOURCEW(IDD), MAKEINTRESOURCEW(RT_DIALOG)), m_hWnd, IDD, 96.0);
    SetBackgroundMode(4);
    m_warning.SetWindowText(orv::PageString(*m_main, IDS_GSMARK_WARNING));
    m_accept.SetWindowText(orv::PageString(*m_main, IDS_GSMARK_ACCEPT));
    m_cancel.SetWindowText(orv::PageString(*m_main, IDS_CANCEL));
    return TRUE;
}
