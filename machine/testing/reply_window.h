#pragma once
// Another program's window, as a program that remote-controls the panel keeps one: it collects the messages
// from WM_APP up that are posted to it, in order. Main runs its message loop in that program's process; a
// WM_CLOSE ends it.
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "user/window/window_api.h"

namespace sim {

struct ReplyWindow {
    std::mutex mutex;
    std::vector<std::pair<UINT, WPARAM>> replies;
    std::atomic<HWND> window { nullptr };

    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_CLOSE) {
            DestroyWindow(hwnd);
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    DWORD Main()
    {
        WNDCLASSW wc {};
        wc.lpfnWndProc = Procedure;
        wc.lpszClassName = u"RemoteControl";
        RegisterClassW(&wc);
        window = CreateWindowExW(0, u"RemoteControl", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        MSG msg {};
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message >= WM_APP) {
                std::lock_guard lock(mutex);
                replies.emplace_back(msg.message, msg.wParam);
            }
            DispatchMessageW(&msg);
        }
        window = nullptr;
        return 0;
    }
    // What came since the last call.
    std::vector<std::pair<UINT, WPARAM>> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(replies, {});
    }
};

}  // namespace sim
