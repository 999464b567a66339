/*
 * Ties a window's region to its skin. A region needs a live window, so a skin set before creation
 * is only stored, and a later resize computes the region from it.
 */
#include "skinned_control.h"

namespace skin {

BOOL SetRecordSkin(CWnd& wnd, BMSkinObject& skin, BOOL& regionSet, const BITMAPSKIN* record)
{
    if (!record) {
        skin.Release();
        if (wnd.GetSafeHwnd()) {
            wnd.SetWindowRgn(nullptr, TRUE);
        }
        return TRUE;
    }
    if (!skin.Create(record)) {
        if (wnd.GetSafeHwnd()) {
            wnd.SetWindowRgn(nullptr, TRUE);
        }
        return FALSE;
    }
    // Cleared first, so a skin set before the window exists leaves the flag FALSE.
    regionSet = FALSE;
    if (wnd.GetSafeHwnd()) {
        skin.ComputeWindowRgn(&wnd);
        regionSet = TRUE;
    }
    return TRUE;
}

BOOL SetIniSkin(CWnd& wnd, BMSkinObject& skin, BOOL& regionSet, const WCHAR* iniFile, const WCHAR* section)
{
    if (!skin.Create(iniFile, section)) {
        return FALSE;
    }
    if (wnd.GetSafeHwnd()) {
        skin.ComputeWindowRgn(&wnd);
        regionSet = TRUE;
    }
    return TRUE;
}

void ResizeSkin(CWnd& wnd, BMSkinObject& skin, BOOL& regionSet)
{
    if (!skin.IsEmpty()) {
        skin.ComputeWindowRgn(&wnd);
        regionSet = TRUE;
    }
}

}  // namespace skin
