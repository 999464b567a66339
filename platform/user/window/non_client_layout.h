#pragma once
// Where the parts of a window's non-client area lie, in window coordinates: the frame, the caption and the
// boxes in it. The painter draws from it and hit testing reads it, so what a user sees is what a click hits.
#include "user/window/window.h"

namespace sim {

class SystemMetrics;

struct NonClientLayout {
    LONG frame = 0;                              // border and frame width on each side
    bool sizing = false;                         // a sizing frame (WS_THICKFRAME)
    bool hasCaption = false;
    bool small = false;                          // a tool window's small caption
    RECT caption {};                             // the title bar, without the line beneath it
    bool hasMenu = false;                        // a menu bar between the caption's line and the client area
    bool hasIcon = false;
    RECT icon {};                                // the system menu's icon
    bool hasClose = false;
    bool hasMinMax = false;                      // both boxes show when the style asks for either
    bool minEnabled = false;
    bool maxEnabled = false;
    RECT closeBox {};
    RECT maxBox {};
    RECT minBox {};
    RECT client {};                              // the client area
    SIZE size {};                                // the window's

    // The hit-test code of `at` (window coordinates), as DefWindowProc answers WM_NCHITTEST.
    LRESULT Hit(POINT at) const;
};

NonClientLayout LayoutNonClient(const Window& window, const SystemMetrics& metrics);

// The system command of a caption box (SC_MINIMIZE, SC_MAXIMIZE or SC_RESTORE, SC_CLOSE); 0 for other codes.
WPARAM BoxCommand(LRESULT hit, bool maximized);

}  // namespace sim
