#pragma once
// The SetSkin forms BMStatic and BMProgressCtrl share: the skin made from a record or an INI section and,
// once the window exists, its region computed (the region flag says so).
#include "bm_skin_object.h"

namespace skin {

// Null removes the skin and the window's region (TRUE); a skin that cannot be made removes the region and
// answers FALSE.
BOOL SetRecordSkin(CWnd& wnd, BMSkinObject& skin, BOOL& regionSet, const BITMAPSKIN* record);
BOOL SetIniSkin(CWnd& wnd, BMSkinObject& skin, BOOL& regionSet, const WCHAR* iniFile, const WCHAR* section);
// WM_SIZE: with a skin the region follows the new size.
void ResizeSkin(CWnd& wnd, BMSkinObject& skin, BOOL& regionSet);

}  // namespace skin
