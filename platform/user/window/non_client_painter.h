#pragma once
// Painting of a window's non-client area as DefWindowProc does it on WM_NCPAINT and WM_NCACTIVATE: the
// border or frame, and for a captioned window the title bar with its icon, title and boxes, active or
// inactive.
#include "user/window/window_types.h"

namespace sim {

class WindowManager;

void PaintNonClient(WindowManager& wm, HWND hwnd);

}  // namespace sim
