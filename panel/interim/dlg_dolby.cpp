// Stand-in for the Dolby page until it is built: an empty page of its template.
#include "pages/dlg_dolby.h"

#include "app/echomere_main.h"

CDlgDolby::CDlgDolby(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}
CDlgDolby::~CDlgDolby() = default;

bool CDlgDolby::ReadDolbySetting() { return true; }
void CDlgDolby::UpdateControls() {}
void CDlgDolby::RefreshTexts() {}
