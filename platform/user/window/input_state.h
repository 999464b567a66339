#pragma once
// The machine's input devices as programs see them: the cursor, the asynchronous key state, hot keys, raw
// input registrations and pending raw input, mouse tracking. Guarded by its own mutex, taken after the
// window manager's.
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/duration.h"
#include "user/window/window_types.h"

namespace sim {

class Thread;

struct HotKey {
    HWND hwnd = nullptr;
    Thread* thread = nullptr;
    int id = 0;
    UINT modifiers = 0;                          // MOD_* without MOD_NOREPEAT
    UINT vk = 0;
};

struct RawInputRegistration {
    RAWINPUTDEVICE device {};
    ULONG processId = 0;
};

struct MouseTracking {
    HWND hwnd = nullptr;
    DWORD flags = 0;
    DWORD hoverMs = 0;
    Ticks hoverDue = 0;
};

class InputState {
public:
    std::mutex& Mutex() { return m_mutex; }

    // Guarded by Mutex().
    POINT cursor {};
    std::array<BYTE, 256> asyncKeys {};          // bit 7: down; bit 0: toggled
    std::array<bool, 256> pressedSinceQuery {};  // GetAsyncKeyState's low bit
    std::vector<HotKey> hotKeys;
    std::vector<RawInputRegistration> rawDevices;
    std::map<ULONG_PTR, std::vector<BYTE>> rawData;  // by HRAWINPUT value; freed when its WM_INPUT is handled
    ULONG_PTR nextRaw = 0x100;
    MouseTracking tracking;
    HCURSOR currentCursor = nullptr;
    std::vector<HCURSOR> cursorHistory;          // every SetCursor, in order
    std::vector<HWND> captionDrags;              // windows whose caption a button press started to drag
    // A caption box under the left button: the system holds the mouse for it until the release.
    HWND boxPressWindow = nullptr;
    // Double clicks: the last button-down.
    struct LastClick {
        HWND hwnd = nullptr;
        UINT message = 0;
        Ticks time = 0;
        POINT pt {};
        bool wasDouble = false;
    } lastClick;
    UINT doubleClickMs = 500;

    void Forget(HWND hwnd)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(hotKeys, [hwnd](const HotKey& k) { return hwnd != nullptr && k.hwnd == hwnd; });
        if (tracking.hwnd == hwnd) {
            tracking = {};
        }
        if (boxPressWindow == hwnd) {
            boxPressWindow = nullptr;
        }
        if (lastClick.hwnd == hwnd) {
            lastClick = {};
        }
    }

private:
    std::mutex m_mutex;
};

}  // namespace sim
