/*
 * Looks up page texts through the main window's resources and sends driver requests, where a
 * failure is logged and returned as false so the caller can stop.
 */
#include "pages/page_support.h"

#include "app/echomere_main.h"

namespace orv {

CString PageString(CEchomereMain& main, UINT stringId) { return main.Resources().GetString(stringId); }

void SetItemString(CWnd& page, int id, CEchomereMain& main, UINT stringId)
{
    page.SetDlgItemText(id, PageString(main, stringId));
}

bool SendOrLog(CEchomereMain& main, ULONG code)
{
    if (main.Link().SendRequest(code)) {
        return true;
    }
    main.LogDriverError();
    return false;
}

}  // namespace orv
