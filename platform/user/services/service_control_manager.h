#pragma once
// The machine's service control manager. The database is the registry's
// HKLM\SYSTEM\CurrentControlSet\Services: every subkey with a "Type" value is a service, with its Start,
// ImagePath and DisplayName. What the registry does not hold is the run-time state, kept here and moved on
// the virtual clock: a start goes through START_PENDING and a stop through STOP_PENDING for the service's
// scripted delays, evaluated whenever the state is asked for, so a caller that polls with Sleep sees
// the transitions at the virtual times they are due.
//
// Deletion marks a service; its key goes once it is stopped and its last handle is closed. A marked
// service cannot be opened, started or created again (ERROR_SERVICE_MARKED_FOR_DELETE); once its key is
// gone it does not exist (ERROR_SERVICE_DOES_NOT_EXIST).
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "sim/duration.h"
#include "user/services/service_types.h"

namespace sim {

class Context;
class RegistryStore;

// How a service behaves when it is started and stopped (a test's script).
struct ServiceBehaviour {
    Duration startDelay {};
    Duration stopDelay {};
    bool acceptsStop = true;            // false: ControlService(STOP) is ERROR_INVALID_SERVICE_CONTROL
    DWORD startError = 0;               // non-zero: the start fails with this error
};

struct ServiceConfig {
    std::u16string name;
    std::u16string displayName;
    DWORD type = SERVICE_KERNEL_DRIVER;
    DWORD start = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::u16string imagePath;
    std::u16string group;
};

struct ServiceEvent {
    Ticks time;
    std::u16string name;
    std::string what;                   // "create", "start", "running", "stop", "stopped", "delete", "removed"
};

class ServiceControlManager {
public:
    static constexpr std::u16string_view kServicesKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services";

    explicit ServiceControlManager(Context& context);

    void SetBehaviour(std::u16string_view name, ServiceBehaviour behaviour);
    // Puts a service in RUNNING at once (a service that was running when the machine booted).
    DWORD SetRunning(std::u16string_view name);
    // Puts a service in STOPPED at once (its driver was unloaded by Plug and Play, not by a stop control).
    DWORD SetStopped(std::u16string_view name);
    // Called for kernel-driver services on start and stop (the kernel loads and unloads the driver); its
    // error fails the start. Unset: plain state machines.
    void SetDriverHook(std::function<DWORD(const std::u16string& name, bool start)> hook);

    DWORD Create(const ServiceConfig& config);
    std::optional<ServiceConfig> Config(std::u16string_view name) const;
    bool Exists(std::u16string_view name) const;
    // ERROR_SUCCESS when it may be opened; the open counts until Release.
    DWORD Acquire(std::u16string_view name);
    void Release(std::u16string_view name);
    DWORD Start(std::u16string_view name);
    DWORD Stop(std::u16string_view name, SERVICE_STATUS* status);
    DWORD Query(std::u16string_view name, SERVICE_STATUS* status);
    DWORD MarkForDelete(std::u16string_view name);
    bool MarkedForDelete(std::u16string_view name) const;
    // Services in the order EnumServicesStatusEx gives them: by name, case-insensitively.
    std::vector<ServiceConfig> List() const;

    std::vector<ServiceEvent> Events() const;

private:
    struct Runtime {
        DWORD state = SERVICE_STOPPED;
        Ticks due = 0;                  // when a pending state completes
        ServiceBehaviour behaviour;
        bool marked = false;
        int opens = 0;
    };

    Runtime& RuntimeLocked(std::u16string_view name);
    void AdvanceLocked(const std::u16string& key, Runtime& runtime);
    void RemoveIfDoneLocked(const std::u16string& key, Runtime& runtime);
    void Record(std::u16string_view name, std::string what);
    Ticks Now() const;
    std::u16string KeyPath(std::u16string_view name) const;

    Context& m_context;
    RegistryStore& m_store;
    mutable std::recursive_mutex m_lock;
    std::map<std::u16string, Runtime> m_runtime;        // by upper-cased name
    std::function<DWORD(const std::u16string&, bool)> m_driverHook;
    std::vector<ServiceEvent> m_events;
};

} // namespace sim
