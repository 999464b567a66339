// Names in the object namespace: symbolic links, device interfaces and the resolution of opened paths.
#include "kernel/io_manager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "kernel/io_device.h"
#include "kernel/io_irp.h"
#include "kernel/io_manager_records.h"
#include "kernel/io_power.h"
#include "kernel/ke_wait.h"
#include "kernel/object_name.h"
#include "kernel/pool.h"
#include "kernel/ps_thread.h"
#include "registry/machine_registry.h"
#include "registry/registry_store.h"

namespace sim {

namespace {
std::u16string LowerGuid(const GUID& guid)
{
    std::u16string text = FormatGuid(guid);
    for (char16_t& c : text) {
        c = DowncaseChar(c);
    }
    return text;
}

}  // namespace

std::u16string IoManager::CanonicalLinkName(std::u16string_view name)
{
    for (std::u16string_view prefix : { u"\\DosDevices\\Global\\", u"\\DosDevices\\", u"\\??\\Global\\", u"\\??\\",
                                        u"\\GLOBAL??\\" }) {
        if (StartsWithNoCase(name, prefix)) {
            std::u16string canonical(kGlobalLinks);
            canonical.append(name.substr(prefix.size()));
            return canonical;
        }
    }
    return std::u16string(name);
}

NTSTATUS IoManager::Resolve(std::u16string_view path, PDEVICE_OBJECT* device, std::u16string* rest) const
{
    std::u16string current = CanonicalLinkName(path);
    // The bound ends the search when links point at each other.
    for (int depth = 0; depth < 32; ++depth) {
        bool followed = false;
        size_t end = current.size();
        while (!followed) {
            Object* object = m_context.Namespace().Find(std::u16string_view(current).substr(0, end));
            if (auto* link = dynamic_cast<LinkEntry*>(object)) {
                std::u16string target = link->Target();
                target.append(current, end);
                current = CanonicalLinkName(target);
                followed = true;
            } else if (object && object->Type() == ObjectType::Device) {
                *device = static_cast<PDEVICE_OBJECT>(object->Body());
                *rest = current.substr(end);
                std::lock_guard lock(m_mutex);
                // A namespace entry alone is not enough; the device must also be found in the
                // manager's own table.
                return FindDeviceLocked(*device) ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
            } else if (object) {
                return STATUS_OBJECT_TYPE_MISMATCH;
            } else {
                // Drops the last component and tries the shorter name. Reaching the leading
                // backslash means that no part of the path named an object.
                size_t slash = end > 0 ? current.rfind(u'\\', end - 1) : std::u16string::npos;
                if (slash == std::u16string::npos || slash == 0) {
                    return STATUS_OBJECT_NAME_NOT_FOUND;
                }
                end = slash;
            }
        }
    }
    return STATUS_OBJECT_NAME_INVALID;  // a loop of links
}

// Stores the target as given, without checking that it exists; Resolve looks it up at each open.
NTSTATUS IoManager::CreateSymbolicLink(std::u16string_view link, std::u16string_view target)
{
    std::u16string name = CanonicalLinkName(link);
    auto* entry = new LinkEntry(std::u16string(target));
    m_context.Handles().Register(entry);
    bool inserted = m_context.Namespace().Insert(name, entry);
    // This gives up the reference held since Register, whether or not the insert worked, so the
    // entry must not be used below.
    m_context.Handles().Release(entry);
    if (!inserted) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    std::lock_guard lock(m_mutex);
    m_links.push_back(name);
    return STATUS_SUCCESS;
}

NTSTATUS IoManager::DeleteSymbolicLink(std::u16string_view link)
{
    std::u16string name = CanonicalLinkName(link);
    // The cast limits deletion to links, so a device's name cannot be removed this way.
    if (!dynamic_cast<LinkEntry*>(m_context.Namespace().Find(name))) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    m_context.Namespace().Remove(name);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_links, [&](const std::u16string& n) { return WideEqualNoCase(n, name); });
    return STATUS_SUCCESS;
}

// Joins the instance ID and the class GUID into one path component: ROOT\SAMPLE\0000 becomes
// ROOT#SAMPLE#0000#{guid}, in which no backslash is left to split it. The node must exist, as at()
// throws otherwise.
std::u16string IoManager::InterfacePrefixLocked(ULONG node, const GUID& guid) const
{
    std::u16string instance = m_nodes.at(node).instanceId;
    std::replace(instance.begin(), instance.end(), u'\\', u'#');
    instance += u'#';
    instance += LowerGuid(guid);
    return instance;
}

// Adds an interface to the table and hands out its link name; the link itself appears once
// SetInterfaceState enables it.
NTSTATUS IoManager::RegisterInterface(PDEVICE_OBJECT pdo, const GUID& guid, std::u16string_view reference,
                                      std::u16string* linkName)
{
    std::string subject = FormatGuidUtf8(guid);
    if (!reference.empty()) {
        subject += '\\';
        subject += ToUtf8(reference);
    }
    if (auto status = m_context.Faults().ShouldFail("io.interface.register", subject, STATUS_INSUFFICIENT_RESOURCES)) {
        return *status;
    }
    std::unique_lock lock(m_mutex);
    DeviceRecord* record = FindDeviceLocked(pdo);
    if (!record || record->node == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;  // only a physical device object has a device node
    }
    for (const DeviceInterface& i : m_interfaces) {
        // Registering the same node, class and reference again succeeds with the name given the
        // first time and adds no second entry.
        if (i.node == record->node && i.classGuid == guid && WideEqualNoCase(i.reference, reference)) {
            *linkName = i.linkName;
            return STATUS_SUCCESS;
        }
    }
    DeviceInterface i { .classGuid = guid, .reference = std::u16string(reference), .node = record->node };
    i.linkName = u"\\??\\";
    i.linkName += InterfacePrefixLocked(record->node, guid);
    if (!reference.empty()) {
        i.linkName += u'\\';
        i.linkName += i.reference;
    }
    *linkName = i.linkName;
    // The interface's registry key, as programs find it: "DeviceClasses\{class}\##?#<instance>#{class}\#<reference>"
    // with its "Device Parameters", where the users of the interface keep their settings.
    const std::u16string key = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" +
                               LowerGuid(guid) + u"\\##?#" + InterfacePrefixLocked(record->node, guid) + u"\\#" +
                               i.reference + u"\\Device Parameters";
    // The key above is built from i.reference, so the move has to come after it.
    m_interfaces.push_back(std::move(i));
    // The registry is called without m_mutex held.
    lock.unlock();
    m_context.Service<MachineRegistry>().Store().PutKey(key);
    return STATUS_SUCCESS;
}

// Switches a registered interface on or off, found by its link name regardless of case. Asking for
// the state it already has is an error: STATUS_OBJECT_NAME_EXISTS for on,
// STATUS_OBJECT_NAME_NOT_FOUND for off.
NTSTATUS IoManager::SetInterfaceState(std::u16string_view linkName, bool enable)
{
    DeviceInterface changed;
    std::vector<InterfaceObserver> observers;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_interfaces.begin(), m_interfaces.end(),
                               [&](const DeviceInterface& i) { return WideEqualNoCase(i.linkName, linkName); });
        if (it == m_interfaces.end()) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (it->enabled == enable) {
            return enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_OBJECT_NAME_NOT_FOUND;
        }
        it->enabled = enable;
        // The link is updated after the flag, which it is derived from, and before the observers
        // run, so they can already open an arriving interface.
        UpdateInterfaceLinkLocked(it->node, it->classGuid);
        changed = *it;
        auto node = m_nodes.find(it->node);
        const bool starting = node != m_nodes.end() && node->second.state != DeviceNodeState::Started;
        if (enable && starting) {
            // While its node is not yet started the interface is on and has its link, but
            // observers are not told here; the arrival waits in the queue.
            m_pendingArrivals.push_back(changed);
            return STATUS_SUCCESS;
        }
        if (!enable) {
            // An interface switched off before its arrival was announced must leave the queue, or
            // it would be announced later while off.
            std::erase_if(m_pendingArrivals, [&](const DeviceInterface& i) { return WideEqualNoCase(i.linkName, linkName); });
        }
        // Observers are copied under the lock and called after it is released, so one may call
        // back into the manager.
        for (const auto& [key, observer] : m_interfaceObservers) {
            observers.push_back(observer);
        }
    }
    for (const InterfaceObserver& observer : observers) {
        observer(changed);
    }
    return STATUS_SUCCESS;
}

void IoManager::AddInterfaceObserver(const void* key, InterfaceObserver observer)
{
    std::lock_guard lock(m_mutex);
    m_interfaceObservers.emplace_back(key, std::move(observer));
}

// Removes every observer added under this key, as adding does not require keys to be unique.
void IoManager::RemoveInterfaceObserver(const void* key)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_interfaceObservers, [key](const auto& entry) { return entry.first == key; });
}

// Brings the one link shared by a node's interfaces of a class in line with their flags. With
// references A and B both on, switching A off keeps the link and switching B off removes it.
void IoManager::UpdateInterfaceLinkLocked(ULONG node, const GUID& guid)
{
    const bool wanted = std::any_of(m_interfaces.begin(), m_interfaces.end(), [&](const DeviceInterface& i) {
        return i.node == node && i.classGuid == guid && i.enabled;
    });
    std::u16string name(kGlobalLinks);
    // The name leaves out the reference, so Resolve passes that part of an opened path on as the
    // rest, and the driver sees it as the file name.
    name += InterfacePrefixLocked(node, guid);
    const bool present = m_context.Namespace().Find(name) != nullptr;
    if (wanted && !present) {
        PDEVICE_OBJECT pdo = m_nodes.at(node).pdo;
        auto* entry = new LinkEntry(pdo ? m_devices.at(pdo)->name : std::u16string());
        m_context.Handles().Register(entry);
        m_context.Namespace().Insert(name, entry);
        m_context.Handles().Release(entry);
        m_links.push_back(name);
    } else if (!wanted && present) {
        m_context.Namespace().Remove(name);
        std::erase_if(m_links, [&](const std::u16string& n) { return WideEqualNoCase(n, name); });
    }
}

std::vector<DeviceInterface> IoManager::Interfaces() const
{
    std::lock_guard lock(m_mutex);
    return m_interfaces;
}

}  // namespace sim
