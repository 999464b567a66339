#pragma once
// Message maps: each class's constant table of entries, chained to its base class's table. An entry names
// the message (or, for WM_COMMAND and WM_NOTIFY, the notification code and a range of control ids) and a
// small function that cracks the parameters and calls the member. Reflected messages from a child control
// are looked up under kReflectBase + message in the child's own map.
#include "mfc/afx_types.h"

class CCmdTarget;

struct AfxMsg {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    LRESULT* notifyResult = nullptr;             // WM_NOTIFY: where the handler's *pResult goes
};

using AfxHandler = bool (*)(CCmdTarget* target, AfxMsg& msg);   // true when handled

struct AFX_MSGMAP_ENTRY {
    UINT message;                                // 0 ends the table
    UINT code;                                   // WM_COMMAND / WM_NOTIFY / reflected: notification code
    UINT id;                                     // first control id; with lastId 0 the entry takes any id
    UINT lastId;
    AfxHandler handler;
    UINT (*registered)();                        // ON_REGISTERED_MESSAGE: the message, evaluated per dispatch
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*base)();
    const AFX_MSGMAP_ENTRY* entries;
};

constexpr UINT kReflectBase = 0xBC00;            // WM_REFLECT_BASE
constexpr UINT WM_REFLECT_BASE = kReflectBase;
constexpr UINT WM_CTLCOLOR = 0x0019;             // every WM_CTLCOLOR* is mapped under this one key
constexpr UINT kEntryAnyMessage = 0xFFFFFFFF;    // internal: never matched

// Finds the first entry of the chain for (message, code, id), most derived class first.
const AFX_MSGMAP_ENTRY* AfxFindEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id, bool coded);

#define DECLARE_MESSAGE_MAP()                                                                        \
protected:                                                                                           \
    static const AFX_MSGMAP* GetThisMessageMap();                                                    \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                       \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }               \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                  \
    {                                                                                                \
        using ThisClass = theClass;                                                                  \
        using TheBaseClass = baseClass;                                                              \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                                            \
        { 0, 0, 0, 0, nullptr, nullptr } };                                                          \
        static const AFX_MSGMAP map { &TheBaseClass::GetThisMessageMap, entries };                   \
        return &map;                                                                                 \
    }

#define AFX_ENTRY(msg, code, id, lastId, body)                                                       \
    { msg, code, id, lastId, [](CCmdTarget* afxTarget, AfxMsg& m) -> bool {                          \
          auto* self = static_cast<ThisClass*>(afxTarget); (void)self; (void)m; body }, nullptr },

#define AFX_CALL(call) { call; return true; }
#define AFX_RESULT(call) { m.result = LRESULT(call); return true; }

// Window messages.
#define ON_WM_CREATE() AFX_ENTRY(WM_CREATE, 0, 0, 0, AFX_RESULT(self->OnCreate(reinterpret_cast<LPCREATESTRUCTW>(m.lParam))))
#define ON_WM_DESTROY() AFX_ENTRY(WM_DESTROY, 0, 0, 0, AFX_CALL(self->OnDestroy()))
#define ON_WM_NCDESTROY() AFX_ENTRY(WM_NCDESTROY, 0, 0, 0, AFX_CALL(self->OnNcDestroy()))
#define ON_WM_PAINT() AFX_ENTRY(WM_PAINT, 0, 0, 0, AFX_CALL(self->OnPaint()))
#define ON_WM_CLOSE() AFX_ENTRY(WM_CLOSE, 0, 0, 0, AFX_CALL(self->OnClose()))
#define ON_WM_TIMER() AFX_ENTRY(WM_TIMER, 0, 0, 0, AFX_CALL(self->OnTimer(UINT_PTR(m.wParam))))
#define ON_WM_SIZE() AFX_ENTRY(WM_SIZE, 0, 0, 0, AFX_CALL(self->OnSize(UINT(m.wParam), GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam))))
#define ON_WM_MOVE() AFX_ENTRY(WM_MOVE, 0, 0, 0, AFX_CALL(self->OnMove(GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam))))
#define ON_WM_ERASEBKGND() AFX_ENTRY(WM_ERASEBKGND, 0, 0, 0, AFX_RESULT(self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(m.wParam)))))
#define ON_WM_CTLCOLOR() AFX_ENTRY(WM_CTLCOLOR, 0, 0, 0, AFX_RESULT(reinterpret_cast<ULONG_PTR>(self->OnCtlColor(     \
    CDC::FromHandle(reinterpret_cast<HDC>(m.wParam)), CWnd::FromHandle(reinterpret_cast<HWND>(m.lParam)),              \
    UINT(m.message - WM_CTLCOLORMSGBOX)))))
#define ON_WM_DRAWITEM() AFX_ENTRY(WM_DRAWITEM, 0, 0, 0, AFX_RESULT((self->OnDrawItem(int(m.wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(m.lParam)), TRUE)))
#define ON_WM_MEASUREITEM() AFX_ENTRY(WM_MEASUREITEM, 0, 0, 0, AFX_RESULT((self->OnMeasureItem(int(m.wParam), reinterpret_cast<LPMEASUREITEMSTRUCT>(m.lParam)), TRUE)))
#define AFX_MOUSE(msg, fn) AFX_ENTRY(msg, 0, 0, 0, AFX_CALL(self->fn(UINT(m.wParam), CPoint(m.lParam))))
#define ON_WM_LBUTTONDOWN() AFX_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() AFX_MOUSE(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_NCLBUTTONDOWN() AFX_MOUSE(WM_NCLBUTTONDOWN, OnNcLButtonDown)
#define ON_WM_MOUSELEAVE() AFX_ENTRY(WM_MOUSELEAVE, 0, 0, 0, AFX_CALL(self->OnMouseLeave()))
#define ON_WM_MOUSEWHEEL() AFX_ENTRY(WM_MOUSEWHEEL, 0, 0, 0, AFX_RESULT(self->OnMouseWheel(UINT(LOWORD(m.wParam)), \
    SHORT(HIWORD(m.wParam)), CPoint(m.lParam))))
#define AFX_SCROLL(msg, fn) AFX_ENTRY(msg, 0, 0, 0, AFX_CALL(self->fn(UINT(LOWORD(m.wParam)), UINT(SHORT(HIWORD(m.wParam))), \
    CWnd::FromHandle(reinterpret_cast<HWND>(m.lParam)))))
#define ON_WM_HSCROLL() AFX_SCROLL(WM_HSCROLL, OnHScroll)
#define ON_WM_VSCROLL() AFX_SCROLL(WM_VSCROLL, OnVScroll)
#define ON_WM_SHOWWINDOW() AFX_ENTRY(WM_SHOWWINDOW, 0, 0, 0, AFX_CALL(self->OnShowWindow(BOOL(m.wParam), UINT(m.lParam))))
#define ON_WM_SETCURSOR() AFX_ENTRY(WM_SETCURSOR, 0, 0, 0, AFX_RESULT(self->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(m.wParam)), \
    UINT(LOWORD(ULONG_PTR(m.lParam))), UINT(HIWORD(ULONG_PTR(m.lParam))))))
#define ON_WM_NCHITTEST() AFX_ENTRY(WM_NCHITTEST, 0, 0, 0, AFX_RESULT(self->OnNcHitTest(CPoint(m.lParam))))
#define ON_WM_SYSCOMMAND() AFX_ENTRY(WM_SYSCOMMAND, 0, 0, 0, AFX_CALL(self->OnSysCommand(UINT(m.wParam), m.lParam)))
#define ON_WM_ACTIVATE() AFX_ENTRY(WM_ACTIVATE, 0, 0, 0, AFX_CALL(self->OnActivate(UINT(LOWORD(m.wParam)), \
    CWnd::FromHandle(reinterpret_cast<HWND>(m.lParam)), BOOL(HIWORD(m.wParam)))))
#define ON_WM_ACTIVATEAPP() AFX_ENTRY(WM_ACTIVATEAPP, 0, 0, 0, AFX_CALL(self->OnActivateApp(BOOL(m.wParam), DWORD(m.lParam))))
#define ON_WM_SETFOCUS() AFX_ENTRY(WM_SETFOCUS, 0, 0, 0, AFX_CALL(self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(m.wParam)))))
#define ON_WM_KILLFOCUS() AFX_ENTRY(WM_KILLFOCUS, 0, 0, 0, AFX_CALL(self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(m.wParam)))))
#define ON_WM_CAPTURECHANGED() AFX_ENTRY(WM_CAPTURECHANGED, 0, 0, 0, AFX_CALL(self->OnCaptureChanged(CWnd::FromHandle(reinterpret_cast<HWND>(m.lParam)))))
#define ON_WM_DEVICECHANGE() AFX_ENTRY(WM_DEVICECHANGE, 0, 0, 0, AFX_RESULT(self->OnDeviceChange(UINT(m.wParam), DWORD_PTR(m.lParam))))
#define ON_WM_HOTKEY() AFX_ENTRY(WM_HOTKEY, 0, 0, 0, AFX_CALL(self->OnHotKey(UINT(m.wParam), UINT(LOWORD(ULONG_PTR(m.lParam))), UINT(HIWORD(ULONG_PTR(m.lParam))))))
#define ON_WM_COPYDATA() AFX_ENTRY(WM_COPYDATA, 0, 0, 0, AFX_RESULT(self->OnCopyData(CWnd::FromHandle(reinterpret_cast<HWND>(m.wParam)), \
    reinterpret_cast<COPYDATASTRUCT*>(m.lParam))))
#define ON_WM_CONTEXTMENU() AFX_ENTRY(WM_CONTEXTMENU, 0, 0, 0, AFX_CALL(self->OnContextMenu(CWnd::FromHandle(reinterpret_cast<HWND>(m.wParam)), CPoint(m.lParam))))
#define AFX_KEY(msg, fn) AFX_ENTRY(msg, 0, 0, 0, AFX_CALL(self->fn(UINT(m.wParam), UINT(LOWORD(ULONG_PTR(m.lParam))), UINT(HIWORD(ULONG_PTR(m.lParam))))))
#define ON_WM_KEYDOWN() AFX_KEY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_KEY(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() AFX_KEY(WM_CHAR, OnChar)
#define ON_WM_ENABLE() AFX_ENTRY(WM_ENABLE, 0, 0, 0, AFX_CALL(self->OnEnable(BOOL(m.wParam))))
#define ON_WM_QUERYDRAGICON() AFX_ENTRY(WM_QUERYDRAGICON, 0, 0, 0, AFX_RESULT(reinterpret_cast<ULONG_PTR>(self->OnQueryDragIcon())))
#define ON_WM_GETMINMAXINFO() AFX_ENTRY(WM_GETMINMAXINFO, 0, 0, 0, AFX_CALL(self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(m.lParam))))
#define ON_WM_WINDOWPOSCHANGING() AFX_ENTRY(WM_WINDOWPOSCHANGING, 0, 0, 0, AFX_CALL(self->OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(m.lParam))))
#define ON_WM_WINDOWPOSCHANGED() AFX_ENTRY(WM_WINDOWPOSCHANGED, 0, 0, 0, AFX_CALL(self->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(m.lParam))))
#define ON_WM_SETTINGCHANGE() AFX_ENTRY(WM_SETTINGCHANGE, 0, 0, 0, AFX_CALL(self->OnSettingChange(UINT(m.wParam), reinterpret_cast<LPCWSTR>(m.lParam))))
#define ON_WM_SYSCOLORCHANGE() AFX_ENTRY(WM_SYSCOLORCHANGE, 0, 0, 0, AFX_CALL(self->OnSysColorChange()))

// Commands and notifications from controls. A menu or accelerator command arrives with code 0.
#define ON_COMMAND(id, fn) AFX_ENTRY(WM_COMMAND, 0, id, id, AFX_CALL(self->fn()))
#define ON_COMMAND_RANGE(id, lastId, fn) AFX_ENTRY(WM_COMMAND, 0, id, lastId, AFX_CALL(self->fn(UINT(LOWORD(m.wParam)))))
#define ON_CONTROL(code, id, fn) AFX_ENTRY(WM_COMMAND, code, id, id, AFX_CALL(self->fn()))
#define ON_CONTROL_RANGE(code, id, lastId, fn) AFX_ENTRY(WM_COMMAND, code, id, lastId, AFX_CALL(self->fn(UINT(LOWORD(m.wParam)))))
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(BN_DOUBLECLICKED, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_CBN_DROPDOWN(id, fn) ON_CONTROL(CBN_DROPDOWN, id, fn)
#define ON_CBN_CLOSEUP(id, fn) ON_CONTROL(CBN_CLOSEUP, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(CBN_EDITCHANGE, id, fn)
#define ON_CBN_SELENDOK(id, fn) ON_CONTROL(CBN_SELENDOK, id, fn)
#define ON_CBN_KILLFOCUS(id, fn) ON_CONTROL(CBN_KILLFOCUS, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(LBN_DBLCLK, id, fn)
#define ON_STN_CLICKED(id, fn) ON_CONTROL(STN_CLICKED, id, fn)
#define ON_STN_DBLCLK(id, fn) ON_CONTROL(STN_DBLCLK, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_NOTIFY(code, id, fn) AFX_ENTRY(WM_NOTIFY, UINT(code), id, id, \
    AFX_CALL(self->fn(reinterpret_cast<NMHDR*>(m.lParam), m.notifyResult)))
#define ON_NOTIFY_RANGE(code, id, lastId, fn) AFX_ENTRY(WM_NOTIFY, UINT(code), id, lastId, \
    AFX_CALL(self->fn(UINT(reinterpret_cast<NMHDR*>(m.lParam)->idFrom), reinterpret_cast<NMHDR*>(m.lParam), m.notifyResult)))
#define ON_MESSAGE(msg, fn) AFX_ENTRY(msg, 0, 0, 0, AFX_RESULT(self->fn(m.wParam, m.lParam)))
#define ON_REGISTERED_MESSAGE(msgExpr, fn)                                                           \
    { kEntryAnyMessage, 0, 0, 0, [](CCmdTarget* afxTarget, AfxMsg& m) -> bool {                      \
          m.result = static_cast<ThisClass*>(afxTarget)->fn(m.wParam, m.lParam); return true; },     \
      []() -> UINT { return UINT(msgExpr); } },

// Reflected to the control that sent them. The _EX forms pass the notification on to the parent as well
// when the handler answers FALSE.
#define ON_CONTROL_REFLECT(code, fn) AFX_ENTRY(kReflectBase + WM_COMMAND, code, 0, 0, AFX_CALL(self->fn()))
#define ON_CONTROL_REFLECT_EX(code, fn) AFX_ENTRY(kReflectBase + WM_COMMAND, code, 0, 0, return self->fn() != FALSE;)
#define ON_NOTIFY_REFLECT(code, fn) AFX_ENTRY(kReflectBase + WM_NOTIFY, UINT(code), 0, 0, \
    AFX_CALL(self->fn(reinterpret_cast<NMHDR*>(m.lParam), m.notifyResult)))
#define ON_NOTIFY_REFLECT_EX(code, fn) AFX_ENTRY(kReflectBase + WM_NOTIFY, UINT(code), 0, 0, \
    return self->fn(reinterpret_cast<NMHDR*>(m.lParam), m.notifyResult) != FALSE;)
#define ON_WM_CTLCOLOR_REFLECT() AFX_ENTRY(kReflectBase + WM_CTLCOLOR, 0, 0, 0, {                      \
    HBRUSH afxBrush = self->CtlColor(CDC::FromHandle(reinterpret_cast<HDC>(m.wParam)), UINT(m.message - WM_CTLCOLORMSGBOX)); \
    m.result = LRESULT(reinterpret_cast<ULONG_PTR>(afxBrush)); return afxBrush != nullptr; })
#define ON_WM_DRAWITEM_REFLECT() AFX_ENTRY(kReflectBase + WM_DRAWITEM, 0, 0, 0, \
    AFX_RESULT((self->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(m.lParam)), TRUE)))
#define ON_WM_MEASUREITEM_REFLECT() AFX_ENTRY(kReflectBase + WM_MEASUREITEM, 0, 0, 0, \
    AFX_RESULT((self->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(m.lParam)), TRUE)))
#define ON_WM_HSCROLL_REFLECT() AFX_ENTRY(kReflectBase + WM_HSCROLL, 0, 0, 0, \
    AFX_CALL(self->HScroll(UINT(LOWORD(m.wParam)), UINT(SHORT(HIWORD(m.wParam))))))
#define ON_WM_VSCROLL_REFLECT() AFX_ENTRY(kReflectBase + WM_VSCROLL, 0, 0, 0, \
    AFX_CALL(self->VScroll(UINT(LOWORD(m.wParam)), UINT(SHORT(HIWORD(m.wParam))))))
