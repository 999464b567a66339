// Messages, timers and painting: the Win32 shims over sim::WindowManager.
#include "base/win32_error.h"
#include "sim/context.h"
#include "user/gdi/gdi.h"
#include "user/gdi/gdi_objects.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace {
sim::WindowManager& Wm(const char* service) { return sim::CurrentWindowManager(service); }
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Wm("SendMessageW").Send(hwnd, message, wParam, lParam);
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result)
{
    LRESULT r = 0;
    const bool ok = Wm("SendMessageTimeoutW").SendTimeout(hwnd, message, wParam, lParam, flags, timeout, &r);
    if (result) {
        *result = DWORD_PTR(r);
    }
    return ok ? 1 : 0;
}

BOOL SendNotifyMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Wm("SendNotifyMessageW").SendNotify(hwnd, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Wm("PostMessageW").Post(hwnd, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Wm("PostThreadMessageW").PostThread(threadId, message, wParam, lParam) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) { Wm("PostQuitMessage").PostQuit(exitCode); }

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max)
{
    auto& wm = Wm("GetMessageW");
    if (hwnd && hwnd != reinterpret_cast<HWND>(LONG_PTR(-1)) && !wm.IsWindow(hwnd)) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    MSG m {};
    wm.Retrieve(&m, hwnd, min, max, PM_REMOVE, true);
    if (msg) {
        *msg = m;
    }
    return m.message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove)
{
    return Wm("PeekMessageW").Retrieve(msg, hwnd, min, max, remove, false) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) { return msg && Wm("TranslateMessage").Translate(*msg) ? TRUE : FALSE; }
LRESULT DispatchMessageW(const MSG* msg) { return msg ? Wm("DispatchMessageW").Dispatch(*msg) : 0; }
BOOL WaitMessage() { return Wm("WaitMessage").WaitMessage(sim::kNever) ? TRUE : FALSE; }

DWORD GetQueueStatus(UINT flags)
{
    auto& wm = Wm("GetQueueStatus");
    sim::MessageQueue& q = wm.CurrentQueue("GetQueueStatus");
    auto lock = wm.Machine().Scheduler().Lock();
    const UINT bits = q.StatusLocked() & flags;
    return MAKELONG(WORD(bits), WORD(bits));
}

BOOL InSendMessage() { return Wm("InSendMessage").InSend() ? TRUE : FALSE; }
DWORD InSendMessageEx(LPVOID) { return Wm("InSendMessageEx").InSend() ? ISMEX_SEND : ISMEX_NOSEND; }
BOOL ReplyMessage(LRESULT result) { return Wm("ReplyMessage").Reply(result) ? TRUE : FALSE; }

UINT RegisterWindowMessageW(LPCWSTR name)
{
    return Wm("RegisterWindowMessageW").RegisterMessage(name ? std::u16string_view(name) : std::u16string_view());
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

DWORD GetMessageTime() { return Wm("GetMessageTime").CurrentQueue("GetMessageTime").messageTime; }

DWORD GetMessagePos()
{
    const POINT p = Wm("GetMessagePos").CurrentQueue("GetMessagePos").messagePos;
    return MAKELONG(WORD(SHORT(p.x)), WORD(SHORT(p.y)));
}

LPARAM GetMessageExtraInfo() { return 0; }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    return Wm("SetTimer").SetTimer(hwnd, id, elapse, proc);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) { return Wm("KillTimer").KillTimer(hwnd, id) ? TRUE : FALSE; }

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    return Wm("InvalidateRect").Invalidate(hwnd, rect, erase != FALSE, false) ? TRUE : FALSE;
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase)
{
    auto& wm = Wm("InvalidateRgn");
    if (!region) {
        return wm.Invalidate(hwnd, nullptr, erase != FALSE, false) ? TRUE : FALSE;
    }
    std::vector<RECT> rects;
    {
        sim::Gdi& gdi = wm.Graphics();
        std::lock_guard g(gdi.Mutex());
        auto body = gdi.Get<sim::RegionObject>(region);
        if (!body) {
            return FALSE;
        }
        rects = body->region.Rects();
    }
    for (const RECT& r : rects) {
        wm.Invalidate(hwnd, &r, erase != FALSE, false);
    }
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) { return Wm("ValidateRect").Validate(hwnd, rect) ? TRUE : FALSE; }

BOOL UpdateWindow(HWND hwnd)
{
    auto& wm = Wm("UpdateWindow");
    if (!wm.IsWindow(hwnd)) {
        return FALSE;
    }
    wm.UpdateNow(hwnd, true);
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags)
{
    auto& wm = Wm("RedrawWindow");
    if (region && (flags & (RDW_INVALIDATE | RDW_VALIDATE))) {
        InvalidateRgn(hwnd, region, (flags & RDW_ERASE) != 0);
        return wm.Redraw(hwnd, nullptr, flags & ~(RDW_INVALIDATE | RDW_VALIDATE)) ? TRUE : FALSE;
    }
    return wm.Redraw(hwnd, rect, flags) ? TRUE : FALSE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) { return Wm("GetUpdateRect").GetUpdateRect(hwnd, rect) ? TRUE : FALSE; }
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) { return Wm("BeginPaint").BeginPaint(hwnd, paint); }
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) { return Wm("EndPaint").EndPaint(hwnd, paint) ? TRUE : FALSE; }
HDC GetDC(HWND hwnd) { return Wm("GetDC").GetDc(hwnd, false); }
HDC GetDCEx(HWND hwnd, HRGN, DWORD flags) { return Wm("GetDCEx").GetDc(hwnd, (flags & DCX_WINDOW) != 0); }
HDC GetWindowDC(HWND hwnd) { return Wm("GetWindowDC").GetDc(hwnd, true); }
int ReleaseDC(HWND hwnd, HDC hdc) { return Wm("ReleaseDC").ReleaseDc(hwnd, hdc) ? 1 : 0; }
HWND WindowFromDC(HDC) { return nullptr; }
