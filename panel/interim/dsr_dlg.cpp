// Stand-in for the stream-redirection page until it is built: an empty page of its template.
#include "pages/dsr_dlg.h"

#include "app/echomere_main.h"

CDSRDlg::CDSRDlg(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}
CDSRDlg::~CDSRDlg() = default;

void CDSRDlg::ReadSettings() {}
void CDSRDlg::UpdateControls() {}
void CDSRDlg::UpdateRedirectorPictures() {}
void CDSRDlg::RefreshTexts() {}
void CDSRDlg::ClearRedirector() {}
