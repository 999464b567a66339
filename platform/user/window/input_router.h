#pragma once
// Input a test injects, routed as the system routes hardware input: mouse messages to the capture owner or the
// window under the cursor (client or non-client form, double clicks for CS_DBLCLKS classes), keyboard
// messages to the foreground thread's focus window, hot keys instead of the keys they match, raw input to its
// registered targets. Messages go into the receiving thread's input stream; its message loop handles them.
#include <string_view>

#include "user/window/window_types.h"

namespace sim {

class WindowManager;

class InputRouter {
public:
    explicit InputRouter(WindowManager& wm) : m_wm(wm) {}

    void MoveMouse(POINT screen);
    void Button(int button, bool down);          // 0 left, 1 right, 2 middle; at the cursor
    void Click(POINT screen, int button = 0);    // move, press, release
    void DoubleClick(POINT screen);
    void Key(UINT vk, bool down);
    void Press(UINT vk);                         // down and up
    void PressWith(UINT modifierVk, UINT vk);    // modifier held around a press
    void Type(std::u16string_view text);         // key presses, or characters where no key gives them
    // Raw input: a keyboard or mouse report delivered as WM_INPUT to the registered windows. A scan code's
    // high byte 0xE0 or 0xE1 is the prefix an extended key sends: the report carries RI_KEY_E0 or RI_KEY_E1
    // and the low byte as its make code.
    void RawKeyboard(USHORT vk, USHORT scanCode, bool up);
    void RawMouse(LONG dx, LONG dy, USHORT buttonFlags);
    // TrackMouseEvent's hover: WM_MOUSEHOVER once the cursor has rested over the window for `ms` of
    // virtual time; a move over the window starts the rest again, leaving it cancels.
    void ArmHover(HWND hwnd, DWORD ms);
    void CancelHover();

private:
    HWND MouseTarget(POINT screen, LRESULT& hit) const;
    LRESULT NonClientHit(HWND hwnd, POINT screen) const;   // over the window's frame, as DefWindowProc answers
    void PostRaw(DWORD type, const RAWINPUT& input, USHORT usagePage, USHORT usage);
    WindowManager& m_wm;
};

// MapVirtualKeyW over the machine's one keyboard layout (US); MAPVK_VSC_TO_VK_EX also takes the prefixed codes
// of extended keys (0xE0xx, 0xE1xx) and tells left-hand modifiers from right-hand ones.
UINT MapVirtualKey(UINT code, UINT mapType);

}  // namespace sim
