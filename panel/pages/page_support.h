#pragma once
// What every page does the same way: its texts by string id in the user's language, and a driver request
// whose failure goes only to the debugger. Registry keys are opened through app/maker_key.h.
#include "mfc/afxwin.h"

class CEchomereMain;

namespace orv {

// The string of the current language library, else the program's own; empty for an unknown id.
CString PageString(CEchomereMain& main, UINT stringId);
// Control `id` of `page` shows string `stringId`.
void SetItemString(CWnd& page, int id, CEchomereMain& main, UINT stringId);
// Sends `code` through the main window's driver link with the link's words as they are; a failed request
// is written to the debugger and the page goes on. True when the request succeeded.
bool SendOrLog(CEchomereMain& main, ULONG code);

}  // namespace orv
