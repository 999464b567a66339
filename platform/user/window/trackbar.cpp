// The track bar: a range, a position clamped to it, page and line sizes, a selection, thumb and channel
// rectangles, scroll notifications to the parent and NM_CUSTOMDRAW during paint.
//
// Geometry of a horizontal bar of client width W and height H: the thumb is 11 x (H - 8) pixels (vertical
// bars swap the axes); the channel runs from x = 8 to W - 8 at y = 8 .. 12 (TBS_BOTH: centred); the thumb's
// centre lies on the channel at the position's share of its length.
#include <algorithm>

#include "user/gdi/gdi_api.h"
#include "user/window/control_classes.h"

namespace sim {
namespace {

struct TrackState final : ControlState {
    LONG min = 0;
    LONG max = 100;
    LONG pos = 0;
    LONG page = 20;
    LONG line = 1;
    LONG selStart = 0;
    LONG selEnd = 0;
    bool dragging = false;
};

constexpr LONG kThumbWidth = 11;
constexpr LONG kChannelInset = 8;

LONG Clamp(const TrackState& s, LONG v) { return std::clamp(v, s.min, std::max(s.min, s.max)); }

RECT Channel(HWND hwnd)
{
    RECT rc;
    GetClientRect(hwnd, &rc);
    const bool vertical = StyleOf(hwnd) & TBS_VERT;
    const bool both = StyleOf(hwnd) & TBS_BOTH;
    const LONG length = vertical ? rc.bottom : rc.right;
    const LONG across = vertical ? rc.right : rc.bottom;
    const LONG a = both ? across / 2 - 2 : 8;
    return vertical ? RECT { a, kChannelInset, a + 4, length - kChannelInset }
                    : RECT { kChannelInset, a, length - kChannelInset, a + 4 };
}

RECT Thumb(HWND hwnd, const TrackState& s)
{
    RECT rc;
    GetClientRect(hwnd, &rc);
    const bool vertical = StyleOf(hwnd) & TBS_VERT;
    const RECT ch = Channel(hwnd);
    const LONG span = std::max<LONG>(s.max - s.min, 1);
    const LONG length = vertical ? ch.bottom - ch.top : ch.right - ch.left;
    const LONG centre = (vertical ? ch.top : ch.left) + LONG(int64_t(length) * (s.pos - s.min) / span);
    const LONG across = (vertical ? rc.right : rc.bottom) - 8;
    return vertical ? RECT { 4, centre - kThumbWidth / 2, 4 + across, centre - kThumbWidth / 2 + kThumbWidth }
                    : RECT { centre - kThumbWidth / 2, 4, centre - kThumbWidth / 2 + kThumbWidth, 4 + across };
}

void Scroll(HWND hwnd, WORD code, LONG pos)
{
    HWND parent = GetParent(hwnd);
    if (parent) {
        SendMessageW(parent, (StyleOf(hwnd) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, WORD(pos)),
                     LPARAM(reinterpret_cast<ULONG_PTR>(hwnd)));
    }
}

void Move(HWND hwnd, LONG to, WORD code)
{
    TrackState& s = ControlData<TrackState>(hwnd);
    const LONG next = Clamp(s, to);
    if (next != s.pos) {
        s.pos = next;
        InvalidateRect(hwnd, nullptr, FALSE);
    }
    Scroll(hwnd, code, code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? next : 0);
}

LONG PosFromPoint(HWND hwnd, const TrackState& s, POINT p)
{
    const RECT ch = Channel(hwnd);
    const bool vertical = StyleOf(hwnd) & TBS_VERT;
    const LONG length = std::max<LONG>(vertical ? ch.bottom - ch.top : ch.right - ch.left, 1);
    const LONG offset = vertical ? p.y - ch.top : p.x - ch.left;
    return Clamp(s, s.min + LONG((int64_t(offset) * (s.max - s.min) + length / 2) / length));
}

// One custom-draw stage to the parent; the answer decides what the bar draws itself.
LRESULT CustomDraw(HWND hwnd, HDC hdc, DWORD stage, DWORD_PTR item, RECT rc)
{
    NMCUSTOMDRAW cd {};
    cd.hdr.code = NM_CUSTOMDRAW;
    cd.dwDrawStage = stage;
    cd.hdc = hdc;
    cd.rc = rc;
    cd.dwItemSpec = item;
    cd.uItemState = (GetFocus() == hwnd ? CDIS_FOCUS : 0) | (IsWindowEnabled(hwnd) ? 0 : CDIS_DISABLED) |
                    (item == TBCD_THUMB && ControlData<TrackState>(hwnd).dragging ? CDIS_SELECTED : 0);
    return NotifyParentRecord(hwnd, cd.hdr);
}

void Paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    const LRESULT pre = CustomDraw(hwnd, hdc, CDDS_PREPAINT, 0, rc);
    if (!(pre & CDRF_SKIPDEFAULT)) {
        FillRect(hdc, &rc, ControlColor(hwnd, hdc, WM_CTLCOLORSTATIC));
        const TrackState s = ControlData<TrackState>(hwnd);
        struct Part { DWORD_PTR item; RECT rect; };
        const Part parts[] = { { TBCD_TICS, rc }, { TBCD_CHANNEL, Channel(hwnd) }, { TBCD_THUMB, Thumb(hwnd, s) } };
        for (const Part& part : parts) {
            if (part.item == TBCD_TICS && (StyleOf(hwnd) & TBS_NOTICKS)) {
                continue;
            }
            if (part.item == TBCD_THUMB && (StyleOf(hwnd) & TBS_NOTHUMB)) {
                continue;
            }
            LRESULT r = CDRF_DODEFAULT;
            if (pre & CDRF_NOTIFYITEMDRAW) {
                r = CustomDraw(hwnd, hdc, CDDS_ITEMPREPAINT, part.item, part.rect);
            }
            if (!(r & CDRF_SKIPDEFAULT)) {
                RECT area = part.rect;
                if (part.item == TBCD_CHANNEL) {
                    DrawEdge(hdc, &area, EDGE_SUNKEN, BF_RECT);
                } else if (part.item == TBCD_THUMB) {
                    DrawFrameControl(hdc, &area, DFC_BUTTON, DFCS_BUTTONPUSH);
                }
            }
            if (r & CDRF_NOTIFYPOSTPAINT) {
                CustomDraw(hwnd, hdc, CDDS_ITEMPOSTPAINT, part.item, part.rect);
            }
        }
    }
    if (pre & CDRF_NOTIFYPOSTPAINT) {
        CustomDraw(hwnd, hdc, CDDS_POSTPAINT, 0, rc);
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    TrackState& s = ControlData<TrackState>(hwnd);
    auto redraw = [&](WPARAM flag) {
        if (flag) {
            InvalidateRect(hwnd, nullptr, FALSE);
        }
    };
    switch (message) {
    case TBM_GETPOS: return s.pos;
    case TBM_GETRANGEMIN: return s.min;
    case TBM_GETRANGEMAX: return s.max;
    case TBM_SETPOS:
        s.pos = Clamp(s, LONG(lParam));
        redraw(wParam);
        return 0;
    case TBM_SETRANGE:
        s.min = SHORT(LOWORD(ULONG_PTR(lParam)));
        s.max = SHORT(HIWORD(ULONG_PTR(lParam)));
        s.pos = Clamp(s, s.pos);
        redraw(wParam);
        return 0;
    case TBM_SETRANGEMIN:
        s.min = LONG(lParam);
        s.pos = Clamp(s, s.pos);
        redraw(wParam);
        return 0;
    case TBM_SETRANGEMAX:
        s.max = LONG(lParam);
        s.pos = Clamp(s, s.pos);
        redraw(wParam);
        return 0;
    case TBM_SETSEL:
        s.selStart = SHORT(LOWORD(ULONG_PTR(lParam)));
        s.selEnd = SHORT(HIWORD(ULONG_PTR(lParam)));
        redraw(wParam);
        return 0;
    case TBM_SETSELSTART: s.selStart = LONG(lParam); redraw(wParam); return 0;
    case TBM_SETSELEND: s.selEnd = LONG(lParam); redraw(wParam); return 0;
    case TBM_GETSELSTART: return s.selStart;
    case TBM_GETSELEND: return s.selEnd;
    case TBM_CLEARSEL: s.selStart = s.selEnd = 0; redraw(wParam); return 0;
    case TBM_SETPAGESIZE: { const LONG old = s.page; s.page = LONG(lParam); return old; }
    case TBM_GETPAGESIZE: return s.page;
    case TBM_SETLINESIZE: { const LONG old = s.line; s.line = LONG(lParam); return old; }
    case TBM_GETLINESIZE: return s.line;
    case TBM_SETTICFREQ: return 0;
    case TBM_GETTHUMBRECT:
        *reinterpret_cast<RECT*>(lParam) = Thumb(hwnd, s);
        return 0;
    case TBM_GETCHANNELRECT:
        *reinterpret_cast<RECT*>(lParam) = Channel(hwnd);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
        switch (wParam) {
        case VK_LEFT:
        case VK_UP: Move(hwnd, s.pos - s.line, TB_LINEUP); break;
        case VK_RIGHT:
        case VK_DOWN: Move(hwnd, ControlData<TrackState>(hwnd).pos + ControlData<TrackState>(hwnd).line, TB_LINEDOWN); break;
        case VK_PRIOR: Move(hwnd, s.pos - s.page, TB_PAGEUP); break;
        case VK_NEXT: Move(hwnd, ControlData<TrackState>(hwnd).pos + ControlData<TrackState>(hwnd).page, TB_PAGEDOWN); break;
        case VK_HOME: Move(hwnd, s.min, TB_TOP); break;
        case VK_END: Move(hwnd, ControlData<TrackState>(hwnd).max, TB_BOTTOM); break;
        default: return 0;
        }
        return 0;
    }
    case WM_KEYUP:
        if (wParam >= VK_PRIOR && wParam <= VK_DOWN) {
            Scroll(hwnd, TB_ENDTRACK, 0);
        }
        return 0;
    case WM_LBUTTONDOWN: {
        SetFocus(hwnd);
        const POINT p { GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam) };
        TrackState& t = ControlData<TrackState>(hwnd);
        const RECT thumb = Thumb(hwnd, t);
        if (p.x >= thumb.left && p.x < thumb.right && p.y >= thumb.top && p.y < thumb.bottom) {
            t.dragging = true;
            SetCapture(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        const bool before = (StyleOf(hwnd) & TBS_VERT) ? p.y < thumb.top : p.x < thumb.left;
        Move(hwnd, before ? t.pos - t.page : t.pos + t.page, before ? TB_PAGEUP : TB_PAGEDOWN);
        Scroll(hwnd, TB_ENDTRACK, 0);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s.dragging) {
            Move(hwnd, PosFromPoint(hwnd, s, { GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam) }), TB_THUMBTRACK);
        }
        return 0;
    case WM_LBUTTONUP:
        if (s.dragging) {
            ControlData<TrackState>(hwnd).dragging = false;
            ReleaseCapture();
            Scroll(hwnd, TB_THUMBPOSITION, ControlData<TrackState>(hwnd).pos);
            Scroll(hwnd, TB_ENDTRACK, 0);
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_CAPTURECHANGED:
        ControlData<TrackState>(hwnd).dragging = false;
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace sim
