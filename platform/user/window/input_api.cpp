// Cursor, keyboard state, mouse tracking, hot keys and raw input: the Win32 shims.
#include <algorithm>
#include <cstring>

#include "base/win32_error.h"
#include "sim/context.h"
#include "user/window/input_router.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace {
sim::WindowManager& Wm(const char* service) { return sim::CurrentWindowManager(service); }
}

BOOL GetCursorPos(LPPOINT point)
{
    if (!point) {
        return FALSE;
    }
    auto& wm = Wm("GetCursorPos");
    std::lock_guard lock(wm.Input().Mutex());
    *point = wm.Input().cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    sim::InputRouter(Wm("SetCursorPos")).MoveMouse({ x, y });
    return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    auto& wm = Wm("SetCursor");
    std::lock_guard lock(wm.Input().Mutex());
    HCURSOR old = wm.Input().currentCursor;
    wm.Input().currentCursor = cursor;
    wm.Input().cursorHistory.push_back(cursor);
    return old;
}

HCURSOR GetCursor()
{
    auto& wm = Wm("GetCursor");
    std::lock_guard lock(wm.Input().Mutex());
    return wm.Input().currentCursor;
}

SHORT GetKeyState(int vk)
{
    const BYTE k = Wm("GetKeyState").CurrentQueue("GetKeyState").keyState[size_t(vk & 0xFF)];
    return SHORT(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int vk)
{
    auto& wm = Wm("GetAsyncKeyState");
    std::lock_guard lock(wm.Input().Mutex());
    const size_t i = size_t(vk & 0xFF);
    const bool down = (wm.Input().asyncKeys[i] & 0x80) != 0;
    const bool pressed = wm.Input().pressedSinceQuery[i];
    wm.Input().pressedSinceQuery[i] = false;
    return SHORT((down ? 0x8000 : 0) | (pressed ? 1 : 0));
}

BOOL GetKeyboardState(BYTE* state)
{
    if (!state) {
        return FALSE;
    }
    const auto& keys = Wm("GetKeyboardState").CurrentQueue("GetKeyboardState").keyState;
    std::copy(keys.begin(), keys.end(), state);
    return TRUE;
}

UINT MapVirtualKeyW(UINT code, UINT mapType) { return sim::MapVirtualKey(code, mapType); }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track)
{
    if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
        sim::SetWindowError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& wm = Wm("TrackMouseEvent");
    sim::InputRouter router(wm);
    if (!(track->dwFlags & (TME_QUERY | TME_CANCEL)) && !wm.IsWindow(track->hwndTrack)) {
        sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool cancelHover = false;
    DWORD armHover = 0;
    {
        std::lock_guard lock(wm.Input().Mutex());
        sim::MouseTracking& t = wm.Input().tracking;
        if (track->dwFlags & TME_QUERY) {
            track->dwFlags = t.flags;
            track->hwndTrack = t.hwnd;
            track->dwHoverTime = t.hoverMs;
            return TRUE;
        }
        if (track->dwFlags & TME_CANCEL) {
            if (t.hwnd == track->hwndTrack) {
                cancelHover = (track->dwFlags & TME_HOVER) != 0;
                t.flags &= ~(track->dwFlags & (TME_HOVER | TME_LEAVE));
                if (t.flags == 0) {
                    t = {};
                }
            }
        } else {
            t.hwnd = track->hwndTrack;
            t.flags = track->dwFlags & (TME_HOVER | TME_LEAVE);
            t.hoverMs = track->dwHoverTime == HOVER_DEFAULT ? 400 : track->dwHoverTime;
            armHover = (t.flags & TME_HOVER) ? t.hoverMs : 0;
        }
    }
    if (cancelHover) {
        router.CancelHover();
    }
    if (armHover) {
        router.ArmHover(track->hwndTrack, armHover);
    }
    return TRUE;
}

UINT GetDoubleClickTime()
{
    auto& wm = Wm("GetDoubleClickTime");
    std::lock_guard lock(wm.Input().Mutex());
    return wm.Input().doubleClickMs;
}

// Fault point "user.hotkey" refuses a registration as if another program held the combination.
BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk)
{
    auto& wm = Wm("RegisterHotKey");
    sim::Thread& self = sim::RequireThread("RegisterHotKey");
    if (hwnd && wm.ThreadOf(hwnd) != &self) {
        sim::SetWindowError(ERROR_WINDOW_OF_OTHER_THREAD);
        return FALSE;
    }
    if (wm.Machine().Faults().ShouldFail("user.hotkey", "", 1)) {
        sim::SetWindowError(ERROR_HOTKEY_ALREADY_REGISTERED);
        return FALSE;
    }
    modifiers &= ~MOD_NOREPEAT;
    std::lock_guard lock(wm.Input().Mutex());
    for (const sim::HotKey& k : wm.Input().hotKeys) {
        if ((k.modifiers == modifiers && k.vk == vk) || (k.hwnd == hwnd && k.id == id && k.thread == &self)) {
            sim::SetWindowError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return FALSE;
        }
    }
    wm.Input().hotKeys.push_back({ hwnd, &self, id, modifiers, vk & 0xFF });
    return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id)
{
    auto& wm = Wm("UnregisterHotKey");
    sim::Thread* self = &sim::RequireThread("UnregisterHotKey");
    std::lock_guard lock(wm.Input().Mutex());
    auto& keys = wm.Input().hotKeys;
    auto it = std::find_if(keys.begin(), keys.end(), [&](const sim::HotKey& k) {
        return k.hwnd == hwnd && k.id == id && (hwnd || k.thread == self);
    });
    if (it == keys.end()) {
        sim::SetWindowError(ERROR_HOTKEY_NOT_REGISTERED);
        return FALSE;
    }
    keys.erase(it);
    return TRUE;
}

// Fault point "user.rawinput" refuses a registration with ERROR_ACCESS_DENIED, as a session that may not
// read the keyboard does.
BOOL RegisterRawInputDevices(const RAWINPUTDEVICE* devices, UINT count, UINT size)
{
    if (!devices || count == 0 || size != sizeof(RAWINPUTDEVICE)) {
        sim::SetWindowError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& wm = Wm("RegisterRawInputDevices");
    const ULONG pid = sim::RequireThread("RegisterRawInputDevices").ProcessId();
    if (wm.Machine().Faults().ShouldFail("user.rawinput", "", 1)) {
        sim::SetWindowError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    for (UINT i = 0; i < count; ++i) {
        if (devices[i].hwndTarget && !wm.IsWindow(devices[i].hwndTarget)) {
            sim::SetWindowError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    std::lock_guard lock(wm.Input().Mutex());
    auto& list = wm.Input().rawDevices;
    for (UINT i = 0; i < count; ++i) {
        const RAWINPUTDEVICE& d = devices[i];
        std::erase_if(list, [&](const sim::RawInputRegistration& r) {
            return r.processId == pid && r.device.usUsagePage == d.usUsagePage && r.device.usUsage == d.usUsage;
        });
        if (!(d.dwFlags & RIDEV_REMOVE)) {
            list.push_back({ d, pid });
        }
    }
    return TRUE;
}

UINT GetRegisteredRawInputDevices(RAWINPUTDEVICE* devices, UINT* count, UINT size)
{
    if (!count || size != sizeof(RAWINPUTDEVICE)) {
        sim::SetWindowError(ERROR_INVALID_PARAMETER);
        return UINT(-1);
    }
    auto& wm = Wm("GetRegisteredRawInputDevices");
    const ULONG pid = sim::RequireThread("GetRegisteredRawInputDevices").ProcessId();
    std::vector<RAWINPUTDEVICE> mine;
    {
        std::lock_guard lock(wm.Input().Mutex());
        for (const auto& r : wm.Input().rawDevices) {
            if (r.processId == pid) {
                mine.push_back(r.device);
            }
        }
    }
    if (!devices || *count < mine.size()) {
        *count = UINT(mine.size());
        sim::SetWindowError(ERROR_INSUFFICIENT_BUFFER);
        return UINT(-1);
    }
    std::copy(mine.begin(), mine.end(), devices);
    return UINT(mine.size());
}

UINT GetRawInputData(HRAWINPUT input, UINT command, LPVOID data, UINT* size, UINT headerSize)
{
    if (!size || headerSize != sizeof(RAWINPUTHEADER) || (command != RID_INPUT && command != RID_HEADER)) {
        sim::SetWindowError(ERROR_INVALID_PARAMETER);
        return UINT(-1);
    }
    auto& wm = Wm("GetRawInputData");
    std::lock_guard lock(wm.Input().Mutex());
    auto it = wm.Input().rawData.find(reinterpret_cast<ULONG_PTR>(input));
    if (it == wm.Input().rawData.end()) {
        sim::SetWindowError(ERROR_INVALID_HANDLE);
        return UINT(-1);
    }
    const UINT needed = command == RID_HEADER ? UINT(sizeof(RAWINPUTHEADER)) : UINT(it->second.size());
    if (!data) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        sim::SetWindowError(ERROR_INSUFFICIENT_BUFFER);
        return UINT(-1);
    }
    std::memcpy(data, it->second.data(), needed);
    return needed;
}
