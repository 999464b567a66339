#include "user/window/message_queue.h"

#include <algorithm>

#include "user/window/window_constants.h"

namespace sim {

bool MessageFilter::Accepts(HWND hwnd, UINT message) const
{
    if (min != 0 || max != 0) {
        if (message < min || message > max) {
            return false;
        }
    }
    if (any) {
        return true;
    }
    if (threadOnly) {
        return hwnd == nullptr;
    }
    return std::find(windows.begin(), windows.end(), hwnd) != windows.end();
}

bool MessageQueue::HasMessageLocked(const MessageFilter& filter) const
{
    MSG dummy {};
    return const_cast<MessageQueue*>(this)->TakeLocked(filter, false, dummy);
}

bool MessageQueue::TakeLocked(const MessageFilter& filter, bool remove, MSG& out)
{
    for (auto it = posted.begin(); it != posted.end(); ++it) {
        if (filter.Accepts(it->hwnd, it->message)) {
            out = *it;
            if (remove) {
                posted.erase(it);
            }
            return true;
        }
    }
    for (auto it = input.begin(); it != input.end(); ++it) {
        if (filter.Accepts(it->hwnd, it->message)) {
            out = *it;
            if (remove) {
                input.erase(it);
            }
            return true;
        }
    }
    if (quit && filter.Accepts(nullptr, WM_QUIT)) {  // a window filter never sees WM_QUIT
        out = MSG { nullptr, WM_QUIT, WPARAM(quitCode), 0, 0, {} };
        if (remove) {
            quit = false;
        }
        return true;
    }
    for (HWND hwnd : paint) {
        if (filter.Accepts(hwnd, WM_PAINT)) {
            out = MSG { hwnd, WM_PAINT, 0, 0, 0, {} };
            return true;                         // stays until the window is validated
        }
    }
    for (auto& [key, timer] : timers) {
        if (timer->pending && filter.Accepts(timer->hwnd, WM_TIMER)) {
            out = MSG { timer->hwnd, WM_TIMER, timer->id, LPARAM(reinterpret_cast<ULONG_PTR>(timer->proc)), 0, {} };
            if (remove) {
                timer->pending = false;
            }
            return true;
        }
    }
    return false;
}

UINT MessageQueue::StatusLocked() const
{
    UINT bits = 0;
    if (!sent.empty()) {
        bits |= QS_SENDMESSAGE;
    }
    if (!posted.empty() || quit) {
        bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    }
    for (const MSG& m : input) {
        if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) {
            bits |= QS_KEY;
        } else if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
            bits |= QS_MOUSEMOVE;
        } else if (m.message == WM_INPUT) {
            bits |= QS_RAWINPUT;
        } else if (m.message == WM_HOTKEY) {
            bits |= QS_HOTKEY;
        } else {
            bits |= QS_MOUSEBUTTON;
        }
    }
    if (!paint.empty()) {
        bits |= QS_PAINT;
    }
    for (const auto& [key, timer] : timers) {
        if (timer->pending) {
            bits |= QS_TIMER;
        }
    }
    return bits;
}

void MessageQueue::PurgeWindowLocked(HWND hwnd)
{
    std::erase_if(posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    std::erase_if(input, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    paint.erase(hwnd);
}

}  // namespace sim
