// Stand-in for the SRS page until it is built: an empty page of its template.
#include "pages/dlg_srs.h"

#include "app/echomere_main.h"

CDlgSRS::CDlgSRS(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}
CDlgSRS::~CDlgSRS() = default;
