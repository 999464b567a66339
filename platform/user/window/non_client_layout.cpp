#include "user/window/non_client_layout.h"

#include <algorithm>

#include "user/window/system_metrics.h"
#include "user/window/window_constants.h"

namespace sim {
namespace {

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

NonClientLayout LayoutNonClient(const Window& window, const SystemMetrics& metrics)
{
    NonClientLayout l;
    const DWORD style = window.style;
    const DWORD exStyle = window.exStyle;
    const LONG width = window.Width();
    l.client = window.ClientInWindow();
    l.size = { width, window.Height() };
    const bool dlgFrame = (exStyle & WS_EX_DLGMODALFRAME) || ((style & WS_DLGFRAME) && !(style & WS_THICKFRAME));
    l.sizing = (style & WS_THICKFRAME) != 0;
    if (l.sizing) {
        l.frame = metrics.Get(SM_CXFRAME);
    } else if (dlgFrame) {
        l.frame = metrics.Get(SM_CXDLGFRAME);
    } else if ((style & WS_BORDER) || (!window.IsChild() && !(style & WS_POPUP))) {
        l.frame = metrics.Get(SM_CXBORDER);
    }
    l.hasCaption = (style & WS_CAPTION) == WS_CAPTION;
    if (!l.hasCaption) {
        return l;
    }
    l.small = (exStyle & WS_EX_TOOLWINDOW) != 0;
    const LONG height = metrics.Get(l.small ? SM_CYSMCAPTION : SM_CYCAPTION) - 1;   // a line of face beneath
    l.caption = { l.frame, l.frame, std::max(l.frame, width - l.frame), l.frame + height };
    l.hasMenu = !window.IsChild() && window.id != 0;
    if (!(style & WS_SYSMENU)) {
        return l;
    }
    // Boxes: 2 pixels from the caption's edges, the close box apart from the other two, which touch.
    const LONG boxHeight = std::max<LONG>(height - 4, 0);
    const LONG boxWidth = boxHeight + 2;
    const LONG top = l.caption.top + 2;
    LONG right = l.caption.right - 2;
    l.hasClose = true;
    l.closeBox = { right - boxWidth, top, right, top + boxHeight };
    right = l.closeBox.left - 2;
    l.hasMinMax = !l.small && (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) != 0;
    if (l.hasMinMax) {
        l.minEnabled = (style & WS_MINIMIZEBOX) != 0;
        l.maxEnabled = (style & WS_MAXIMIZEBOX) != 0;
        l.maxBox = { right - boxWidth, top, right, top + boxHeight };
        l.minBox = { l.maxBox.left - boxWidth, top, l.maxBox.left, top + boxHeight };
    }
    // A modal frame or a tool window shows no icon; the system menu's place is then nowhere to click.
    l.hasIcon = !l.small && !(exStyle & WS_EX_DLGMODALFRAME);
    if (l.hasIcon) {
        l.icon = { l.caption.left, l.caption.top, l.caption.left + height, l.caption.bottom };
    }
    return l;
}

LRESULT NonClientLayout::Hit(POINT at) const
{
    if (Inside(client, at)) {
        return HTCLIENT;
    }
    if (hasCaption && Inside(caption, at)) {
        if (hasClose && Inside(closeBox, at)) {
            return HTCLOSE;
        }
        if (hasMinMax && Inside(maxBox, at)) {
            return HTMAXBUTTON;
        }
        if (hasMinMax && Inside(minBox, at)) {
            return HTMINBUTTON;
        }
        if (hasIcon && Inside(icon, at)) {
            return HTSYSMENU;
        }
        return HTCAPTION;
    }
    if (hasCaption && at.y >= caption.bottom && at.y < client.top && at.x >= frame && at.x < caption.right) {
        return hasMenu && at.y > caption.bottom ? HTMENU : HTCAPTION;   // the line under the title bar
    }
    if (!sizing) {
        return HTBORDER;
    }
    // A sizing frame: its corners reach a caption's height along each edge.
    const LONG corner = caption.bottom - caption.top + frame;
    const LONG right = size.cx;
    const LONG bottom = size.cy;
    const bool left = at.x < frame, rightEdge = at.x >= right - frame;
    const bool top = at.y < frame, bottomEdge = at.y >= bottom - frame;
    const bool nearLeft = at.x < corner, nearRight = at.x >= right - corner;
    const bool nearTop = at.y < corner, nearBottom = at.y >= bottom - corner;
    if ((top && nearLeft) || (left && nearTop)) {
        return HTTOPLEFT;
    }
    if ((top && nearRight) || (rightEdge && nearTop)) {
        return HTTOPRIGHT;
    }
    if ((bottomEdge && nearLeft) || (left && nearBottom)) {
        return HTBOTTOMLEFT;
    }
    if ((bottomEdge && nearRight) || (rightEdge && nearBottom)) {
        return HTBOTTOMRIGHT;
    }
    return left ? HTLEFT : rightEdge ? HTRIGHT : top ? HTTOP : bottomEdge ? HTBOTTOM : HTBORDER;
}

WPARAM BoxCommand(LRESULT hit, bool maximized)
{
    switch (hit) {
    case HTMINBUTTON: return SC_MINIMIZE;
    case HTMAXBUTTON: return maximized ? SC_RESTORE : SC_MAXIMIZE;
    case HTCLOSE: return SC_CLOSE;
    default: return 0;
    }
}

}  // namespace sim
