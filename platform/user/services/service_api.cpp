#include "user/services/service_api.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "registry/registry_types.h"
#include "sim/context.h"
#include "user/core/win_process.h"
#include "user/services/service_control_manager.h"

namespace sim {

// The open handles of a machine's service calls; an SC_HANDLE is the address of an entry.
class ServiceHandleTable {
public:
    struct Entry {
        bool manager;
        std::u16string name;
        DWORD access;
    };
    explicit ServiceHandleTable(Context&) {}
    SC_HANDLE Insert(Entry entry)
    {
        auto owned = std::make_unique<Entry>(std::move(entry));
        SC_HANDLE handle = reinterpret_cast<SC_HANDLE>(owned.get());
        std::lock_guard lock(m_lock);
        m_entries[handle] = std::move(owned);
        return handle;
    }
    std::optional<Entry> Find(SC_HANDLE handle) const
    {
        std::lock_guard lock(m_lock);
        auto it = m_entries.find(handle);
        return it == m_entries.end() ? std::nullopt : std::optional<Entry>(*it->second);
    }
    std::optional<Entry> Remove(SC_HANDLE handle)
    {
        std::lock_guard lock(m_lock);
        auto it = m_entries.find(handle);
        if (it == m_entries.end()) {
            return std::nullopt;
        }
        Entry entry = *it->second;
        m_entries.erase(it);
        return entry;
    }

private:
    mutable std::mutex m_lock;
    std::unordered_map<SC_HANDLE, std::unique_ptr<Entry>> m_entries;
};

} // namespace sim

namespace {

using sim::ServiceHandleTable;

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL Result(DWORD error)
{
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

sim::Context& Machine(const char* call) { return sim::RequireContext(call); }

std::optional<ServiceHandleTable::Entry> Handle(sim::Context& context, SC_HANDLE handle, bool manager)
{
    auto entry = context.Service<ServiceHandleTable>().Find(handle);
    if (!entry || entry->manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    return entry;
}

bool AccessGranted(const ServiceHandleTable::Entry& entry, DWORD needed)
{
    return (entry.access & needed) == needed || (entry.access & GENERIC_ALL) != 0;
}

} // namespace

SC_HANDLE OpenSCManagerW(PCWSTR MachineName, PCWSTR DatabaseName, DWORD DesiredAccess)
{
    sim::Context& context = Machine("OpenSCManagerW");
    if (MachineName && *MachineName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (DatabaseName && !sim::WideEqualNoCase(DatabaseName, u"ServicesActive")) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    context.Service<sim::ServiceControlManager>();
    SetLastError(ERROR_SUCCESS);
    return context.Service<ServiceHandleTable>().Insert({ true, {}, DesiredAccess });
}

SC_HANDLE OpenServiceW(SC_HANDLE SCManager, PCWSTR ServiceName, DWORD DesiredAccess)
{
    sim::Context& context = Machine("OpenServiceW");
    if (!Handle(context, SCManager, true)) {
        return nullptr;
    }
    if (!ServiceName) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    auto& scm = context.Service<sim::ServiceControlManager>();
    if (DWORD error = scm.Acquire(ServiceName); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return context.Service<ServiceHandleTable>().Insert({ false, ServiceName, DesiredAccess });
}

SC_HANDLE CreateServiceW(SC_HANDLE SCManager, PCWSTR ServiceName, PCWSTR DisplayName, DWORD DesiredAccess,
                         DWORD ServiceType, DWORD StartType, DWORD ErrorControl, PCWSTR BinaryPathName,
                         PCWSTR LoadOrderGroup, DWORD* TagId, PCWSTR, PCWSTR, PCWSTR)
{
    sim::Context& context = Machine("CreateServiceW");
    auto manager = Handle(context, SCManager, true);
    if (!manager) {
        return nullptr;
    }
    if (!AccessGranted(*manager, SC_MANAGER_CREATE_SERVICE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!ServiceName || !BinaryPathName || StartType > SERVICE_DISABLED || (ServiceType & ~SERVICE_TYPE_ALL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto& scm = context.Service<sim::ServiceControlManager>();
    sim::ServiceConfig config {
        .name = ServiceName,
        .displayName = DisplayName ? DisplayName : u"",
        .type = ServiceType,
        .start = StartType,
        .errorControl = ErrorControl,
        .imagePath = BinaryPathName,
        .group = LoadOrderGroup ? LoadOrderGroup : u"",
    };
    if (DWORD error = scm.Create(config); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    if (TagId) {
        *TagId = 0;
    }
    scm.Acquire(ServiceName);
    SetLastError(ERROR_SUCCESS);
    return context.Service<ServiceHandleTable>().Insert({ false, ServiceName, DesiredAccess });
}

BOOL CloseServiceHandle(SC_HANDLE SCObject)
{
    sim::Context& context = Machine("CloseServiceHandle");
    auto entry = context.Service<ServiceHandleTable>().Remove(SCObject);
    if (!entry) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!entry->manager) {
        context.Service<sim::ServiceControlManager>().Release(entry->name);
    }
    return Result(ERROR_SUCCESS);
}

BOOL QueryServiceStatus(SC_HANDLE Service, SERVICE_STATUS* ServiceStatus)
{
    sim::Context& context = Machine("QueryServiceStatus");
    auto entry = Handle(context, Service, false);
    if (!entry) {
        return FALSE;
    }
    if (!ServiceStatus) {
        return Fail(ERROR_INVALID_ADDRESS);
    }
    if (!AccessGranted(*entry, SERVICE_QUERY_STATUS)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    return Result(context.Service<sim::ServiceControlManager>().Query(entry->name, ServiceStatus));
}

BOOL ControlService(SC_HANDLE Service, DWORD Control, SERVICE_STATUS* ServiceStatus)
{
    sim::Context& context = Machine("ControlService");
    auto entry = Handle(context, Service, false);
    if (!entry) {
        return FALSE;
    }
    auto& scm = context.Service<sim::ServiceControlManager>();
    if (Control == SERVICE_CONTROL_INTERROGATE) {
        return Result(scm.Query(entry->name, ServiceStatus));
    }
    if (Control != SERVICE_CONTROL_STOP) {
        return Fail(ERROR_INVALID_SERVICE_CONTROL);
    }
    if (!AccessGranted(*entry, SERVICE_STOP)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    return Result(scm.Stop(entry->name, ServiceStatus));
}

BOOL StartServiceW(SC_HANDLE Service, DWORD, PCWSTR*)
{
    sim::Context& context = Machine("StartServiceW");
    auto entry = Handle(context, Service, false);
    if (!entry) {
        return FALSE;
    }
    if (!AccessGranted(*entry, SERVICE_START)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    return Result(context.Service<sim::ServiceControlManager>().Start(entry->name));
}

BOOL DeleteService(SC_HANDLE Service)
{
    sim::Context& context = Machine("DeleteService");
    auto entry = Handle(context, Service, false);
    if (!entry) {
        return FALSE;
    }
    if (!AccessGranted(*entry, DELETE)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    return Result(context.Service<sim::ServiceControlManager>().MarkForDelete(entry->name));
}

namespace {

std::u16string Latin1(PCSTR text)
{
    std::u16string wide;
    for (const char* p = text; p && *p; ++p) {
        wide += char16_t(UCHAR(*p));
    }
    return wide;
}

PCWSTR Wide(PCSTR text, const std::u16string& converted)
{
    return text ? reinterpret_cast<PCWSTR>(converted.c_str()) : nullptr;
}

}  // namespace

SC_HANDLE OpenSCManagerA(PCSTR MachineName, PCSTR DatabaseName, DWORD DesiredAccess)
{
    const std::u16string machine = Latin1(MachineName);
    const std::u16string database = Latin1(DatabaseName);
    return OpenSCManagerW(Wide(MachineName, machine), Wide(DatabaseName, database), DesiredAccess);
}

SC_HANDLE OpenServiceA(SC_HANDLE SCManager, PCSTR ServiceName, DWORD DesiredAccess)
{
    const std::u16string name = Latin1(ServiceName);
    return OpenServiceW(SCManager, Wide(ServiceName, name), DesiredAccess);
}

BOOL StartServiceA(SC_HANDLE Service, DWORD NumServiceArgs, PCSTR* ServiceArgVectors)
{
    std::vector<std::u16string> args;
    std::vector<PCWSTR> pointers;
    for (DWORD i = 0; ServiceArgVectors && i < NumServiceArgs; ++i) {
        args.push_back(Latin1(ServiceArgVectors[i]));
    }
    for (const std::u16string& arg : args) {
        pointers.push_back(reinterpret_cast<PCWSTR>(arg.c_str()));
    }
    return StartServiceW(Service, DWORD(pointers.size()), pointers.empty() ? nullptr : pointers.data());
}

BOOL EnumServicesStatusExW(SC_HANDLE SCManager, SC_ENUM_TYPE InfoLevel, DWORD ServiceType, DWORD ServiceState,
                           BYTE* Services, DWORD BufSize, DWORD* BytesNeeded, DWORD* ServicesReturned,
                           DWORD* ResumeHandle, PCWSTR GroupName)
{
    sim::Context& context = Machine("EnumServicesStatusExW");
    if (!Handle(context, SCManager, true)) {
        return FALSE;
    }
    if (InfoLevel != SC_ENUM_PROCESS_INFO || !BytesNeeded || !ServicesReturned || (ServiceType & ~SERVICE_TYPE_ALL) ||
        ServiceType == 0 || ServiceState == 0 || (ServiceState & ~SERVICE_STATE_ALL)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto& scm = context.Service<sim::ServiceControlManager>();
    struct Item {
        sim::ServiceConfig config;
        SERVICE_STATUS status;
    };
    std::vector<Item> items;
    for (sim::ServiceConfig& config : scm.List()) {
        if (!(config.type & ServiceType)) {
            continue;
        }
        if (GroupName && !sim::WideEqualNoCase(config.group, GroupName)) {
            continue;
        }
        SERVICE_STATUS status {};
        scm.Query(config.name, &status);
        const bool active = status.dwCurrentState != SERVICE_STOPPED;
        if (!((active && (ServiceState & SERVICE_ACTIVE)) || (!active && (ServiceState & SERVICE_INACTIVE)))) {
            continue;
        }
        items.push_back({ std::move(config), status });
    }
    const DWORD first = ResumeHandle ? *ResumeHandle : 0;
    auto sizeOf = [](const Item& item) {
        return DWORD(sizeof(ENUM_SERVICE_STATUS_PROCESSW) + (item.config.name.size() + 1) * 2 +
                     (item.config.displayName.size() + 1) * 2);
    };
    // Records grow from the front, strings from the back, as the system lays the buffer out.
    DWORD used = 0, returned = 0;
    size_t index = first;
    for (; index < items.size(); ++index) {
        const DWORD need = sizeOf(items[index]);
        if (!Services || used + need > BufSize) {
            break;
        }
        used += need;
        ++returned;
    }
    DWORD remaining = 0;
    for (size_t i = index; i < items.size(); ++i) {
        remaining += sizeOf(items[i]);
    }
    if (returned > 0) {
        auto* records = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(Services);
        BYTE* strings = Services + used;
        for (DWORD i = 0; i < returned; ++i) {
            const Item& item = items[first + i];
            for (const std::u16string* text : { &item.config.displayName, &item.config.name }) {
                const size_t bytes = (text->size() + 1) * 2;
                strings -= bytes;
                std::memcpy(strings, text->c_str(), bytes);
                (text == &item.config.name ? records[i].lpServiceName : records[i].lpDisplayName) =
                    reinterpret_cast<LPWSTR>(strings);
            }
            records[i].ServiceStatusProcess = {
                .dwServiceType = item.status.dwServiceType,
                .dwCurrentState = item.status.dwCurrentState,
                .dwControlsAccepted = item.status.dwControlsAccepted,
                .dwWin32ExitCode = item.status.dwWin32ExitCode,
                .dwServiceSpecificExitCode = 0,
                .dwCheckPoint = item.status.dwCheckPoint,
                .dwWaitHint = item.status.dwWaitHint,
                .dwProcessId = 0,
                .dwServiceFlags = 0,
            };
        }
    }
    *ServicesReturned = returned;
    *BytesNeeded = remaining;
    if (ResumeHandle) {
        *ResumeHandle = remaining ? DWORD(index) : 0;
    }
    if (remaining) {
        return Fail(ERROR_MORE_DATA);
    }
    return Result(ERROR_SUCCESS);
}
