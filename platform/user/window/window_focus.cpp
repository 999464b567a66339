// Keyboard focus, activation, the foreground window and mouse capture.
#include "base/win32_error.h"
#include "sim/context.h"
#include "user/window/window_constants.h"
#include "user/window/window_manager.h"

namespace sim {

HWND WindowManager::Focus()
{
    MessageQueue& q = CurrentQueue("GetFocus");
    std::lock_guard lock(m_mutex);
    return q.focus && GetLocked(q.focus) ? q.focus : nullptr;
}

HWND WindowManager::Active()
{
    MessageQueue& q = CurrentQueue("GetActiveWindow");
    std::lock_guard lock(m_mutex);
    return q.active && GetLocked(q.active) ? q.active : nullptr;
}

HWND WindowManager::Foreground() const
{
    std::lock_guard lock(m_mutex);
    return m_foreground && GetLocked(m_foreground) ? m_foreground : nullptr;
}

HWND WindowManager::SetFocus(HWND hwnd)
{
    Thread& self = RequireThread("SetFocus");
    MessageQueue& q = QueueOf(self);
    HWND root = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (hwnd) {
            Window* w = GetLocked(hwnd);
            if (!w) {
                SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (w->thread != &self) {
                SetWindowError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            root = Root(hwnd);
        }
    }
    if (root && Active() != root) {
        SetActive(root);
    }
    HWND old = nullptr;
    {
        std::lock_guard lock(m_mutex);
        old = q.focus && GetLocked(q.focus) ? q.focus : nullptr;
        if (old == hwnd) {
            return old;
        }
    }
    if (old) {
        Call(old, WM_KILLFOCUS, WPARAM(reinterpret_cast<ULONG_PTR>(hwnd)), 0);
    }
    {
        std::lock_guard lock(m_mutex);
        q.focus = hwnd && GetLocked(hwnd) ? hwnd : nullptr;
    }
    if (hwnd && IsWindow(hwnd)) {
        Call(hwnd, WM_SETFOCUS, WPARAM(reinterpret_cast<ULONG_PTR>(old)), 0);
    }
    return old;
}

HWND WindowManager::SetActive(HWND hwnd, WORD how)
{
    Thread& self = RequireThread("SetActiveWindow");
    MessageQueue& q = QueueOf(self);
    HWND old = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (hwnd) {
            hwnd = Root(hwnd);
            Window* w = GetLocked(hwnd);
            if (!w || w->thread != &self) {
                SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        }
        old = q.active && GetLocked(q.active) ? q.active : nullptr;
        if (old == hwnd) {
            if (hwnd) {
                m_foreground = hwnd;
            }
            return old;
        }
    }
    if (old) {
        Call(old, WM_NCACTIVATE, FALSE, 0);
        Call(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), LPARAM(reinterpret_cast<ULONG_PTR>(hwnd)));
    }
    {
        std::lock_guard lock(m_mutex);
        q.active = hwnd;
        if (hwnd) {
            m_foreground = hwnd;
        } else if (m_foreground == old) {
            m_foreground = nullptr;
        }
        if (!hwnd && q.focus) {
            q.focus = nullptr;
        }
    }
    if (hwnd && IsWindow(hwnd)) {
        Call(hwnd, WM_NCACTIVATE, TRUE, 0);
        bool minimized = false;
        {
            std::lock_guard lock(m_mutex);
            minimized = (GetLocked(hwnd)->style & WS_MINIMIZE) != 0;
        }
        Call(hwnd, WM_ACTIVATE, MAKEWPARAM(how, minimized ? 1 : 0), LPARAM(reinterpret_cast<ULONG_PTR>(old)));
    }
    return old;
}

bool WindowManager::SetForeground(HWND hwnd)
{
    Thread* owner = ThreadOf(hwnd);
    if (!owner) {
        return false;
    }
    if (owner == CurrentThread()) {
        SetActive(hwnd);
        return true;
    }
    // Another thread's window: it becomes the active window of its thread without the activation messages
    // that thread would have to serve.
    std::lock_guard lock(m_mutex);
    HWND root = Root(hwnd);
    QueueOf(*owner).active = root;
    m_foreground = root;
    return true;
}

HWND WindowManager::Capture()
{
    MessageQueue& q = CurrentQueue("GetCapture");
    std::lock_guard lock(m_mutex);
    return q.capture && GetLocked(q.capture) ? q.capture : nullptr;
}

HWND WindowManager::GlobalCapture() const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [thread, queue] : m_queues) {
        if (queue->capture && GetLocked(queue->capture)) {
            return queue->capture;
        }
    }
    return nullptr;
}

HWND WindowManager::SetCapture(HWND hwnd)
{
    MessageQueue& q = CurrentQueue("SetCapture");
    HWND old = nullptr;
    {
        std::lock_guard lock(m_mutex);
        Window* w = GetLocked(hwnd);
        if (!w || w->thread != &q.Owner()) {
            return nullptr;
        }
        old = q.capture && GetLocked(q.capture) ? q.capture : nullptr;
        // One capture on the machine: taking it ends any other thread's.
        for (auto& [thread, queue] : m_queues) {
            queue->capture = nullptr;
        }
        q.capture = hwnd;
    }
    if (old && old != hwnd) {
        Call(old, WM_CAPTURECHANGED, 0, LPARAM(reinterpret_cast<ULONG_PTR>(hwnd)));
    }
    return old;
}

bool WindowManager::ReleaseCapture()
{
    MessageQueue& q = CurrentQueue("ReleaseCapture");
    HWND old = nullptr;
    {
        std::lock_guard lock(m_mutex);
        old = q.capture && GetLocked(q.capture) ? q.capture : nullptr;
        q.capture = nullptr;
    }
    if (old) {
        Call(old, WM_CAPTURECHANGED, 0, 0);
    }
    return true;
}

}  // namespace sim
