#pragma once
// The built-in control classes (button, static, edit, list box, combo box, the dialog class and the common
// controls) and what their procedures share: per-window state, parent notifications, fonts.
#include "sim/context.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace sim {

void RegisterControlClasses(ClassTable& classes);
// Windows that let the mouse through to what lies beneath (WM_NCHITTEST answers HTTRANSPARENT).
bool IsHitTransparent(const Window& window);

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ComboBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ComboListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT TabControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The control's state block, created on first use. Only the owning thread's procedure touches it.
template <class T>
T& ControlData(HWND hwnd)
{
    WindowManager& wm = CurrentWindowManager("control");
    std::lock_guard lock(wm.Mutex());
    Window* w = wm.GetLocked(hwnd);
    if (!w) {
        thread_local T gone;                     // a message for a window already gone changes nothing
        gone = T {};
        return gone;
    }
    if (!w->control || !dynamic_cast<T*>(w->control.get())) {
        w->control = std::make_unique<T>();
    }
    return static_cast<T&>(*w->control);
}

inline DWORD StyleOf(HWND hwnd) { return DWORD(GetWindowLongW(hwnd, GWL_STYLE)); }

// WM_COMMAND with the control's id and a notification code, to the parent.
inline void NotifyParent(HWND hwnd, WORD code)
{
    HWND parent = GetParent(hwnd);
    if (parent) {
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(WORD(GetDlgCtrlID(hwnd)), code), LPARAM(reinterpret_cast<ULONG_PTR>(hwnd)));
    }
}

// WM_NOTIFY with an NMHDR-headed record, to the parent.
inline LRESULT NotifyParentRecord(HWND hwnd, NMHDR& header)
{
    header.hwndFrom = hwnd;
    header.idFrom = UINT_PTR(GetDlgCtrlID(hwnd));
    HWND parent = GetParent(hwnd);
    return parent ? SendMessageW(parent, WM_NOTIFY, WPARAM(header.idFrom), LPARAM(reinterpret_cast<ULONG_PTR>(&header))) : 0;
}

// The control's font (WM_SETFONT), or the default GUI font.
struct FontHolder {
    HFONT font = nullptr;
};

// WM_CTLCOLOR* to the parent; the brush it gives, or the default one.
HBRUSH ControlColor(HWND hwnd, HDC hdc, UINT message);

}  // namespace sim
