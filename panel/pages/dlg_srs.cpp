/*
 * Binds one button and, at each click, compares the driver's version again before running the
 * parameter dialog.
 */
#include "pages/dlg_srs.h"

#include "app/echomere_main.h"
#include "pages/srs_parameter_dialog.h"

BEGIN_MESSAGE_MAP(CDlgSRS, CDialog)
    ON_BN_CLICKED(IDC_TEST_SRS, OnTestSrs)
END_MESSAGE_MAP()

CDlgSRS::CDlgSRS(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}
CDlgSRS::~CDlgSRS() = default;

void CDlgSRS::DoDataExchange(CDataExchange* dx)
{
    CRGNDlg::DoDataExchange(dx);
    // Data exchange can run more than once, and MFC does not allow subclassing through an object
    // that already has a window.
    if (!m_testButton.GetSafeHwnd()) {
        m_testButton.SubclassDlgItem(IDC_TEST_SRS, this);
    }
}

BOOL CDlgSRS::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    m_fontScaler.Apply(AfxGetResourceHandle(), m_hWnd, IDD, 96.0);
    SetBackgroundMode(4);
    return TRUE;
}

void CDlgSRS::OnTestSrs()
{
    if (m_main->Link().EqVersion < kMinimumEqVersion) {
        AfxMessageBox(u"Driver doesn't support Audio Stream Redirection!", MB_OK);
        return;
    }
    // DoModal returns only after the dialog has closed, so a local object suffices.
    CSRSTest dialog(this);
    dialog.DoModal();
}
