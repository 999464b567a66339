// Classes, windows, geometry, focus: the Win32 shims over sim::WindowManager.
#include "user/window/window_api.h"

#include <algorithm>
#include <cstring>

#include "base/win32_error.h"
#include "sim/context.h"
#include "user/gdi/gdi.h"
#include "user/gdi/gdi_objects.h"
#include "user/core/process_table.h"
#include "user/window/window_manager.h"

namespace {

sim::WindowManager& Wm(const char* service) { return sim::CurrentWindowManager(service); }

ULONG Pid() { return sim::RequireThread("window").ProcessId(); }

int CopyText(const std::u16string& text, LPWSTR out, int max)
{
    if (out == nullptr || max <= 0) {
        return 0;
    }
    const int n = std::min<int>(int(text.size()), max - 1);
    std::copy_n(text.data(), n, out);
    out[n] = 0;
    return n;
}

HWND H(ULONG_PTR v) { return reinterpret_cast<HWND>(v); }

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* wc)
{
    auto& wm = Wm("RegisterClassExW");
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpszClassName == nullptr) {
        sim::SetWindowError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const ATOM atom = wm.Classes().Register(Pid(), *wc, false);
    if (atom == 0) {
        sim::SetWindowError(ERROR_CLASS_ALREADY_EXISTS);
    }
    return atom;
}

ATOM RegisterClassW(const WNDCLASSW* wc)
{
    if (wc == nullptr) {
        sim::SetWindowError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXW ex { sizeof(WNDCLASSEXW), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                     wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr };
    return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    auto& wm = Wm("UnregisterClassW");
    auto cls = wm.Classes().Find(Pid(), className);
    if (!cls || cls->system) {
        sim::SetWindowError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    return wm.Classes().Unregister(Pid(), cls->name) ? TRUE : FALSE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* wc)
{
    auto cls = Wm("GetClassInfoExW").Classes().Find(Pid(), className);
    if (!cls || wc == nullptr) {
        sim::SetWindowError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *wc = { sizeof(WNDCLASSEXW), cls->style, cls->proc, cls->classExtra, cls->windowExtra, cls->instance, cls->icon,
            cls->cursor, cls->background, nullptr, className, cls->smallIcon };
    return cls->atom;
}

BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* wc)
{
    WNDCLASSEXW ex {};
    if (wc == nullptr || !GetClassInfoExW(instance, className, &ex)) {
        sim::SetWindowError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *wc = { ex.style, ex.lpfnWndProc, ex.cbClsExtra, ex.cbWndExtra, ex.hInstance, ex.hIcon, ex.hCursor, ex.hbrBackground,
            ex.lpszMenuName, ex.lpszClassName };
    return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR name, int max)
{
    auto& wm = Wm("GetClassNameW");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CopyText(w->windowClass->name, name, max);
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index)
{
    auto& wm = Wm("GetClassLongPtrW");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w) {
        return 0;
    }
    const sim::WindowClass& c = *w->windowClass;
    switch (index) {
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE: return c.style;
    default: return 0;
    }
}

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    auto& wm = Wm("SetClassLongPtrW");
    std::lock_guard lock(wm.Mutex());
    sim::Window* w = wm.GetLocked(hwnd);
    if (!w) {
        return 0;
    }
    sim::WindowClass& c = *w->windowClass;
    ULONG_PTR old = 0;
    switch (index) {
    case GCLP_HBRBACKGROUND:
        old = reinterpret_cast<ULONG_PTR>(c.background);
        c.background = reinterpret_cast<HBRUSH>(value);
        break;
    case GCLP_HCURSOR:
        old = reinterpret_cast<ULONG_PTR>(c.cursor);
        c.cursor = reinterpret_cast<HCURSOR>(value);
        break;
    case GCLP_HICON:
        old = reinterpret_cast<ULONG_PTR>(c.icon);
        c.icon = reinterpret_cast<HICON>(value);
        break;
    case GCL_STYLE:
        old = c.style;
        c.style = UINT(value);
        break;
    default: break;
    }
    return old;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int cx, int cy,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return Wm("CreateWindowExW").Create(exStyle, className, windowName, style, x, y, cx, cy, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) { return Wm("DestroyWindow").Destroy(hwnd) ? TRUE : FALSE; }
BOOL IsWindow(HWND hwnd) { return Wm("IsWindow").IsWindow(hwnd) ? TRUE : FALSE; }
BOOL IsChild(HWND parent, HWND hwnd) { return Wm("IsChild").IsDescendant(parent, hwnd) ? TRUE : FALSE; }

HWND GetParent(HWND hwnd)
{
    auto& wm = Wm("GetParent");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w->IsChild() ? w->parent : w->owner;
}

HWND SetParent(HWND hwnd, HWND parent)
{
    auto& wm = Wm("SetParent");
    std::lock_guard lock(wm.Mutex());
    sim::Window* w = wm.GetLocked(hwnd);
    sim::Window* p = wm.GetLocked(parent);
    if (!w || !w->IsChild() || !p) {
        sim::SetWindowError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND old = w->parent;
    if (sim::Window* o = wm.GetLocked(old)) {
        std::erase(o->children, hwnd);
    }
    w->parent = parent;
    p->children.insert(p->children.begin(), hwnd);
    return old;
}

HWND GetAncestor(HWND hwnd, UINT flags)
{
    auto& wm = Wm("GetAncestor");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w) {
        return nullptr;
    }
    switch (flags) {
    case GA_PARENT: return w->IsChild() ? w->parent : GetDesktopWindow();
    case GA_ROOT: return wm.Root(hwnd);
    case GA_ROOTOWNER: {
        HWND root = wm.Root(hwnd);
        for (const sim::Window* r = wm.GetLocked(root); r && r->owner; r = wm.GetLocked(root)) {
            root = r->owner;
        }
        return root;
    }
    default: return nullptr;
    }
}

HWND GetWindow(HWND hwnd, UINT command)
{
    auto& wm = Wm("GetWindow");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (command == GW_CHILD) {
        return w->children.empty() ? nullptr : w->children.front();
    }
    if (command == GW_OWNER) {
        return w->IsChild() ? nullptr : w->owner;
    }
    std::vector<HWND> siblings;
    if (w->IsChild()) {
        siblings = wm.GetLocked(w->parent)->children;
    } else {
        siblings = wm.TopLevelWindows();
    }
    auto it = std::find(siblings.begin(), siblings.end(), hwnd);
    switch (command) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return it != siblings.end() && it + 1 != siblings.end() ? *(it + 1) : nullptr;
    case GW_HWNDPREV: return it != siblings.end() && it != siblings.begin() ? *(it - 1) : nullptr;
    default: return nullptr;
    }
}

HWND GetTopWindow(HWND hwnd)
{
    if (hwnd == nullptr) {
        auto top = Wm("GetTopWindow").TopLevelWindows();
        return top.empty() ? nullptr : top.front();
    }
    return GetWindow(hwnd, GW_CHILD);
}

// The desktop is not a window of the manager; its handle only names the screen.
HWND GetDesktopWindow() { return H(0x00010004); }

HWND FindWindowExW(HWND parent, HWND after, LPCWSTR className, LPCWSTR windowName)
{
    auto& wm = Wm("FindWindowExW");
    const bool topLevel = !(parent && parent != GetDesktopWindow());
    std::vector<HWND> candidates = topLevel ? wm.TopLevelWindows() : wm.ChildrenOf(parent);
    // Top-level windows are found in the caller's session only.
    sim::ProcessTable& processes = sim::RequireContext("FindWindowExW").Service<sim::ProcessTable>();
    const sim::Process* caller = sim::CurrentProcess();
    auto otherSession = [&](ULONG processId) {
        const sim::Process* owner = processes.Find(processId);
        return topLevel && caller != nullptr && owner != nullptr && owner->SessionId() != caller->SessionId();
    };
    bool started = after == nullptr;
    std::lock_guard lock(wm.Mutex());
    for (HWND h : candidates) {
        if (!started) {
            started = h == after;
            continue;
        }
        const sim::Window* w = wm.GetLocked(h);
        if (!w || otherSession(w->processId)) {
            continue;
        }
        if (className) {
            if (IS_INTRESOURCE(className)) {
                if (w->windowClass->atom != ATOM(reinterpret_cast<ULONG_PTR>(className))) {
                    continue;
                }
            } else if (!sim::EqualNoCase(w->windowClass->name, className)) {
                continue;
            }
        }
        if (windowName && w->text != std::u16string_view(windowName)) {
            continue;
        }
        return h;
    }
    return nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) { return FindWindowExW(nullptr, nullptr, className, windowName); }

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param)
{
    for (HWND h : Wm("EnumWindows").TopLevelWindows()) {
        if (!proc(h, param)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param)
{
    for (HWND h : Wm("EnumChildWindows").DescendantsOf(parent)) {
        if (!proc(h, param)) {
            return FALSE;
        }
    }
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId)
{
    auto& wm = Wm("GetWindowThreadProcessId");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId) {
        *processId = w->processId;
    }
    return sim::WindowManager::ThreadIdOf(*w->thread);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
    auto& wm = Wm("GetWindowLongPtrW");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWLP_WNDPROC: return LONG_PTR(reinterpret_cast<ULONG_PTR>(w->proc));
    case GWLP_HINSTANCE: return LONG_PTR(reinterpret_cast<ULONG_PTR>(w->instance));
    case GWLP_HWNDPARENT: return LONG_PTR(reinterpret_cast<ULONG_PTR>(w->IsChild() ? w->parent : w->owner));
    case GWLP_ID: return LONG_PTR(w->id);
    case GWL_STYLE: return LONG_PTR(LONG(w->style));
    case GWL_EXSTYLE: return LONG_PTR(LONG(w->exStyle));
    case GWLP_USERDATA: return w->userData;
    default: break;
    }
    if (index < 0 || size_t(index) + sizeof(LONG_PTR) > w->extra.size()) {
        sim::SetWindowError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR v = 0;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    auto& wm = Wm("SetWindowLongPtrW");
    LONG_PTR old = 0;
    STYLESTRUCT change {};
    int styleIndex = 0;
    {
        std::lock_guard lock(wm.Mutex());
        sim::Window* w = wm.GetLocked(hwnd);
        if (!w) {
            sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        switch (index) {
        case GWLP_WNDPROC:
            old = LONG_PTR(reinterpret_cast<ULONG_PTR>(w->proc));
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            old = LONG_PTR(reinterpret_cast<ULONG_PTR>(w->instance));
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_HWNDPARENT:
            old = LONG_PTR(reinterpret_cast<ULONG_PTR>(w->owner));
            if (!w->IsChild()) {
                w->owner = reinterpret_cast<HWND>(value);
            }
            return old;
        case GWLP_ID:
            old = LONG_PTR(w->id);
            w->id = UINT_PTR(value);
            return old;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            return old;
        case GWL_STYLE:
        case GWL_EXSTYLE:
            styleIndex = index;
            change.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
            change.styleNew = DWORD(value);
            break;
        default:
            if (index < 0 || size_t(index) + sizeof(LONG_PTR) > w->extra.size()) {
                sim::SetWindowError(ERROR_INVALID_INDEX);
                return 0;
            }
            std::memcpy(&old, w->extra.data() + index, sizeof old);
            std::memcpy(w->extra.data() + index, &value, sizeof value);
            return old;
        }
    }
    wm.Call(hwnd, WM_STYLECHANGING, WPARAM(LONG_PTR(styleIndex)), LPARAM(&change));
    {
        std::lock_guard lock(wm.Mutex());
        sim::Window* w = wm.GetLocked(hwnd);
        if (!w) {
            return 0;
        }
        (styleIndex == GWL_STYLE ? w->style : w->exStyle) = change.styleNew;
    }
    wm.Call(hwnd, WM_STYLECHANGED, WPARAM(LONG_PTR(styleIndex)), LPARAM(&change));
    return LONG_PTR(LONG(change.styleOld));
}

LONG GetWindowLongW(HWND hwnd, int index) { return LONG(GetWindowLongPtrW(hwnd, index)); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) { return LONG(SetWindowLongPtrW(hwnd, index, value)); }

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data)
{
    auto& wm = Wm("SetPropW");
    std::lock_guard lock(wm.Mutex());
    sim::Window* w = wm.GetLocked(hwnd);
    if (!w || name == nullptr) {
        return FALSE;
    }
    w->props[IS_INTRESOURCE(name) ? u"#" + std::u16string(1, char16_t(reinterpret_cast<ULONG_PTR>(name))) : std::u16string(name)] = data;
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name)
{
    auto& wm = Wm("GetPropW");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w || name == nullptr) {
        return nullptr;
    }
    auto it = w->props.find(IS_INTRESOURCE(name) ? u"#" + std::u16string(1, char16_t(reinterpret_cast<ULONG_PTR>(name))) : std::u16string(name));
    return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name)
{
    auto& wm = Wm("RemovePropW");
    std::lock_guard lock(wm.Mutex());
    sim::Window* w = wm.GetLocked(hwnd);
    if (!w || name == nullptr) {
        return nullptr;
    }
    auto it = w->props.find(IS_INTRESOURCE(name) ? u"#" + std::u16string(1, char16_t(reinterpret_cast<ULONG_PTR>(name))) : std::u16string(name));
    if (it == w->props.end()) {
        return nullptr;
    }
    HANDLE h = it->second;
    w->props.erase(it);
    return h;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
    return Wm("SetWindowTextW").Send(hwnd, WM_SETTEXT, 0, LPARAM(reinterpret_cast<ULONG_PTR>(text))) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int max)
{
    if (text && max > 0) {
        text[0] = 0;
    }
    return int(Wm("GetWindowTextW").Send(hwnd, WM_GETTEXT, WPARAM(std::max(max, 0)), LPARAM(reinterpret_cast<ULONG_PTR>(text))));
}

int GetWindowTextLengthW(HWND hwnd) { return int(Wm("GetWindowTextLengthW").Send(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

int GetDlgCtrlID(HWND hwnd)
{
    auto& wm = Wm("GetDlgCtrlID");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return w->IsChild() ? int(w->id) : 0;
}

HWND GetDlgItem(HWND dialog, int id)
{
    auto& wm = Wm("GetDlgItem");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* d = wm.GetLocked(dialog);
    if (!d) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (HWND c : d->children) {
        const sim::Window* w = wm.GetLocked(c);
        if (w && int(w->id) == id) {
            return c;
        }
    }
    sim::SetWindowError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle)
{
    if (rect == nullptr) {
        return FALSE;
    }
    return Wm("AdjustWindowRectEx").AdjustRect(*rect, style, menu != FALSE, exStyle) ? TRUE : FALSE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    auto& wm = Wm("GetWindowRect");
    if (!wm.IsWindow(hwnd) || rect == nullptr) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = wm.WindowRectScreen(hwnd);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    auto& wm = Wm("GetClientRect");
    if (!wm.IsWindow(hwnd) || rect == nullptr) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = wm.ClientRect(hwnd);
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point)
{
    auto& wm = Wm("ClientToScreen");
    if (!wm.IsWindow(hwnd) || point == nullptr) {
        return FALSE;
    }
    const POINT o = wm.ClientOrigin(hwnd);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point)
{
    auto& wm = Wm("ScreenToClient");
    if (!wm.IsWindow(hwnd) || point == nullptr) {
        return FALSE;
    }
    const POINT o = wm.ClientOrigin(hwnd);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    auto& wm = Wm("MapWindowPoints");
    const POINT a = from && from != GetDesktopWindow() ? wm.ClientOrigin(from) : POINT {};
    const POINT b = to && to != GetDesktopWindow() ? wm.ClientOrigin(to) : POINT {};
    const LONG dx = a.x - b.x;
    const LONG dy = a.y - b.y;
    for (UINT i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return int(MAKELONG(WORD(SHORT(dx)), WORD(SHORT(dy))));
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint)
{
    return Wm("MoveWindow").SetPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW))
               ? TRUE
               : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags)
{
    return Wm("SetWindowPos").SetPos(hwnd, after, x, y, cx, cy, flags) ? TRUE : FALSE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement)
{
    auto& wm = Wm("GetWindowPlacement");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w || placement == nullptr) {
        return FALSE;
    }
    placement->flags = 0;
    placement->showCmd = (w->style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    placement->ptMinPosition = { -1, -1 };
    placement->ptMaxPosition = { -1, -1 };
    placement->rcNormalPosition = w->normalRect;
    return TRUE;
}

BOOL ShowWindow(HWND hwnd, int command) { return Wm("ShowWindow").Show(hwnd, command) ? TRUE : FALSE; }
BOOL IsWindowVisible(HWND hwnd) { return Wm("IsWindowVisible").IsVisible(hwnd) ? TRUE : FALSE; }
BOOL IsWindowEnabled(HWND hwnd) { return Wm("IsWindowEnabled").IsEnabled(hwnd) ? TRUE : FALSE; }
BOOL EnableWindow(HWND hwnd, BOOL enable) { return Wm("EnableWindow").Enable(hwnd, enable != FALSE) ? TRUE : FALSE; }

BOOL IsIconic(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & LONG(WS_MINIMIZE)) ? TRUE : FALSE; }
BOOL IsZoomed(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & LONG(WS_MAXIMIZE)) ? TRUE : FALSE; }

BOOL BringWindowToTop(HWND hwnd)
{
    auto& wm = Wm("BringWindowToTop");
    if (!wm.SetPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE)) {
        return FALSE;
    }
    if (wm.ThreadOf(hwnd) == sim::CurrentThread() && !(GetWindowLongW(hwnd, GWL_STYLE) & LONG(WS_CHILD))) {
        wm.SetActive(hwnd);
    }
    return TRUE;
}

// Where no window of the machine lies, the point is over the desktop.
HWND WindowFromPoint(POINT point)
{
    HWND hit = Wm("WindowFromPoint").FromPoint(point);
    return hit ? hit : GetDesktopWindow();
}

HWND ChildWindowFromPoint(HWND parent, POINT point)
{
    auto& wm = Wm("ChildWindowFromPoint");
    const RECT c = wm.ClientRect(parent);
    if (point.x < c.left || point.y < c.top || point.x >= c.right || point.y >= c.bottom) {
        return nullptr;
    }
    HWND child = wm.ChildFromPoint(parent, point, false, false, false);
    return child ? child : parent;
}

HWND RealChildWindowFromPoint(HWND parent, POINT point)
{
    auto& wm = Wm("RealChildWindowFromPoint");
    HWND child = wm.ChildFromPoint(parent, point, true, false, true);
    return child ? child : parent;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw)
{
    auto& wm = Wm("SetWindowRgn");
    std::optional<sim::Region> copy;
    if (region) {
        sim::Gdi& gdi = wm.Graphics();
        std::lock_guard g(gdi.Mutex());
        auto body = gdi.Get<sim::RegionObject>(region);
        if (!body) {
            sim::SetWindowError(ERROR_INVALID_HANDLE);
            return 0;
        }
        copy = body->region;
    }
    {
        std::lock_guard lock(wm.Mutex());
        sim::Window* w = wm.GetLocked(hwnd);
        if (!w) {
            sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        w->windowRegion = std::move(copy);
    }
    // The system owns the region from here on: the program's handle is no longer valid.
    if (region) {
        sim::Gdi& gdi = wm.Graphics();
        std::lock_guard g(gdi.Mutex());
        gdi.Delete(region);
    }
    if (redraw) {
        wm.Invalidate(hwnd, nullptr, true, true);
    }
    return 1;
}

int GetWindowRgn(HWND hwnd, HRGN region)
{
    auto& wm = Wm("GetWindowRgn");
    std::optional<sim::Region> r;
    {
        std::lock_guard lock(wm.Mutex());
        const sim::Window* w = wm.GetLocked(hwnd);
        if (!w || !w->windowRegion) {
            return ERROR;
        }
        r = w->windowRegion;
    }
    sim::Gdi& gdi = wm.Graphics();
    std::lock_guard g(gdi.Mutex());
    auto body = gdi.Get<sim::RegionObject>(region);
    if (!body) {
        return ERROR;
    }
    body->region = *r;
    return r->Type();
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags)
{
    auto& wm = Wm("SetLayeredWindowAttributes");
    std::lock_guard lock(wm.Mutex());
    sim::Window* w = wm.GetLocked(hwnd);
    if (!w || !(w->exStyle & WS_EX_LAYERED)) {
        sim::SetWindowError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    w->layered = { true, key, alpha, flags };
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags)
{
    auto& wm = Wm("GetLayeredWindowAttributes");
    std::lock_guard lock(wm.Mutex());
    const sim::Window* w = wm.GetLocked(hwnd);
    if (!w || !w->layered.set) {
        return FALSE;
    }
    if (key) {
        *key = w->layered.key;
    }
    if (alpha) {
        *alpha = w->layered.alpha;
    }
    if (flags) {
        *flags = w->layered.flags;
    }
    return TRUE;
}

int GetSystemMetrics(int index) { return Wm("GetSystemMetrics").Metrics().Get(index); }

BOOL SystemParametersInfoW(UINT action, UINT, PVOID data, UINT)
{
    if (action == SPI_GETWORKAREA && data) {
        *static_cast<RECT*>(data) = Wm("SystemParametersInfoW").Metrics().WorkArea();
        return TRUE;
    }
    return FALSE;
}

UINT GetDpiForSystem() { return UINT(Wm("GetDpiForSystem").Graphics().Dpi()); }
UINT GetDpiForWindow(HWND hwnd) { return IsWindow(hwnd) ? GetDpiForSystem() : 0; }

HWND SetFocus(HWND hwnd) { return Wm("SetFocus").SetFocus(hwnd); }
HWND GetFocus() { return Wm("GetFocus").Focus(); }
HWND SetActiveWindow(HWND hwnd) { return Wm("SetActiveWindow").SetActive(hwnd); }
HWND GetActiveWindow() { return Wm("GetActiveWindow").Active(); }
HWND GetForegroundWindow() { return Wm("GetForegroundWindow").Foreground(); }
BOOL SetForegroundWindow(HWND hwnd) { return Wm("SetForegroundWindow").SetForeground(hwnd) ? TRUE : FALSE; }
// Input states of threads are not shared; attaching is accepted and changes nothing.
BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }
HWND SetCapture(HWND hwnd) { return Wm("SetCapture").SetCapture(hwnd); }
BOOL ReleaseCapture() { return Wm("ReleaseCapture").ReleaseCapture() ? TRUE : FALSE; }
HWND GetCapture() { return Wm("GetCapture").Capture(); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls)
{
    return controls && controls->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
