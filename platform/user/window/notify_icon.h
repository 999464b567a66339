#pragma once
// The notification area (ctx.Service<sim::NotifyArea>()): the icons programs added with Shell_NotifyIconW,
// inspectable by tests, and clicks a test makes on them. Fault point "shell.notifyicon" (subject "add",
// "modify" or "delete") makes a call fail, as when the shell is not running.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "user/window/window_types.h"

namespace sim {

class Context;

struct NotifyIcon {
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::u16string tip;
    DWORD state = 0;
    UINT version = 0;
    std::u16string balloonTitle;
    std::u16string balloonText;
};

class NotifyArea {
public:
    explicit NotifyArea(Context& context) : m_context(context) {}

    bool Call(DWORD message, const NOTIFYICONDATAW& data);
    std::vector<NotifyIcon> Icons() const;
    std::optional<NotifyIcon> Find(HWND hwnd, UINT id) const;
    // Posts the icon's callback message with a mouse message, as the shell does (WM_LBUTTONUP, ...).
    bool Click(HWND hwnd, UINT id, UINT mouseMessage);

private:
    Context& m_context;
    mutable std::mutex m_mutex;
    std::map<std::pair<HWND, UINT>, NotifyIcon> m_icons;
};

}  // namespace sim
