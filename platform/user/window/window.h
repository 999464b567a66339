#pragma once
// One window of the machine. Every field is guarded by the window manager's mutex; window procedures run with
// no lock held and reach the window through its handle only. A child's rectangle is in its parent's client
// coordinates, a top-level window's in screen coordinates; the client area is the rectangle less the
// non-client insets that WM_NCCALCSIZE gave.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "user/gdi/journal.h"
#include "user/gdi/region.h"
#include "user/gdi/surface.h"
#include "user/window/window_class.h"

namespace sim {

class Thread;
struct DialogInfo;

// Per-window state of a built-in control class (button check state, list items, track bar range, ...).
struct ControlState {
    virtual ~ControlState() = default;
};

struct LayeredAttributes {
    bool set = false;
    COLORREF key = 0;
    BYTE alpha = 255;
    DWORD flags = 0;
};

struct Window {
    enum class Stage { Creating, Live, Destroying, Gone };

    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    Thread* thread = nullptr;
    ULONG processId = 0;
    Stage stage = Stage::Creating;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;                       // child windows only
    HWND owner = nullptr;                        // top-level windows only
    std::vector<HWND> children;                  // Z order, top first; creation appends at the bottom
    RECT rect {};
    RECT insets {};                              // non-client widths: left, top, right, bottom
    RECT normalRect {};                          // the rectangle to restore after minimise or maximise
    std::u16string text;
    UINT_PTR id = 0;                             // control id (child) or menu handle value (top-level)
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;                     // cbWndExtra bytes
    std::map<std::u16string, HANDLE> props;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    HMENU systemMenu = nullptr;
    bool redraw = true;                          // WM_SETREDRAW
    bool captionActive = false;                  // the frame is drawn active (WM_NCACTIVATE)
    LRESULT pressedBox = 0;                      // HTMINBUTTON, HTMAXBUTTON or HTCLOSE while the button is down

    // Painting: the part of the client area that needs WM_PAINT, in client coordinates.
    Region update;
    bool erase = false;
    bool internalPaint = false;
    bool framePaint = false;                     // the non-client area waits for WM_NCPAINT

    std::optional<Region> windowRegion;          // window coordinates; owned since SetWindowRgn
    LayeredAttributes layered;

    // Top-level windows: the backing store that the window and its children draw into, and its journal.
    std::shared_ptr<Surface> surface;
    std::shared_ptr<Journal> journal;

    std::unique_ptr<ControlState> control;
    std::shared_ptr<DialogInfo> dialog;

    bool IsChild() const { return (style & 0x40000000u) != 0; }
    RECT ClientInWindow() const
    {
        return { insets.left, insets.top, (rect.right - rect.left) - insets.right,
                 (rect.bottom - rect.top) - insets.bottom };
    }
    LONG Width() const { return rect.right - rect.left; }
    LONG Height() const { return rect.bottom - rect.top; }
};

}  // namespace sim
