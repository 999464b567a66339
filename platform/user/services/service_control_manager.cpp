#include "user/services/service_control_manager.h"

#include <algorithm>
#include <cstring>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "registry/machine_registry.h"
#include "sim/context.h"

namespace sim {

namespace {

std::optional<DWORD> DwordOf(const std::optional<RegistryValue>& value)
{
    if (!value || value->type != REG_DWORD || value->data.size() != 4) {
        return std::nullopt;
    }
    DWORD out = 0;
    std::memcpy(&out, value->data.data(), 4);
    return out;
}

std::u16string StringOf(const std::optional<RegistryValue>& value)
{
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) {
        return {};
    }
    std::u16string text(value->data.size() / 2, u'\0');
    std::memcpy(text.data(), value->data.data(), text.size() * 2);
    while (!text.empty() && text.back() == 0) {
        text.pop_back();
    }
    return text;
}

std::vector<BYTE> DwordBytes(DWORD value)
{
    std::vector<BYTE> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::vector<BYTE> StringBytes(std::u16string_view text)
{
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

} // namespace

ServiceControlManager::ServiceControlManager(Context& context)
    : m_context(context), m_store(context.Service<MachineRegistry>().Store())
{
    m_store.PutKey(kServicesKey);
}

Ticks ServiceControlManager::Now() const { return m_context.Scheduler().Now(); }

std::u16string ServiceControlManager::KeyPath(std::u16string_view name) const
{
    return std::u16string(kServicesKey) + u"\\" + std::u16string(name);
}

void ServiceControlManager::Record(std::u16string_view name, std::string what)
{
    m_events.push_back({ Now(), std::u16string(name), std::move(what) });
}

std::vector<ServiceEvent> ServiceControlManager::Events() const
{
    std::lock_guard lock(m_lock);
    return m_events;
}

void ServiceControlManager::SetDriverHook(std::function<DWORD(const std::u16string&, bool)> hook)
{
    std::lock_guard lock(m_lock);
    m_driverHook = std::move(hook);
}

bool ServiceControlManager::Exists(std::u16string_view name) const
{
    if (name.empty() || name.find(u'\\') != std::u16string_view::npos) {
        return false;
    }
    return m_store.GetValue(KeyPath(name), u"Type").has_value();
}

std::optional<ServiceConfig> ServiceControlManager::Config(std::u16string_view name) const
{
    if (!Exists(name)) {
        return std::nullopt;
    }
    const std::u16string path = KeyPath(name);
    ServiceConfig config;
    // The key's own spelling of the name.
    for (const std::u16string& sub : m_store.SubkeyNames(kServicesKey)) {
        if (WideEqualNoCase(sub, name)) {
            config.name = sub;
        }
    }
    config.type = DwordOf(m_store.GetValue(path, u"Type")).value_or(0);
    config.start = DwordOf(m_store.GetValue(path, u"Start")).value_or(SERVICE_DEMAND_START);
    config.errorControl = DwordOf(m_store.GetValue(path, u"ErrorControl")).value_or(SERVICE_ERROR_NORMAL);
    config.imagePath = StringOf(m_store.GetValue(path, u"ImagePath"));
    config.displayName = StringOf(m_store.GetValue(path, u"DisplayName"));
    config.group = StringOf(m_store.GetValue(path, u"Group"));
    if (config.displayName.empty()) {
        config.displayName = config.name;
    }
    return config;
}

ServiceControlManager::Runtime& ServiceControlManager::RuntimeLocked(std::u16string_view name)
{
    return m_runtime[WideUpcase(name)];
}

void ServiceControlManager::AdvanceLocked(const std::u16string& key, Runtime& runtime)
{
    if ((runtime.state == SERVICE_START_PENDING || runtime.state == SERVICE_STOP_PENDING) && Now() >= runtime.due) {
        runtime.state = runtime.state == SERVICE_START_PENDING ? SERVICE_RUNNING : SERVICE_STOPPED;
        Record(key, runtime.state == SERVICE_RUNNING ? "running" : "stopped");
    }
    RemoveIfDoneLocked(key, runtime);
}

void ServiceControlManager::RemoveIfDoneLocked(const std::u16string& key, Runtime& runtime)
{
    if (!runtime.marked || runtime.state != SERVICE_STOPPED || runtime.opens > 0) {
        return;
    }
    // The key goes with everything below it (Enum, Parameters).
    std::vector<std::u16string> order;
    std::function<void(const std::u16string&)> collect = [&](const std::u16string& path) {
        for (const std::u16string& sub : m_store.SubkeyNames(path)) {
            collect(path + u"\\" + sub);
        }
        order.push_back(path);
    };
    collect(KeyPath(key));
    for (const std::u16string& path : order) {
        RegistryKeyPtr k;
        if (m_store.OpenKey(nullptr, path, { .access = KEY_ALL_ACCESS }, &k) == STATUS_SUCCESS) {
            k->Delete();
        }
    }
    runtime.marked = false;
    Record(key, "removed");
}

void ServiceControlManager::SetBehaviour(std::u16string_view name, ServiceBehaviour behaviour)
{
    std::lock_guard lock(m_lock);
    RuntimeLocked(name).behaviour = behaviour;
}

DWORD ServiceControlManager::SetRunning(std::u16string_view name)
{
    std::lock_guard lock(m_lock);
    if (!Exists(name)) {
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    RuntimeLocked(name).state = SERVICE_RUNNING;
    return ERROR_SUCCESS;
}

DWORD ServiceControlManager::SetStopped(std::u16string_view name)
{
    std::lock_guard lock(m_lock);
    if (!Exists(name)) {
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    Runtime& runtime = RuntimeLocked(name);
    runtime.state = SERVICE_STOPPED;
    RemoveIfDoneLocked(WideUpcase(name), runtime);
    return ERROR_SUCCESS;
}

DWORD ServiceControlManager::Create(const ServiceConfig& config)
{
    std::lock_guard lock(m_lock);
    if (config.name.empty() || config.name.size() > 256 || config.name.find_first_of(u"\\/") != std::u16string::npos) {
        return ERROR_INVALID_NAME;
    }
    Runtime& runtime = RuntimeLocked(config.name);
    if (runtime.marked) {
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    }
    if (Exists(config.name)) {
        return ERROR_SERVICE_EXISTS;
    }
    const std::u16string path = KeyPath(config.name);
    m_store.PutKey(path);
    m_store.PutValue(path, u"Type", REG_DWORD, DwordBytes(config.type));
    m_store.PutValue(path, u"Start", REG_DWORD, DwordBytes(config.start));
    m_store.PutValue(path, u"ErrorControl", REG_DWORD, DwordBytes(config.errorControl));
    if (!config.imagePath.empty()) {
        m_store.PutValue(path, u"ImagePath", REG_EXPAND_SZ, StringBytes(config.imagePath));
    }
    if (!config.displayName.empty()) {
        m_store.PutValue(path, u"DisplayName", REG_SZ, StringBytes(config.displayName));
    }
    if (!config.group.empty()) {
        m_store.PutValue(path, u"Group", REG_SZ, StringBytes(config.group));
    }
    runtime.state = SERVICE_STOPPED;
    Record(config.name, "create");
    return ERROR_SUCCESS;
}

DWORD ServiceControlManager::Acquire(std::u16string_view name)
{
    std::lock_guard lock(m_lock);
    Runtime& runtime = RuntimeLocked(name);
    AdvanceLocked(WideUpcase(name), runtime);
    if (runtime.marked) {
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    }
    if (!Exists(name)) {
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    ++runtime.opens;
    return ERROR_SUCCESS;
}

void ServiceControlManager::Release(std::u16string_view name)
{
    std::lock_guard lock(m_lock);
    Runtime& runtime = RuntimeLocked(name);
    if (runtime.opens > 0) {
        --runtime.opens;
    }
    AdvanceLocked(WideUpcase(name), runtime);
}

DWORD ServiceControlManager::Start(std::u16string_view name)
{
    std::lock_guard lock(m_lock);
    Runtime& runtime = RuntimeLocked(name);
    AdvanceLocked(WideUpcase(name), runtime);
    if (runtime.marked) {
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    }
    std::optional<ServiceConfig> config = Config(name);
    if (!config) {
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    if (config->start == SERVICE_DISABLED) {
        return ERROR_SERVICE_DISABLED;
    }
    if (runtime.state != SERVICE_STOPPED) {
        return ERROR_SERVICE_ALREADY_RUNNING;
    }
    if (runtime.behaviour.startError != 0) {
        Record(name, "start failed");
        return runtime.behaviour.startError;
    }
    if ((config->type & SERVICE_DRIVER) && m_driverHook) {
        if (DWORD error = m_driverHook(config->name, true); error != ERROR_SUCCESS) {
            Record(name, "start failed");
            return error;
        }
    }
    Record(config->name, "start");
    runtime.state = SERVICE_START_PENDING;
    runtime.due = Now() + runtime.behaviour.startDelay.ticks;
    AdvanceLocked(WideUpcase(name), runtime);
    return ERROR_SUCCESS;
}

DWORD ServiceControlManager::Query(std::u16string_view name, SERVICE_STATUS* status)
{
    std::lock_guard lock(m_lock);
    std::optional<ServiceConfig> config = Config(name);
    if (!config) {
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    Runtime& runtime = RuntimeLocked(name);
    AdvanceLocked(WideUpcase(name), runtime);
    const bool pending = runtime.state == SERVICE_START_PENDING || runtime.state == SERVICE_STOP_PENDING;
    *status = {
        .dwServiceType = config->type,
        .dwCurrentState = runtime.state,
        .dwControlsAccepted = runtime.state == SERVICE_RUNNING && runtime.behaviour.acceptsStop ? SERVICE_ACCEPT_STOP : 0,
        .dwWin32ExitCode = 0,
        .dwServiceSpecificExitCode = 0,
        .dwCheckPoint = pending ? 1u : 0u,
        .dwWaitHint = pending ? DWORD((runtime.due - Now()) / 10'000) : 0u,
    };
    return ERROR_SUCCESS;
}

DWORD ServiceControlManager::Stop(std::u16string_view name, SERVICE_STATUS* status)
{
    std::lock_guard lock(m_lock);
    std::optional<ServiceConfig> config = Config(name);
    if (!config) {
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    Runtime& runtime = RuntimeLocked(name);
    AdvanceLocked(WideUpcase(name), runtime);
    DWORD error = ERROR_SUCCESS;
    if (runtime.state == SERVICE_STOPPED) {
        error = ERROR_SERVICE_NOT_ACTIVE;
    } else if (runtime.state != SERVICE_RUNNING) {
        error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else if (!runtime.behaviour.acceptsStop) {
        error = ERROR_INVALID_SERVICE_CONTROL;
    } else {
        if ((config->type & SERVICE_DRIVER) && m_driverHook) {
            m_driverHook(config->name, false);
        }
        Record(config->name, "stop");
        runtime.state = SERVICE_STOP_PENDING;
        runtime.due = Now() + runtime.behaviour.stopDelay.ticks;
    }
    if (status) {
        // Query also moves a zero-delay stop to STOPPED and removes a marked service.
        Query(name, status);
    }
    return error;
}

DWORD ServiceControlManager::MarkForDelete(std::u16string_view name)
{
    std::lock_guard lock(m_lock);
    Runtime& runtime = RuntimeLocked(name);
    if (runtime.marked) {
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    }
    if (!Exists(name)) {
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    runtime.marked = true;
    Record(name, "delete");
    AdvanceLocked(WideUpcase(name), runtime);
    return ERROR_SUCCESS;
}

bool ServiceControlManager::MarkedForDelete(std::u16string_view name) const
{
    std::lock_guard lock(m_lock);
    auto it = m_runtime.find(WideUpcase(name));
    return it != m_runtime.end() && it->second.marked;
}

std::vector<ServiceConfig> ServiceControlManager::List() const
{
    std::lock_guard lock(m_lock);
    std::vector<ServiceConfig> services;
    for (const std::u16string& name : m_store.SubkeyNames(kServicesKey)) {
        if (std::optional<ServiceConfig> config = Config(name)) {
            services.push_back(std::move(*config));
        }
    }
    std::sort(services.begin(), services.end(),
              [](const ServiceConfig& a, const ServiceConfig& b) { return WideCompareNoCase(a.name, b.name) < 0; });
    return services;
}

} // namespace sim
