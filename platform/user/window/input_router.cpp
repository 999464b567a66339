#include "user/window/input_router.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/win32_error.h"
#include "sim/context.h"
#include "user/window/non_client_layout.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace sim {
namespace {

struct KeyScan { UINT vk; UINT scan; WCHAR ch; };
// Set 1 scan codes of the US layout, and the character each key gives unshifted (upper case for letters, as
// MapVirtualKey reports them).
constexpr KeyScan kKeys[] = {
    { .vk = VK_ESCAPE, .scan = 0x01, .ch = 0x1B }, { .vk = '1', .scan = 0x02, .ch = u'1' },
    { .vk = '2', .scan = 0x03, .ch = u'2' }, { .vk = '3', .scan = 0x04, .ch = u'3' },
    { .vk = '4', .scan = 0x05, .ch = u'4' }, { .vk = '5', .scan = 0x06, .ch = u'5' },
    { .vk = '6', .scan = 0x07, .ch = u'6' }, { .vk = '7', .scan = 0x08, .ch = u'7' },
    { .vk = '8', .scan = 0x09, .ch = u'8' }, { .vk = '9', .scan = 0x0A, .ch = u'9' },
    { .vk = '0', .scan = 0x0B, .ch = u'0' }, { .vk = VK_BACK, .scan = 0x0E, .ch = 0x08 },
    { .vk = VK_TAB, .scan = 0x0F, .ch = 0x09 }, { .vk = 'Q', .scan = 0x10, .ch = u'Q' },
    { .vk = 'W', .scan = 0x11, .ch = u'W' }, { .vk = 'E', .scan = 0x12, .ch = u'E' },
    { .vk = 'R', .scan = 0x13, .ch = u'R' }, { .vk = 'T', .scan = 0x14, .ch = u'T' },
    { .vk = 'Y', .scan = 0x15, .ch = u'Y' }, { .vk = 'U', .scan = 0x16, .ch = u'U' },
    { .vk = 'I', .scan = 0x17, .ch = u'I' }, { .vk = 'O', .scan = 0x18, .ch = u'O' },
    { .vk = 'P', .scan = 0x19, .ch = u'P' }, { .vk = VK_RETURN, .scan = 0x1C, .ch = 0x0D },
    { .vk = VK_CONTROL, .scan = 0x1D, .ch = 0 }, { .vk = 'A', .scan = 0x1E, .ch = u'A' },
    { .vk = 'S', .scan = 0x1F, .ch = u'S' }, { .vk = 'D', .scan = 0x20, .ch = u'D' },
    { .vk = 'F', .scan = 0x21, .ch = u'F' }, { .vk = 'G', .scan = 0x22, .ch = u'G' },
    { .vk = 'H', .scan = 0x23, .ch = u'H' }, { .vk = 'J', .scan = 0x24, .ch = u'J' },
    { .vk = 'K', .scan = 0x25, .ch = u'K' }, { .vk = 'L', .scan = 0x26, .ch = u'L' },
    { .vk = VK_SHIFT, .scan = 0x2A, .ch = 0 }, { .vk = 'Z', .scan = 0x2C, .ch = u'Z' },
    { .vk = 'X', .scan = 0x2D, .ch = u'X' }, { .vk = 'C', .scan = 0x2E, .ch = u'C' },
    { .vk = 'V', .scan = 0x2F, .ch = u'V' }, { .vk = 'B', .scan = 0x30, .ch = u'B' },
    { .vk = 'N', .scan = 0x31, .ch = u'N' }, { .vk = 'M', .scan = 0x32, .ch = u'M' },
    { .vk = VK_MENU, .scan = 0x38, .ch = 0 }, { .vk = VK_SPACE, .scan = 0x39, .ch = u' ' },
    { .vk = VK_CAPITAL, .scan = 0x3A, .ch = 0 }, { .vk = VK_F1, .scan = 0x3B, .ch = 0 },
    { .vk = VK_F4, .scan = 0x3E, .ch = 0 }, { .vk = VK_F10, .scan = 0x44, .ch = 0 },
    { .vk = VK_HOME, .scan = 0x47, .ch = 0 }, { .vk = VK_UP, .scan = 0x48, .ch = 0 },
    { .vk = VK_PRIOR, .scan = 0x49, .ch = 0 }, { .vk = VK_LEFT, .scan = 0x4B, .ch = 0 },
    { .vk = VK_RIGHT, .scan = 0x4D, .ch = 0 }, { .vk = VK_END, .scan = 0x4F, .ch = 0 },
    { .vk = VK_DOWN, .scan = 0x50, .ch = 0 }, { .vk = VK_NEXT, .scan = 0x51, .ch = 0 },
    { .vk = VK_INSERT, .scan = 0x52, .ch = 0 }, { .vk = VK_DELETE, .scan = 0x53, .ch = 0 },
};

const KeyScan* KeyOf(UINT vk)
{
    for (const KeyScan& k : kKeys) {
        if (k.vk == vk) {
            return &k;
        }
    }
    return nullptr;
}

constexpr UINT kButtonDown[] = { WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN };
constexpr UINT kButtonUp[] = { WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP };
constexpr UINT kButtonDbl[] = { WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK };
constexpr int kButtonVk[] = { VK_LBUTTON, VK_RBUTTON, VK_MBUTTON };

// Keys whose scan code carries a prefix (0xE0xx, 0xE1xx), and the left-hand modifiers MAPVK_VSC_TO_VK_EX
// tells apart from the right-hand ones, as the US layout maps them.
constexpr KeyScan kExtendedKeys[] = {
    { .vk = VK_LSHIFT, .scan = 0x2A, .ch = 0 }, { .vk = VK_RSHIFT, .scan = 0x36, .ch = 0 },
    { .vk = VK_LCONTROL, .scan = 0x1D, .ch = 0 }, { .vk = VK_LMENU, .scan = 0x38, .ch = 0 },
    { .vk = VK_MEDIA_PREV_TRACK, .scan = 0xE010, .ch = 0 }, { .vk = VK_MEDIA_NEXT_TRACK, .scan = 0xE019, .ch = 0 },
    { .vk = VK_RETURN, .scan = 0xE01C, .ch = 0 }, { .vk = VK_RCONTROL, .scan = 0xE01D, .ch = 0 },
    { .vk = VK_VOLUME_MUTE, .scan = 0xE020, .ch = 0 }, { .vk = VK_MEDIA_PLAY_PAUSE, .scan = 0xE022, .ch = 0 },
    { .vk = VK_MEDIA_STOP, .scan = 0xE024, .ch = 0 }, { .vk = VK_VOLUME_DOWN, .scan = 0xE02E, .ch = 0 },
    { .vk = VK_VOLUME_UP, .scan = 0xE030, .ch = 0 }, { .vk = VK_RMENU, .scan = 0xE038, .ch = 0 },
    { .vk = VK_HOME, .scan = 0xE047, .ch = 0 }, { .vk = VK_UP, .scan = 0xE048, .ch = 0 },
    { .vk = VK_PRIOR, .scan = 0xE049, .ch = 0 }, { .vk = VK_LEFT, .scan = 0xE04B, .ch = 0 },
    { .vk = VK_RIGHT, .scan = 0xE04D, .ch = 0 }, { .vk = VK_END, .scan = 0xE04F, .ch = 0 },
    { .vk = VK_DOWN, .scan = 0xE050, .ch = 0 }, { .vk = VK_NEXT, .scan = 0xE051, .ch = 0 },
    { .vk = VK_INSERT, .scan = 0xE052, .ch = 0 }, { .vk = VK_DELETE, .scan = 0xE053, .ch = 0 },
    { .vk = VK_LWIN, .scan = 0xE05B, .ch = 0 }, { .vk = VK_RWIN, .scan = 0xE05C, .ch = 0 },
    { .vk = VK_APPS, .scan = 0xE05D, .ch = 0 }, { .vk = VK_PAUSE, .scan = 0xE11D, .ch = 0 },
};

}  // namespace

UINT MapVirtualKey(UINT code, UINT mapType)
{
    if (mapType == MAPVK_VSC_TO_VK_EX) {
        for (const KeyScan& k : kExtendedKeys) {
            if (k.scan == code) {
                return k.vk;
            }
        }
        if (code > 0xFF) {
            return 0;                            // a prefixed code the layout has no key for
        }
    }
    for (const KeyScan& k : kKeys) {
        switch (mapType) {
        case MAPVK_VK_TO_VSC:
            if (k.vk == code) {
                return k.scan;
            }
            break;
        case MAPVK_VSC_TO_VK:
        case MAPVK_VSC_TO_VK_EX:
            if (k.scan == code) {
                return k.vk;
            }
            break;
        case MAPVK_VK_TO_CHAR:
            if (k.vk == code) {
                return k.ch;
            }
            break;
        default:
            return 0;
        }
    }
    return 0;
}

HWND InputRouter::MouseTarget(POINT screen, LRESULT& hit) const
{
    if (HWND capture = m_wm.GlobalCapture()) {
        hit = HTCLIENT;
        return capture;
    }
    HWND target = m_wm.FromPoint(screen);
    if (!target) {
        hit = HTNOWHERE;
        return nullptr;
    }
    hit = NonClientHit(target, screen);
    return target;
}

LRESULT InputRouter::NonClientHit(HWND hwnd, POINT screen) const
{
    const RECT wr = m_wm.WindowRectScreen(hwnd);
    if (screen.x < wr.left || screen.x >= wr.right || screen.y < wr.top || screen.y >= wr.bottom) {
        return HTNOWHERE;
    }
    std::lock_guard lock(m_wm.Mutex());
    const Window* w = m_wm.GetLocked(hwnd);
    return w ? LayoutNonClient(*w, m_wm.Metrics()).Hit({ screen.x - wr.left, screen.y - wr.top }) : HTNOWHERE;
}

void InputRouter::MoveMouse(POINT screen)
{
    WPARAM keys = 0;
    HWND leave = nullptr;
    {
        std::lock_guard lock(m_wm.Input().Mutex());
        InputState& in = m_wm.Input();
        in.cursor = screen;
        keys = ((in.asyncKeys[VK_LBUTTON] & 0x80) ? MK_LBUTTON : 0) | ((in.asyncKeys[VK_RBUTTON] & 0x80) ? MK_RBUTTON : 0) |
               ((in.asyncKeys[VK_SHIFT] & 0x80) ? MK_SHIFT : 0) | ((in.asyncKeys[VK_CONTROL] & 0x80) ? MK_CONTROL : 0);
        (void)leave;
    }
    LRESULT hit = HTNOWHERE;
    HWND target = MouseTarget(screen, hit);
    DWORD hoverMs = 0;
    {
        std::lock_guard lock(m_wm.Input().Mutex());
        MouseTracking& t = m_wm.Input().tracking;
        if (t.hwnd && t.hwnd != target) {
            if (t.flags & TME_LEAVE) {
                leave = t.hwnd;
            }
            t = {};
        } else if (t.hwnd == target && (t.flags & TME_HOVER)) {
            hoverMs = t.hoverMs;
        }
    }
    if (leave) {
        CancelHover();
        m_wm.PostInput(leave, MSG { leave, WM_MOUSELEAVE, 0, 0, m_wm.TickCount(), screen });
    }
    if (hoverMs) {
        ArmHover(target, hoverMs);
    }
    if (!target) {
        return;
    }
    const POINT o = m_wm.ClientOrigin(target);
    const MSG m = hit == HTCLIENT
                      ? MSG { target, WM_MOUSEMOVE, keys, MAKELPARAM(WORD(SHORT(screen.x - o.x)), WORD(SHORT(screen.y - o.y))),
                              m_wm.TickCount(), screen }
                      : MSG { target, WM_NCMOUSEMOVE, WPARAM(hit), MAKELPARAM(WORD(SHORT(screen.x)), WORD(SHORT(screen.y))),
                              m_wm.TickCount(), screen };
    m_wm.PostInput(target, m);
}

void InputRouter::ArmHover(HWND hwnd, DWORD ms)
{
    Thread* owner = m_wm.ThreadOf(hwnd);
    if (!owner) {
        return;
    }
    MessageQueue& queue = m_wm.QueueOf(*owner);
    POINT cursor;
    {
        std::lock_guard lock(m_wm.Input().Mutex());
        cursor = m_wm.Input().cursor;
    }
    const POINT o = m_wm.ClientOrigin(hwnd);
    const LPARAM at = MAKELPARAM(WORD(SHORT(cursor.x - o.x)), WORD(SHORT(cursor.y - o.y)));
    Scheduler& scheduler = m_wm.Machine().Scheduler();
    auto lock = scheduler.Lock();
    const Ticks due = scheduler.Now() + Ticks(ms) * 10'000;
    scheduler.ArmLocked(&m_wm.Input().tracking, due, [&queue, &scheduler, hwnd, at, cursor, due] {
        queue.input.push_back(MSG { hwnd, WM_MOUSEHOVER, 0, at, DWORD(due / 10'000), cursor });
        scheduler.ReevaluateLocked();
    });
}

void InputRouter::CancelHover()
{
    auto lock = m_wm.Machine().Scheduler().Lock();
    m_wm.Machine().Scheduler().DisarmLocked(&m_wm.Input().tracking);
}

void InputRouter::Button(int button, bool down)
{
    if (button < 0 || button > 2) {
        return;
    }
    POINT screen {};
    WPARAM keys = 0;
    const Ticks now = m_wm.Machine().Scheduler().Now();
    {
        std::lock_guard lock(m_wm.Input().Mutex());
        InputState& in = m_wm.Input();
        screen = in.cursor;
        BYTE& k = in.asyncKeys[size_t(kButtonVk[button])];
        k = down ? BYTE(k | 0x80) : BYTE(k & ~0x80);
        if (down) {
            in.pressedSinceQuery[size_t(kButtonVk[button])] = true;
        }
        keys = ((in.asyncKeys[VK_LBUTTON] & 0x80) ? MK_LBUTTON : 0) | ((in.asyncKeys[VK_RBUTTON] & 0x80) ? MK_RBUTTON : 0) |
               ((in.asyncKeys[VK_MBUTTON] & 0x80) ? MK_MBUTTON : 0) | ((in.asyncKeys[VK_SHIFT] & 0x80) ? MK_SHIFT : 0) |
               ((in.asyncKeys[VK_CONTROL] & 0x80) ? MK_CONTROL : 0);
    }
    LRESULT hit = HTNOWHERE;
    HWND target = MouseTarget(screen, hit);
    if (button == 0) {
        // A caption box keeps the mouse from its press to the release, which it gets wherever that is.
        std::lock_guard lock(m_wm.Input().Mutex());
        HWND& boxWindow = m_wm.Input().boxPressWindow;
        if (down) {
            boxWindow = target && (hit == HTMINBUTTON || hit == HTMAXBUTTON || hit == HTCLOSE) ? target : nullptr;
        } else if (boxWindow) {
            target = std::exchange(boxWindow, nullptr);
            hit = NonClientHit(target, screen);
            hit = hit == HTCLIENT ? HTNOWHERE : hit;
        }
    }
    if (!target) {
        return;
    }
    UINT message = down ? kButtonDown[button] : kButtonUp[button];
    if (down) {
        bool dblClass = false;
        {
            std::lock_guard lock(m_wm.Mutex());
            const Window* w = m_wm.GetLocked(target);
            dblClass = w && (w->windowClass->style & CS_DBLCLKS);
        }
        std::lock_guard lock(m_wm.Input().Mutex());
        InputState::LastClick& last = m_wm.Input().lastClick;
        const int cx = m_wm.Metrics().Get(SM_CXDOUBLECLK) / 2;
        const int cy = m_wm.Metrics().Get(SM_CYDOUBLECLK) / 2;
        const bool isDouble = !last.wasDouble && last.hwnd == target && last.message == message &&
                              now - last.time <= Ticks(m_wm.Input().doubleClickMs) * 10'000 &&
                              std::abs(screen.x - last.pt.x) <= cx && std::abs(screen.y - last.pt.y) <= cy;
        last = { target, message, now, screen, isDouble && dblClass };
        if (isDouble && dblClass) {
            message = kButtonDbl[button];
        }
    }
    if (hit != HTCLIENT) {
        // Non-client forms are WM_NC* = client form - (WM_LBUTTONDOWN - WM_NCLBUTTONDOWN).
        m_wm.PostInput(target, MSG { target, message - (WM_LBUTTONDOWN - WM_NCLBUTTONDOWN), WPARAM(hit),
                                     MAKELPARAM(WORD(SHORT(screen.x)), WORD(SHORT(screen.y))), m_wm.TickCount(), screen });
        return;
    }
    const POINT o = m_wm.ClientOrigin(target);
    m_wm.PostInput(target, MSG { target, message, keys, MAKELPARAM(WORD(SHORT(screen.x - o.x)), WORD(SHORT(screen.y - o.y))),
                                 m_wm.TickCount(), screen });
}

void InputRouter::Click(POINT screen, int button)
{
    MoveMouse(screen);
    Button(button, true);
    Button(button, false);
}

void InputRouter::DoubleClick(POINT screen)
{
    Click(screen);
    Click(screen);
}

void InputRouter::Key(UINT vk, bool down)
{
    vk &= 0xFF;
    UINT modifiers = 0;
    std::optional<HotKey> hotKey;
    {
        std::lock_guard lock(m_wm.Input().Mutex());
        InputState& in = m_wm.Input();
        BYTE& k = in.asyncKeys[vk];
        if (down) {
            if (!(k & 0x80)) {
                k ^= 0x01;
            }
            k |= 0x80;
            in.pressedSinceQuery[vk] = true;
        } else {
            k &= BYTE(~0x80);
        }
        modifiers = ((in.asyncKeys[VK_MENU] & 0x80) ? MOD_ALT : 0) | ((in.asyncKeys[VK_CONTROL] & 0x80) ? MOD_CONTROL : 0) |
                    ((in.asyncKeys[VK_SHIFT] & 0x80) ? MOD_SHIFT : 0) | ((in.asyncKeys[VK_LWIN] & 0x80) ? MOD_WIN : 0);
        if (down) {
            for (const HotKey& h : in.hotKeys) {
                if (h.vk == vk && h.modifiers == modifiers) {
                    hotKey = h;
                    break;
                }
            }
        }
    }
    if (hotKey) {
        const LPARAM lParam = MAKELPARAM(WORD(modifiers), WORD(vk));
        if (hotKey->hwnd) {
            m_wm.PostInput(hotKey->hwnd, MSG { hotKey->hwnd, WM_HOTKEY, WPARAM(hotKey->id), lParam, m_wm.TickCount(), {} });
        } else if (hotKey->thread) {
            m_wm.PostThread(WindowManager::ThreadIdOf(*hotKey->thread), WM_HOTKEY, WPARAM(hotKey->id), lParam);
        }
        return;                                  // a hot key replaces the key press
    }
    HWND fg = m_wm.Foreground();
    if (!fg) {
        return;
    }
    Thread* thread = m_wm.ThreadOf(fg);
    HWND target = nullptr;
    {
        std::lock_guard lock(m_wm.Mutex());
        MessageQueue& q = m_wm.QueueOf(*thread);
        target = q.focus && m_wm.GetLocked(q.focus) ? q.focus : nullptr;
    }
    const bool alt = (modifiers & MOD_ALT) != 0;
    const bool sys = alt || !target;
    if (!target) {
        target = fg;
    }
    const KeyScan* ks = KeyOf(vk);
    LPARAM lParam = 1 | (LPARAM(ks ? ks->scan : 0) << 16) | (alt ? (LPARAM(1) << 29) : 0);
    if (!down) {
        lParam |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
    }
    const UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    POINT cursor;
    {
        std::lock_guard lock(m_wm.Input().Mutex());
        cursor = m_wm.Input().cursor;
    }
    m_wm.PostInput(target, MSG { target, message, WPARAM(vk), LPARAM(DWORD(lParam)), m_wm.TickCount(), cursor });
}

void InputRouter::Press(UINT vk)
{
    Key(vk, true);
    Key(vk, false);
}

void InputRouter::PressWith(UINT modifierVk, UINT vk)
{
    Key(modifierVk, true);
    Press(vk);
    Key(modifierVk, false);
}

void InputRouter::Type(std::u16string_view text)
{
    for (WCHAR c : text) {
        if (c >= u'a' && c <= u'z') {
            Press(UINT(c - u'a' + u'A'));
        } else if (c >= u'A' && c <= u'Z') {
            PressWith(VK_SHIFT, UINT(c));
        } else if ((c >= u'0' && c <= u'9') || c == u' ') {
            Press(UINT(c));
        } else {
            HWND fg = m_wm.Foreground();
            Thread* thread = fg ? m_wm.ThreadOf(fg) : nullptr;
            if (!thread) {
                continue;
            }
            HWND target = nullptr;
            {
                std::lock_guard lock(m_wm.Mutex());
                target = m_wm.QueueOf(*thread).focus;
            }
            if (target) {
                m_wm.PostInput(target, MSG { target, WM_CHAR, WPARAM(c), 1, m_wm.TickCount(), {} });
            }
        }
    }
}

void InputRouter::PostRaw(DWORD type, const RAWINPUT& input, USHORT usagePage, USHORT usage)
{
    std::vector<std::pair<HWND, ULONG_PTR>> deliveries;
    {
        std::lock_guard lock(m_wm.Input().Mutex());
        InputState& in = m_wm.Input();
        for (const RawInputRegistration& r : in.rawDevices) {
            if (r.device.usUsagePage != usagePage || r.device.usUsage != usage) {
                continue;
            }
            HWND target = r.device.hwndTarget;
            if (!target) {
                continue;                        // without a target the input follows the focus; none here
            }
            const ULONG_PTR handle = in.nextRaw++;
            std::vector<BYTE> bytes(sizeof(RAWINPUT));
            RAWINPUT copy = input;
            copy.header.dwType = type;
            copy.header.dwSize = sizeof(RAWINPUT);
            std::memcpy(bytes.data(), &copy, sizeof copy);
            in.rawData[handle] = std::move(bytes);
            deliveries.emplace_back(target, handle);
        }
    }
    for (const auto& [target, handle] : deliveries) {
        m_wm.PostInput(target, MSG { target, WM_INPUT, RIM_INPUT, LPARAM(handle), m_wm.TickCount(), {} });
    }
}

void InputRouter::RawKeyboard(USHORT vk, USHORT scanCode, bool up)
{
    const BYTE prefix = BYTE(scanCode >> 8);
    USHORT flags = up ? RI_KEY_BREAK : RI_KEY_MAKE;
    flags |= prefix == 0xE0 ? RI_KEY_E0 : prefix == 0xE1 ? RI_KEY_E1 : 0;
    RAWINPUT in {};
    in.data.keyboard = { USHORT(scanCode & 0xFF), flags, 0, vk, up ? WM_KEYUP : WM_KEYDOWN, 0 };
    PostRaw(RIM_TYPEKEYBOARD, in, 0x01, 0x06);
}

void InputRouter::RawMouse(LONG dx, LONG dy, USHORT buttonFlags)
{
    RAWINPUT in {};
    in.data.mouse.usButtonFlags = buttonFlags;
    in.data.mouse.lLastX = dx;
    in.data.mouse.lLastY = dy;
    PostRaw(RIM_TYPEMOUSE, in, 0x01, 0x02);
}

bool WindowManager::Translate(const MSG& m)
{
    if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN) {
        return false;
    }
    const UINT vk = UINT(m.wParam);
    MessageQueue& q = CurrentQueue("TranslateMessage");
    const bool shift = (q.keyState[VK_SHIFT] & 0x80) != 0;
    const bool control = (q.keyState[VK_CONTROL] & 0x80) != 0;
    WCHAR c = WCHAR(MapVirtualKey(vk, MAPVK_VK_TO_CHAR));
    if (c == 0) {
        return false;
    }
    if (c >= u'A' && c <= u'Z') {
        if (control) {
            c = WCHAR(c - u'A' + 1);
        } else if (!shift) {
            c = WCHAR(c - u'A' + u'a');
        }
    }
    return Post(m.hwnd, m.message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, WPARAM(c), m.lParam);
}

}  // namespace sim
