#include "pages/forte_about.h"

#include "app/echomere_main.h"
#include "res/mic_enhancement_resource_ids.h"

// It handles no message of its own: the dialog's map serves it.
IMPLEMENT_DYNAMIC(CForteAbout, CDialog)

CForteAbout::CForteAbout(CWnd* parent) : CDialog(IDD, parent) {}
CForteAbout::~CForteAbout() = default;

void CForteAbout::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ABOUT_LOGO, m_logo);
    DDX_Control(dx, IDC_ABOUT_LINK, m_link);
}

BOOL CForteAbout::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The logo sits on a disabled button, drawn in its own colours.
    m_logo.m_bGreyWhenDisabled = FALSE;
    m_logo.SetBitmaps(IDB_VENDOR_ABOUT_LOGO, RGB(255, 255, 255));
    m_logo.Invalidate();
    m_link.SetLinkUrl(orv::kMicVendorWebAddress);
    return TRUE;
}
