#include "user/window/window_manager.h"

#include <algorithm>

#include "base/win32_error.h"
#include "sim/context.h"
#include "user/core/win_process.h"
#include "user/gdi/gdi.h"
#include "user/window/control_classes.h"
#include "user/window/window_constants.h"

namespace sim {
void SetWindowError(DWORD error) { ::SetLastError(error); }
DWORD WindowError() { return ::GetLastError(); }

WindowManager& CurrentWindowManager(const char* service)
{
    return RequireContext(service).Service<WindowManager>();
}

WindowManager::WindowManager(Context& context) : m_context(context), m_ownGdi(std::make_unique<Gdi>(context))
{
    RegisterControlClasses(m_classes);
}

WindowManager::~WindowManager() = default;

// As GetCurrentThreadId numbers threads: four times the scheduler's thread number.
DWORD WindowManager::ThreadIdOf(const Thread& thread) { return DWORD(thread.Id() * 4); }

MessageQueue& WindowManager::QueueOf(Thread& thread)
{
    std::lock_guard lock(m_mutex);
    auto& slot = m_queues[&thread];
    if (!slot) {
        slot = std::make_unique<MessageQueue>(thread);
    }
    return *slot;
}

MessageQueue& WindowManager::CurrentQueue(const char* service) { return QueueOf(RequireThread(service)); }

MessageQueue* WindowManager::QueueOfThreadId(DWORD threadId)
{
    std::lock_guard lock(m_mutex);
    for (auto& [thread, queue] : m_queues) {
        if (ThreadIdOf(*thread) == threadId) {
            return queue.get();
        }
    }
    return nullptr;
}

bool WindowManager::WindowsGone(const Thread& thread)
{
    return thread.State() == ThreadState::Terminated || thread.WindowsGone();
}

// The windows of a thread that has ended, or whose process was terminated, are gone with it: the system
// destroys them without a message to them.
Window* WindowManager::GetLocked(HWND hwnd) const
{
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end() || it->second->stage == Window::Stage::Gone || WindowsGone(*it->second->thread)) {
        return nullptr;
    }
    return it->second.get();
}

bool WindowManager::IsWindow(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    return GetLocked(hwnd) != nullptr;
}

Thread* WindowManager::ThreadOf(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    const Window* w = GetLocked(hwnd);
    return w ? w->thread : nullptr;
}

std::vector<HWND> WindowManager::TopLevelWindows() const
{
    std::lock_guard lock(m_mutex);
    std::vector<HWND> out;
    for (HWND h : m_topLevel) {
        if (GetLocked(h)) {
            out.push_back(h);
        }
    }
    return out;
}

std::vector<HWND> WindowManager::ChildrenOf(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    const Window* w = GetLocked(hwnd);
    return w ? w->children : std::vector<HWND> {};
}

std::vector<HWND> WindowManager::DescendantsOf(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    std::vector<HWND> out;
    std::function<void(HWND)> walk = [&](HWND h) {
        const Window* w = GetLocked(h);
        if (!w) {
            return;
        }
        for (HWND c : w->children) {
            out.push_back(c);
            walk(c);
        }
    };
    walk(hwnd);
    return out;
}

HWND WindowManager::Root(HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    const Window* w = GetLocked(hwnd);
    while (w && w->IsChild() && w->parent) {
        hwnd = w->parent;
        w = GetLocked(hwnd);
    }
    return w ? hwnd : nullptr;
}

bool WindowManager::IsDescendant(HWND ancestor, HWND hwnd) const
{
    std::lock_guard lock(m_mutex);
    const Window* w = GetLocked(hwnd);
    while (w && w->IsChild() && w->parent) {
        if (w->parent == ancestor) {
            return true;
        }
        w = GetLocked(w->parent);
    }
    return false;
}

HWND WindowManager::NewHandle()
{
    HWND h = reinterpret_cast<HWND>(m_nextHandle);
    m_nextHandle += 2;                           // handles are never reused while the machine lives
    return h;
}

HWND WindowManager::Create(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int cx,
                           int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    Thread& self = RequireThread("CreateWindowExW");
    QueueOf(self);
    const ULONG pid = self.ProcessId();
    std::shared_ptr<WindowClass> cls = m_classes.Find(pid, className);
    if (!cls) {
        SetWindowError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    const bool child = (style & WS_CHILD) != 0;
    auto window = std::make_shared<Window>();
    HWND hwnd = nullptr;
    {
        std::lock_guard lock(m_mutex);
        Window* parentWindow = parent && parent != HWND_MESSAGE ? GetLocked(parent) : nullptr;
        if (child && !parentWindow) {
            SetWindowError(parent ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        if (!child && parent && parent != HWND_MESSAGE && !parentWindow) {
            SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        hwnd = NewHandle();
        window->handle = hwnd;
        window->windowClass = cls;
        window->thread = &self;
        window->processId = pid;
        // Overlapped windows always have a caption; WS_VISIBLE takes effect after WM_CREATE.
        window->style = (style & ~WS_VISIBLE) | (!child && !(style & WS_POPUP) ? WS_CAPTION | WS_CLIPSIBLINGS : 0);
        window->exStyle = exStyle;
        window->proc = cls->proc;
        window->instance = instance;
        window->extra.assign(size_t(cls->windowExtra), 0);
        window->text = windowName && !IS_INTRESOURCE(windowName) ? std::u16string(windowName) : std::u16string();
        window->id = reinterpret_cast<UINT_PTR>(menu);
        if (child) {
            window->parent = parent;
            parentWindow->children.push_back(hwnd);
        } else {
            window->owner = parentWindow ? Root(parent) : nullptr;
            m_topLevel.insert(m_topLevel.begin(), hwnd);
        }
        if (!child && x == CW_USEDEFAULT) {
            x = 32;
            y = 32;
        }
        if (!child && cx == CW_USEDEFAULT) {
            const RECT work = m_metrics.WorkArea();
            cx = (work.right - work.left) * 3 / 4;
            cy = (work.bottom - work.top) * 3 / 4;
        }
        if (child && x == CW_USEDEFAULT) {
            x = 0;                               // a child given the default position gets the origin
            y = 0;
        }
        if (child && cx == CW_USEDEFAULT) {
            cx = 0;
            cy = 0;
        }
        window->rect = { x, y, x + std::max(cx, 0), y + std::max(cy, 0) };
        window->normalRect = window->rect;
        window->insets = NonClientInsets(window->style, exStyle, !child && menu != nullptr);
        m_windows[hwnd] = window;
        EnsureSurfaceLocked(*window);
    }

    CREATESTRUCTW cs { param, instance, menu, parent, cy, cx, y, x, LONG(style), windowName, className, exStyle };
    if (!child && (style & (WS_THICKFRAME | WS_CAPTION))) {
        MINMAXINFO mmi {};
        mmi.ptMaxSize = { m_metrics.Get(SM_CXMAXIMIZED), m_metrics.Get(SM_CYMAXIMIZED) };
        mmi.ptMinTrackSize = { m_metrics.Get(SM_CXMIN), m_metrics.Get(SM_CYMIN) };
        mmi.ptMaxTrackSize = { m_metrics.Get(SM_CXVIRTUALSCREEN) + 12, m_metrics.Get(SM_CYVIRTUALSCREEN) + 12 };
        Call(hwnd, WM_GETMINMAXINFO, 0, LPARAM(&mmi));
    }
    if (!Call(hwnd, WM_NCCREATE, 0, LPARAM(&cs))) {
        DestroyTree(hwnd);
        SetWindowError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    NCCALCSIZE_PARAMS calc {};
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w) {
            return nullptr;
        }
        calc.rgrc[0] = w->rect;
    }
    const RECT before = calc.rgrc[0];
    Call(hwnd, WM_NCCALCSIZE, FALSE, LPARAM(&calc));
    {
        std::lock_guard lock(m_mutex);
        if (Window* w = GetLocked(hwnd)) {
            const RECT& c = calc.rgrc[0];
            w->insets = { c.left - before.left, c.top - before.top, before.right - c.right, before.bottom - c.bottom };
            w->stage = Window::Stage::Live;
        }
    }
    if (Call(hwnd, WM_CREATE, 0, LPARAM(&cs)) == -1) {
        Destroy(hwnd);
        SetWindowError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsWindow(hwnd)) {
        return nullptr;
    }
    const RECT client = ClientRect(hwnd);
    Call(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(client.right), WORD(client.bottom)));
    {
        POINT origin {};
        {
            std::lock_guard lock(m_mutex);
            if (Window* w = GetLocked(hwnd)) {
                origin = { w->rect.left + w->insets.left, w->rect.top + w->insets.top };
            }
        }
        Call(hwnd, WM_MOVE, 0, MAKELPARAM(WORD(origin.x), WORD(origin.y)));
    }
    if (child && !(exStyle & WS_EX_NOPARENTNOTIFY)) {
        Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WORD(WM_CREATE), WORD(reinterpret_cast<UINT_PTR>(menu))),
             LPARAM(reinterpret_cast<ULONG_PTR>(hwnd)));
    }
    if ((style & WS_VISIBLE) && IsWindow(hwnd)) {
        Show(hwnd, child ? SW_SHOWNOACTIVATE : SW_SHOW);
    }
    return IsWindow(hwnd) ? hwnd : nullptr;
}

void WindowManager::Unlink(Window& window)
{
    if (window.IsChild()) {
        if (Window* p = GetLocked(window.parent)) {
            std::erase(p->children, window.handle);
        }
    } else {
        std::erase(m_topLevel, window.handle);
    }
}

bool WindowManager::Destroy(HWND hwnd)
{
    Thread* self = CurrentThread();
    std::vector<HWND> owned;
    bool child = false;
    HWND parent = nullptr;
    UINT_PTR id = 0;
    bool notifyParent = false;
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w) {
            SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        if (w->thread != self) {
            SetWindowError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (w->stage == Window::Stage::Destroying) {
            return true;
        }
        child = w->IsChild();
        parent = w->parent;
        id = w->id;
        notifyParent = child && !(w->exStyle & WS_EX_NOPARENTNOTIFY);
        if (!child) {
            for (HWND top : m_topLevel) {
                const Window* o = GetLocked(top);
                if (o && o->owner == hwnd) {
                    owned.push_back(top);
                }
            }
        }
    }
    if (notifyParent) {
        Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WORD(WM_DESTROY), WORD(id)), LPARAM(reinterpret_cast<ULONG_PTR>(hwnd)));
    }
    for (HWND o : owned) {
        if (ThreadOf(o) == self) {
            Destroy(o);
        }
    }
    if (IsVisible(hwnd)) {
        SetPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    }
    {
        std::lock_guard lock(m_mutex);
        MessageQueue& q = QueueOf(*self);
        if (q.active == hwnd || (q.active && IsDescendant(hwnd, q.active))) {
            q.active = nullptr;
        }
        if (m_foreground == hwnd) {
            m_foreground = nullptr;
        }
    }
    if (Capture() == hwnd || (Capture() && IsDescendant(hwnd, Capture()))) {
        ReleaseCapture();
    }
    DestroyTree(hwnd);
    return true;
}

// WM_DESTROY reaches the window before its children, WM_NCDESTROY after them.
void WindowManager::DestroyTree(HWND hwnd)
{
    std::vector<HWND> children;
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w) {
            return;
        }
        w->stage = Window::Stage::Destroying;
        MessageQueue& q = QueueOf(*w->thread);
        if (q.focus == hwnd) {
            q.focus = nullptr;
        }
    }
    Call(hwnd, WM_DESTROY, 0, 0);
    children = ChildrenOf(hwnd);
    for (HWND c : children) {
        DestroyTree(c);
    }
    Call(hwnd, WM_NCDESTROY, 0, 0);
    std::shared_ptr<Window> keep;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(hwnd);
        if (it == m_windows.end()) {
            return;
        }
        keep = it->second;
        MessageQueue& q = QueueOf(*keep->thread);
        {
            auto slock = m_context.Scheduler().Lock();
            q.PurgeWindowLocked(hwnd);
            for (auto t = q.timers.begin(); t != q.timers.end();) {
                if (t->first.first == hwnd) {
                    m_context.Scheduler().DisarmLocked(t->second.get());
                    t = q.timers.erase(t);
                } else {
                    ++t;
                }
            }
        }
        if (q.focus == hwnd) {
            q.focus = nullptr;
        }
        if (q.capture == hwnd) {
            q.capture = nullptr;
        }
        Unlink(*keep);
        keep->stage = Window::Stage::Gone;
        m_windows.erase(it);
    }
    bool tracked = false;
    {
        std::lock_guard lock(m_input.Mutex());
        tracked = m_input.tracking.hwnd == hwnd;
    }
    if (tracked) {
        auto lock = m_context.Scheduler().Lock();
        m_context.Scheduler().DisarmLocked(&m_input.tracking);   // no hover for a window that is gone
    }
    m_input.Forget(hwnd);
}

}  // namespace sim
