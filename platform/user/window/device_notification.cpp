#include "user/window/device_notification.h"

#include <algorithm>
#include <cstring>

#include "base/win32_error.h"
#include "kernel/io_manager.h"
#include "sim/context.h"
#include "user/window/window_api.h"
#include "user/window/window_manager.h"

namespace sim {

DeviceNotifications::DeviceNotifications(Context& context) : m_context(context)
{
    context.Service<IoManager>().AddInterfaceObserver(this, [this](const DeviceInterface& changed) {
        std::u16string link = changed.linkName;
        if (link.rfind(u"\\??\\", 0) == 0) {
            link.replace(0, 4, u"\\\\?\\");
        }
        InterfaceChanged(changed.classGuid, link, changed.enabled);
    });
}

DeviceNotifications::~DeviceNotifications() { m_context.Service<IoManager>().RemoveInterfaceObserver(this); }

HDEVNOTIFY DeviceNotifications::Register(HWND hwnd, const GUID& interfaceClass, bool allClasses)
{
    std::lock_guard lock(m_mutex);
    const ULONG_PTR handle = m_nextHandle++;
    m_registrations.push_back({ handle, hwnd, interfaceClass, allClasses });
    return reinterpret_cast<HDEVNOTIFY>(handle);
}

bool DeviceNotifications::Unregister(HDEVNOTIFY handle)
{
    std::lock_guard lock(m_mutex);
    const auto before = m_registrations.size();
    std::erase_if(m_registrations, [&](const Registration& r) { return r.handle == reinterpret_cast<ULONG_PTR>(handle); });
    return m_registrations.size() != before;
}

size_t DeviceNotifications::InterfaceChanged(const GUID& interfaceClass, std::u16string_view symbolicLink, bool arrived)
{
    std::vector<HWND> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const Registration& r : m_registrations) {
            if ((r.allClasses || r.interfaceClass == interfaceClass) &&
                std::find(targets.begin(), targets.end(), r.hwnd) == targets.end()) {
                targets.push_back(r.hwnd);
            }
        }
    }
    WindowManager& wm = m_context.Service<WindowManager>();
    size_t told = 0;
    for (HWND hwnd : targets) {
        const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (symbolicLink.size() + 1) * sizeof(WCHAR);
        std::vector<BYTE> payload(size, 0);
        DEV_BROADCAST_DEVICEINTERFACE_W header {};
        header.dbcc_size = DWORD(size);
        header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        header.dbcc_classguid = interfaceClass;
        std::memcpy(payload.data(), &header, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
        std::memcpy(payload.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), symbolicLink.data(),
                    symbolicLink.size() * sizeof(WCHAR));
        if (wm.SendNotify(hwnd, WM_DEVICECHANGE, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, 0,
                          std::move(payload))) {
            ++told;
        }
    }
    return told;
}

void DeviceNotifications::DevNodesChanged()
{
    WindowManager& wm = m_context.Service<WindowManager>();
    for (HWND top : wm.TopLevelWindows()) {
        wm.SendNotify(top, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    }
}

bool DeviceNotifications::RegisterSession(HWND hwnd, DWORD)
{
    std::lock_guard lock(m_mutex);
    if (std::find(m_sessionWindows.begin(), m_sessionWindows.end(), hwnd) == m_sessionWindows.end()) {
        m_sessionWindows.push_back(hwnd);
    }
    return true;
}

bool DeviceNotifications::UnregisterSession(HWND hwnd)
{
    std::lock_guard lock(m_mutex);
    return std::erase(m_sessionWindows, hwnd) != 0;
}

size_t DeviceNotifications::InjectSessionChange(WPARAM code, DWORD sessionId)
{
    std::vector<HWND> targets;
    {
        std::lock_guard lock(m_mutex);
        targets = m_sessionWindows;
    }
    WindowManager& wm = m_context.Service<WindowManager>();
    size_t told = 0;
    for (HWND hwnd : targets) {
        told += wm.SendNotify(hwnd, WM_WTSSESSION_CHANGE, code, LPARAM(sessionId)) ? 1 : 0;
    }
    return told;
}

}  // namespace sim

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags)
{
    auto& ctx = sim::RequireContext("RegisterDeviceNotificationW");
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
    HWND hwnd = static_cast<HWND>(recipient);
    if ((flags & DEVICE_NOTIFY_SERVICE_HANDLE) || !ctx.Service<sim::WindowManager>().IsWindow(hwnd)) {
        sim::SetWindowError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        sim::SetWindowError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const auto* di = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    return ctx.Service<sim::DeviceNotifications>().Register(hwnd, di->dbcc_classguid,
                                                             (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle)
{
    return sim::RequireContext("UnregisterDeviceNotification").Service<sim::DeviceNotifications>().Unregister(handle) ? TRUE : FALSE;
}

BOOL WTSRegisterSessionNotification(HWND hwnd, DWORD flags)
{
    auto& ctx = sim::RequireContext("WTSRegisterSessionNotification");
    if (!ctx.Service<sim::WindowManager>().IsWindow(hwnd)) {
        sim::SetWindowError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ctx.Service<sim::DeviceNotifications>().RegisterSession(hwnd, flags) ? TRUE : FALSE;
}

BOOL WTSUnRegisterSessionNotification(HWND hwnd)
{
    return sim::RequireContext("WTSUnRegisterSessionNotification").Service<sim::DeviceNotifications>().UnregisterSession(hwnd)
               ? TRUE
               : FALSE;
}
