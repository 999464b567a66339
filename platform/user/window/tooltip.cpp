// The tool tip control: a list of tools (window and id, rectangle, text) that tests can read back, a count
// of the mouse messages relayed to it, and the tip itself. A relayed mouse move over a tool starts the
// initial delay on the virtual clock; then the tip window shows the tool's text below the pointer, top-most,
// wrapped at the maximum tip width when one is set. It goes away when the pointer leaves the tool (checked
// every 100 ms, since the tool's window stops relaying once the pointer is elsewhere), on a click, on
// TTM_ACTIVATE FALSE or TTM_POP, and after the automatic pop delay; a clicked tool shows again only once
// the pointer has left it.
#include <algorithm>
#include <optional>

#include "user/gdi/gdi_api.h"
#include "user/window/control_classes.h"
#include "user/window/tooltip.h"

namespace sim {
namespace {

constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kLeaveTimer = 2;
constexpr UINT_PTR kPopTimer = 3;
constexpr UINT kLeaveCheck = 100;                // ms
constexpr LONG kBelowPointer = 20;               // the tip's top under the pointer's hot spot, in pixels
constexpr RECT kPadding { 4, 2, 4, 2 };          // inside the border

struct TooltipState final : ControlState {
    std::vector<ToolRecord> tools;
    size_t relayed = 0;
    bool active = true;
    int maxWidth = -1;
    UINT initialDelay = 0;                       // 0: the double-click time
    UINT popDelay = 0;                           // 0: ten times the initial delay
    HFONT font = nullptr;
    std::optional<size_t> current;               // the tool under the pointer, pending or shown
    bool shown = false;
    bool spent = false;                          // clicked or popped: no tip until the pointer leaves the tool
};

bool Same(const ToolRecord& t, const TTTOOLINFOW& info) { return t.hwnd == info.hwnd && t.id == info.uId; }

std::u16string TextFrom(const TTTOOLINFOW& info)
{
    if (info.lpszText == LPSTR_TEXTCALLBACKW || info.lpszText == nullptr) {
        return {};
    }
    if (IS_INTRESOURCE(info.lpszText)) {
        return u"#" + std::u16string(1, char16_t(reinterpret_cast<ULONG_PTR>(info.lpszText)));
    }
    return info.lpszText;
}

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

UINT InitialDelay(const TooltipState& s) { return s.initialDelay ? s.initialDelay : GetDoubleClickTime(); }
UINT PopDelay(const TooltipState& s) { return s.popDelay ? s.popDelay : 10 * InitialDelay(s); }

// Where a tool lies on the screen: its window for TTF_IDISHWND, else its rectangle in its window's client.
RECT ToolScreenRect(const ToolRecord& t)
{
    RECT r {};
    if (t.flags & TTF_IDISHWND) {
        GetWindowRect(reinterpret_cast<HWND>(t.id), &r);
        return r;
    }
    POINT origin { 0, 0 };
    ClientToScreen(t.hwnd, &origin);
    return { t.rect.left + origin.x, t.rect.top + origin.y, t.rect.right + origin.x, t.rect.bottom + origin.y };
}

bool ToolWindowIs(const ToolRecord& t, HWND hwnd)
{
    return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) == hwnd : t.hwnd == hwnd;
}

std::optional<size_t> ToolAt(const TooltipState& s, HWND hwnd, POINT screen)
{
    for (size_t i = 0; i < s.tools.size(); ++i) {
        const RECT r = ToolScreenRect(s.tools[i]);
        if (ToolWindowIs(s.tools[i], hwnd) && Inside(r, screen)) {
            return i;
        }
    }
    return std::nullopt;
}

// The tip goes; the leave check goes on while a tool is under the pointer.
void Hide(HWND hwnd)
{
    KillTimer(hwnd, kPopTimer);
    TooltipState& s = ControlData<TooltipState>(hwnd);
    if (s.shown) {
        s.shown = false;
        ShowWindow(hwnd, SW_HIDE);
    }
}

// The pointer left every tool, or the control was switched off: nothing pending, nothing shown.
void Cancel(HWND hwnd)
{
    KillTimer(hwnd, kShowTimer);
    KillTimer(hwnd, kLeaveTimer);
    Hide(hwnd);
    TooltipState& s = ControlData<TooltipState>(hwnd);
    s.current.reset();
    s.spent = false;
}

UINT TextFormat(const TooltipState& s)
{
    return DT_NOPREFIX | DT_EXPANDTABS | (s.maxWidth >= 0 ? DT_WORDBREAK : DT_SINGLELINE);
}

HFONT FontOf(const TooltipState& s) { return s.font ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

void Show(HWND hwnd)
{
    TooltipState& s = ControlData<TooltipState>(hwnd);
    if (!s.current || *s.current >= s.tools.size() || s.tools[*s.current].text.empty() || s.tools[*s.current].text[0] == u'#') {
        return;                                  // callback and resource texts are not shown
    }
    const std::u16string text = s.tools[*s.current].text;
    HDC hdc = GetDC(hwnd);
    HGDIOBJ oldFont = SelectObject(hdc, FontOf(s));
    RECT extent { 0, 0, s.maxWidth >= 0 ? s.maxWidth : 0x7FFF, 0 };
    DrawTextW(hdc, reinterpret_cast<LPCWSTR>(text.c_str()), int(text.size()), &extent, TextFormat(s) | DT_CALCRECT);
    SelectObject(hdc, oldFont);
    ReleaseDC(hwnd, hdc);
    const int cx = extent.right + kPadding.left + kPadding.right + 2;
    const int cy = extent.bottom + kPadding.top + kPadding.bottom + 2;
    POINT at {};
    GetCursorPos(&at);
    at.x = std::clamp<LONG>(at.x, 0, std::max<LONG>(0, GetSystemMetrics(SM_CXSCREEN) - cx));
    at.y += kBelowPointer;
    if (at.y + cy > GetSystemMetrics(SM_CYSCREEN)) {
        at.y -= kBelowPointer + cy;              // no room below: above the pointer
    }
    s.shown = true;
    SetWindowPos(hwnd, HWND_TOPMOST, at.x, at.y, cx, cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(hwnd, nullptr, TRUE);
    SetTimer(hwnd, kPopTimer, PopDelay(s), nullptr);
}

void Relay(HWND hwnd, const MSG& msg)
{
    TooltipState& s = ControlData<TooltipState>(hwnd);
    switch (msg.message) {
    case WM_MOUSEMOVE: {
        if (!s.active) {
            break;
        }
        POINT screen { GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam) };
        ClientToScreen(msg.hwnd, &screen);
        const std::optional<size_t> tool = ToolAt(s, msg.hwnd, screen);
        if (!tool) {
            Cancel(hwnd);
        } else if (tool != s.current) {
            Cancel(hwnd);
            ControlData<TooltipState>(hwnd).current = tool;
            SetTimer(hwnd, kShowTimer, InitialDelay(s), nullptr);
            SetTimer(hwnd, kLeaveTimer, kLeaveCheck, nullptr);
        }
        break;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        KillTimer(hwnd, kShowTimer);
        Hide(hwnd);
        ControlData<TooltipState>(hwnd).spent = s.current.has_value();
        break;
    case WM_MOUSELEAVE:
        Cancel(hwnd);
        break;
    default:
        break;
    }
}

void Paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    const TooltipState& s = ControlData<TooltipState>(hwnd);
    RECT rc;
    GetClientRect(hwnd, &rc);
    FillRect(hdc, &rc, GetSysColorBrush(COLOR_INFOBK));
    FrameRect(hdc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
    if (s.current && *s.current < s.tools.size()) {
        const std::u16string& text = s.tools[*s.current].text;
        RECT area { rc.left + 1 + kPadding.left, rc.top + 1 + kPadding.top, rc.right - 1 - kPadding.right,
                    rc.bottom - 1 - kPadding.bottom };
        SelectObject(hdc, FontOf(s));            // the paint DC goes with EndPaint
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, GetSysColor(COLOR_INFOTEXT));
        DrawTextW(hdc, reinterpret_cast<LPCWSTR>(text.c_str()), int(text.size()), &area, TextFormat(s));
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

std::u16string TooltipShownText(HWND tooltip)
{
    WindowManager& wm = CurrentWindowManager("TooltipShownText");
    std::lock_guard lock(wm.Mutex());
    const Window* w = wm.GetLocked(tooltip);
    const auto* s = w && w->control ? dynamic_cast<const TooltipState*>(w->control.get()) : nullptr;
    if (!s || !s->shown || !s->current || *s->current >= s->tools.size()) {
        return {};
    }
    return s->tools[*s->current].text;
}

std::vector<ToolRecord> TooltipTools(HWND tooltip)
{
    std::vector<ToolRecord> out;
    WindowManager& wm = CurrentWindowManager("TooltipTools");
    std::lock_guard lock(wm.Mutex());
    const Window* w = wm.GetLocked(tooltip);
    if (w && w->control) {
        if (const auto* s = dynamic_cast<const TooltipState*>(w->control.get())) {
            out = s->tools;
        }
    }
    return out;
}

size_t TooltipRelayCount(HWND tooltip)
{
    WindowManager& wm = CurrentWindowManager("TooltipRelayCount");
    std::lock_guard lock(wm.Mutex());
    const Window* w = wm.GetLocked(tooltip);
    const auto* s = w && w->control ? dynamic_cast<const TooltipState*>(w->control.get()) : nullptr;
    return s ? s->relayed : 0;
}

LRESULT TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    TooltipState& s = ControlData<TooltipState>(hwnd);
    const auto* info = reinterpret_cast<const TTTOOLINFOW*>(lParam);
    switch (message) {
    case TTM_ADDTOOLW: {
        if (!info) {
            return FALSE;
        }
        std::erase_if(s.tools, [&](const ToolRecord& t) { return Same(t, *info); });
        s.tools.push_back({ info->hwnd, info->uId, info->uFlags, info->rect, TextFrom(*info),
                            info->lpszText == LPSTR_TEXTCALLBACKW, info->lParam });
        return TRUE;
    }
    case TTM_DELTOOLW:
        if (info) {
            Cancel(hwnd);
            std::erase_if(ControlData<TooltipState>(hwnd).tools, [&](const ToolRecord& t) { return Same(t, *info); });
        }
        return 0;
    case TTM_UPDATETIPTEXTW:
    case TTM_NEWTOOLRECTW:
    case TTM_SETTOOLINFOW:
        if (info) {
            for (ToolRecord& t : s.tools) {
                if (Same(t, *info)) {
                    if (message != TTM_NEWTOOLRECTW) {
                        t.text = TextFrom(*info);
                        t.callback = info->lpszText == LPSTR_TEXTCALLBACKW;
                    }
                    if (message != TTM_UPDATETIPTEXTW) {
                        t.rect = info->rect;
                    }
                }
            }
        }
        return 0;
    case TTM_GETTOOLCOUNT:
        return LRESULT(s.tools.size());
    case TTM_GETTEXTW:
    case TTM_GETTOOLINFOW:
    case TTM_ENUMTOOLSW: {
        auto* out = reinterpret_cast<TTTOOLINFOW*>(lParam);
        if (!out) {
            return FALSE;
        }
        const ToolRecord* t = nullptr;
        if (message == TTM_ENUMTOOLSW) {
            t = wParam < s.tools.size() ? &s.tools[wParam] : nullptr;
        } else {
            for (const ToolRecord& r : s.tools) {
                if (Same(r, *out)) {
                    t = &r;
                }
            }
        }
        if (!t) {
            return FALSE;
        }
        out->hwnd = t->hwnd;
        out->uId = t->id;
        out->uFlags = t->flags;
        out->rect = t->rect;
        out->lParam = t->data;
        if (out->lpszText && out->lpszText != LPSTR_TEXTCALLBACKW && !IS_INTRESOURCE(out->lpszText)) {
            const size_t n = message == TTM_GETTEXTW && wParam ? std::min<size_t>(t->text.size(), wParam - 1) : t->text.size();
            std::copy_n(t->text.begin(), n, out->lpszText);
            out->lpszText[n] = 0;
        }
        return TRUE;
    }
    case TTM_RELAYEVENT:
        s.relayed++;
        if (lParam) {
            Relay(hwnd, *reinterpret_cast<const MSG*>(lParam));
        }
        return 0;
    case TTM_ACTIVATE:
        s.active = wParam != 0;
        if (!s.active) {
            Cancel(hwnd);
        }
        return 0;
    case TTM_SETMAXTIPWIDTH: {
        const int old = s.maxWidth;
        s.maxWidth = int(lParam);
        return old;
    }
    case TTM_GETMAXTIPWIDTH:
        return s.maxWidth;
    case TTM_SETDELAYTIME: {
        const UINT delay = lParam < 0 ? 0 : UINT(LOWORD(lParam));   // -1: back to the default
        if (wParam == TTDT_INITIAL || wParam == TTDT_AUTOMATIC) {
            s.initialDelay = delay;
        }
        if (wParam == TTDT_AUTOPOP || wParam == TTDT_AUTOMATIC) {
            s.popDelay = wParam == TTDT_AUTOMATIC ? 0 : delay;
        }
        return 0;
    }
    case TTM_POP:
        Hide(hwnd);
        ControlData<TooltipState>(hwnd).spent = ControlData<TooltipState>(hwnd).current.has_value();
        return 0;
    case TTM_UPDATE:
        if (s.shown) {
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case WM_TIMER:
        if (wParam == kShowTimer) {
            KillTimer(hwnd, kShowTimer);
            if (ControlData<TooltipState>(hwnd).active && !ControlData<TooltipState>(hwnd).spent) {
                Show(hwnd);
            }
        } else if (wParam == kLeaveTimer) {
            TooltipState& state = ControlData<TooltipState>(hwnd);
            POINT at {};
            GetCursorPos(&at);
            bool inside = false;
            if (state.current && *state.current < state.tools.size()) {
                const ToolRecord& t = state.tools[*state.current];
                const RECT r = ToolScreenRect(t);
                HWND window = (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd;
                inside = Inside(r, at) && IsWindowVisible(window);
            }
            if (!inside) {
                Cancel(hwnd);
            }
        } else if (wParam == kPopTimer) {
            Hide(hwnd);
            ControlData<TooltipState>(hwnd).spent = true;
        }
        return 0;
    case WM_SETFONT:
        s.font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return LRESULT(reinterpret_cast<ULONG_PTR>(s.font));
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace sim
