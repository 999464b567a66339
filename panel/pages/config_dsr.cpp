#include "pages/config_dsr.h"

#include "app/echomere_main.h"
#include "pages/dsr_dlg.h"

BEGIN_MESSAGE_MAP(CConfigDSR, CRGNDlg)
END_MESSAGE_MAP()

CConfigDSR::CConfigDSR(CDSRDlg* owner)
    : CRGNDlg(IDD, owner), m_main(static_cast<CEchomereMain*>(owner->m_pParentWnd)), m_owner(owner) {}

CConfigDSR::~CConfigDSR() = default;

void CConfigDSR::DoDataExchange(CDataExchange* dx) { CRGNDlg::DoDataExchange(dx); }
BOOL CConfigDSR::PreTranslateMessage(MSG* msg) { return CRGNDlg::PreTranslateMessage(msg); }
BOOL CConfigDSR::OnInitDialog() { return CRGNDlg::OnInitDialog(); }
void CConfigDSR::OnOK() { Finish(); CRGNDlg::OnOK(); }
void CConfigDSR::OnCancel() { Finish(); CDialog::OnCancel(); }
void CConfigDSR::UpdatePictures() {}
void CConfigDSR::RefreshTexts() {}
bool CConfigDSR::IsHeadphonePlugged() { return false; }
void CConfigDSR::OnSpeakerToHeadphone() {}
void CConfigDSR::OnHeadphoneToSpeakers() {}
void CConfigDSR::OnSpeakerPlay() {}
void CConfigDSR::OnSpeakerStop() {}
void CConfigDSR::OnHeadphonePlay() {}
void CConfigDSR::OnHeadphoneStop() {}
LRESULT CConfigDSR::OnUpdatePictures(WPARAM, LPARAM) { return 0; }
void CConfigDSR::ReadState() {}
void CConfigDSR::SendRedirection() {}
void CConfigDSR::WriteModeValue() {}
void CConfigDSR::UpdatePlayingPicture() {}
void CConfigDSR::ShowPicture(UINT) {}
void CConfigDSR::SetTexts() {}
void CConfigDSR::SetButtonTips() {}
void CConfigDSR::Finish() { m_owner->ClearRedirector(); }
