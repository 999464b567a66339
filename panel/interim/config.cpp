// Stand-in for the jack page until it is built: an empty page of its template that allows every device kind.
#include "pages/config.h"

#include "app/echomere_main.h"

CConfig::CConfig(CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main) {}
CConfig::~CConfig() = default;

void CConfig::FillPortLists(int) {}
void CConfig::ReadJackState() {}
void CConfig::OpenPortAList() {}
void CConfig::OpenPortBList() {}
void CConfig::OpenPortCList() {}
void CConfig::ApplyPageFont() {}
BOOL CConfig::IsJackTypeAllowed(ULONG) { return TRUE; }
void CConfig::RefreshTexts() {}
