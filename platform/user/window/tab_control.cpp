// The tab control: items with text and data, a current tab, tabs in one row as wide as their text in the
// control's font (or all of the set item width with TCS_FIXEDWIDTH), and TCN_SELCHANGING (which may refuse)
// then TCN_SELCHANGE when the user clicks another tab.
#include <algorithm>

#include "user/gdi/gdi_api.h"
#include "user/window/control_classes.h"

namespace sim {
namespace {

struct TabItem {
    std::u16string text;
    LPARAM data = 0;
    int image = -1;
};

struct TabState final : ControlState {
    std::vector<TabItem> items;
    int current = -1;
    SIZE itemSize { 60, 20 };
    HFONT font = nullptr;
};

constexpr DWORD TCS_FIXEDWIDTH = 0x0400;
constexpr LONG kTabPadding = 6;                  // left and right of a tab's text
constexpr LONG kMinTabWidth = 42;

// A tab's rectangle in client coordinates; the selected tab is drawn 2 pixels larger on three sides.
RECT ItemRect(HWND hwnd, const TabState& s, int i)
{
    LONG left = 2;
    if (GetWindowLongW(hwnd, GWL_STYLE) & LONG(TCS_FIXEDWIDTH)) {
        left += i * s.itemSize.cx;
        return { left, 2, left + s.itemSize.cx, 2 + s.itemSize.cy };
    }
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, s.font ? s.font : GetStockObject(DEFAULT_GUI_FONT));
    LONG width = 0;
    for (int k = 0; k <= i && k < int(s.items.size()); ++k) {
        const std::u16string& t = s.items[size_t(k)].text;
        SIZE extent {};
        GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(t.c_str()), int(t.size()), &extent);
        left += width;
        width = std::max(kMinTabWidth, extent.cx + 2 * kTabPadding);
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return { left, 2, left + width, 2 + s.itemSize.cy };
}

}  // namespace

LRESULT TabControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    TabState& s = ControlData<TabState>(hwnd);
    switch (message) {
    case TCM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        if (!item) {
            return -1;
        }
        TabItem t;
        if ((item->mask & TCIF_TEXT) && item->pszText) {
            t.text = item->pszText;
        }
        if (item->mask & TCIF_PARAM) {
            t.data = item->lParam;
        }
        if (item->mask & TCIF_IMAGE) {
            t.image = item->iImage;
        }
        const int at = std::clamp<int>(int(wParam), 0, int(s.items.size()));
        s.items.insert(s.items.begin() + at, std::move(t));
        if (s.current < 0) {
            s.current = 0;
        } else if (at <= s.current) {
            s.current++;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return at;
    }
    case TCM_GETITEMW:
    case TCM_SETITEMW: {
        auto* item = reinterpret_cast<TCITEMW*>(lParam);
        if (!item || wParam >= s.items.size()) {
            return FALSE;
        }
        TabItem& t = s.items[wParam];
        if (message == TCM_SETITEMW) {
            if ((item->mask & TCIF_TEXT) && item->pszText) {
                t.text = item->pszText;
            }
            if (item->mask & TCIF_PARAM) {
                t.data = item->lParam;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
            const size_t n = std::min<size_t>(t.text.size(), size_t(item->cchTextMax - 1));
            std::copy_n(t.text.begin(), n, item->pszText);
            item->pszText[n] = 0;
        }
        if (item->mask & TCIF_PARAM) {
            item->lParam = t.data;
        }
        if (item->mask & TCIF_IMAGE) {
            item->iImage = t.image;
        }
        return TRUE;
    }
    case TCM_GETITEMCOUNT:
        return LRESULT(s.items.size());
    case TCM_DELETEITEM:
        if (wParam >= s.items.size()) {
            return FALSE;
        }
        s.items.erase(s.items.begin() + LONG_PTR(wParam));
        if (s.current >= int(s.items.size())) {
            s.current = int(s.items.size()) - 1;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case TCM_DELETEALLITEMS:
        s.items.clear();
        s.current = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case TCM_GETCURSEL:
    case TCM_GETCURFOCUS:
        return s.current;
    case TCM_SETCURSEL:
    case TCM_SETCURFOCUS: {
        const int old = s.current;
        if (int(wParam) < 0 || wParam >= s.items.size()) {
            return -1;
        }
        s.current = int(wParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case TCM_GETITEMRECT:
        if (wParam >= s.items.size() || !lParam) {
            return FALSE;
        }
        *reinterpret_cast<RECT*>(lParam) = ItemRect(hwnd, s, int(wParam));
        return TRUE;
    case TCM_SETITEMSIZE: {
        const SIZE old = s.itemSize;
        s.itemSize = { LOWORD(ULONG_PTR(lParam)), HIWORD(ULONG_PTR(lParam)) };
        return MAKELONG(WORD(old.cx), WORD(old.cy));
    }
    case TCM_ADJUSTRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        const LONG header = s.itemSize.cy + 2;
        if (wParam) {
            r->left -= 2;
            r->right += 2;
            r->bottom += 2;
            r->top -= header + 2;
        } else {
            r->left += 2;
            r->right -= 2;
            r->bottom -= 2;
            r->top += header + 2;
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {  // a quick second click is a click too
        const POINT p { GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam) };
        for (int i = 0; i < int(s.items.size()); ++i) {
            const RECT r = ItemRect(hwnd, s, i);
            if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) {
                if (i == s.current) {
                    return 0;
                }
                NMHDR changing { nullptr, 0, TCN_SELCHANGING };
                if (NotifyParentRecord(hwnd, changing)) {
                    return 0;                    // the parent refused the change
                }
                ControlData<TabState>(hwnd).current = i;
                InvalidateRect(hwnd, nullptr, TRUE);
                NMHDR change { nullptr, 0, TCN_SELCHANGE };
                NotifyParentRecord(hwnd, change);
                return 0;
            }
        }
        return 0;
    }
    case WM_SETFONT:
        s.font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return LRESULT(reinterpret_cast<ULONG_PTR>(s.font));
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(hdc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        // The display area's raised frame under the row of tabs.
        RECT body { rc.left, s.itemSize.cy + 2, rc.right, rc.bottom };
        DrawEdge(hdc, &body, EDGE_RAISED, BF_RECT);
        HGDIOBJ oldFont = SelectObject(hdc, s.font ? s.font : GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
        // The selected tab last, over its neighbours' edges.
        std::vector<int> order;
        for (int i = 0; i < int(s.items.size()); ++i) {
            if (i != s.current) {
                order.push_back(i);
            }
        }
        if (s.current >= 0 && s.current < int(s.items.size())) {
            order.push_back(s.current);
        }
        for (int i : order) {
            RECT r = ItemRect(hwnd, s, i);
            const bool selected = i == s.current;
            if (selected) {
                r = { r.left - 2, r.top - 2, r.right + 2, r.bottom + 1 };   // over the frame's top line
            }
            FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
            RECT edge = r;
            DrawEdge(hdc, &edge, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
            RECT text { r.left, r.top + (selected ? 0 : 1), r.right, r.bottom };
            const std::u16string& t = s.items[size_t(i)].text;
            DrawTextW(hdc, reinterpret_cast<LPCWSTR>(t.c_str()), int(t.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        SelectObject(hdc, oldFont);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace sim
