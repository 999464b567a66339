#pragma once
// Device and session notifications of a machine (ctx.Service<sim::DeviceNotifications>()). Windows register
// for device-interface classes; when the kernel enables or disables an interface it calls InterfaceChanged,
// and each registered window of that class (or of every class) receives WM_DEVICECHANGE with
// DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a DEV_BROADCAST_DEVICEINTERFACE_W that carries the
// symbolic link. The message is delivered like a sent message the broadcaster does not wait for, so a kernel
// thread never blocks on a program's message loop. The kernel's link "\??\X" reaches programs as "\\?\X".
// Session changes are injected by tests.
#include <mutex>
#include <string>
#include <vector>

#include "user/window/window_types.h"

namespace sim {

class Context;

class DeviceNotifications {
public:
    // Subscribes to the machine's I/O manager: every interface it enables or disables is broadcast.
    explicit DeviceNotifications(Context& context);
    ~DeviceNotifications();

    HDEVNOTIFY Register(HWND hwnd, const GUID& interfaceClass, bool allClasses);
    bool Unregister(HDEVNOTIFY handle);
    // Returns how many windows were told.
    size_t InterfaceChanged(const GUID& interfaceClass, std::u16string_view symbolicLink, bool arrived);
    void DevNodesChanged();

    bool RegisterSession(HWND hwnd, DWORD flags);
    bool UnregisterSession(HWND hwnd);
    size_t InjectSessionChange(WPARAM code, DWORD sessionId);

private:
    struct Registration {
        ULONG_PTR handle;
        HWND hwnd;
        GUID interfaceClass;
        bool allClasses;
    };
    Context& m_context;
    std::mutex m_mutex;
    std::vector<Registration> m_registrations;
    std::vector<HWND> m_sessionWindows;
    ULONG_PTR m_nextHandle = 0x5000;
};

}  // namespace sim
