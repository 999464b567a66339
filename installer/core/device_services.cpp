// The device key's service lists: services stopped (and deleted) before or after a phase, started after
// it, and restarted at the end of the post-processing that matches the phase they were stopped in.
#include <cstring>
#include <string>

#include "debug_log.h"
#include "device.h"
#include "number_text.h"
#include "reg.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/services/service_api.h"

namespace dvprep {

namespace {

// The wait loop in StopTheService sleeps before it asks, so even a service that stops at once
// costs one full interval.
constexpr DWORD kStopPollMs = 500;
constexpr DWORD kStopTimeoutMs = 5000;
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";

// A service stopped in a pre-processing phase comes back in the post-processing phase that matches it.
bool RestartsInMode(DWORD flags, DWORD mode)
{
    // The phases are compared in pairs: a service flagged only with kModeInstallPre comes back in
    // kModeInstallPost, but not in kModeUpgradePost or kModeRemovePost.
    return ((mode & kModeInstallPost) && (flags & kModeInstallPre)) ||
           ((mode & kModeUpgradePost) && (flags & kModeUpgradePre)) ||
           ((mode & kModeRemovePost) && (flags & kModeRemovePre));
}

// The manager for one list's passes, closed on every path.
class ServiceManager {
public:
    // The handle may be null when the manager cannot be opened. Get then hands out null,
    // OpenServiceA fails for each entry, and the start and stop methods log that and return false,
    // so callers need no check of their own.
    ServiceManager() : m_handle(OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_CONNECT)) {}
    ~ServiceManager()
    {
        if (m_handle) {
            CloseServiceHandle(m_handle);
        }
    }
    // A copy would close the same handle a second time in its destructor.
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;
    SC_HANDLE Get() const { return m_handle; }

private:
    SC_HANDLE m_handle;
};

// Runs the action on the entries of one kind only, in list order. Callers make two passes with
// opposite values of driverBased to put one kind before the other. The kind is read from the
// registry again in each pass; a plain service deleted in the first pass has no ImagePath left or
// still a plain one, so the second pass does not pick it up.
template <class Action>
void EachService(const KList<ServiceEntry>& list, bool driverBased, Action action)
{
    for (KPosition p = list.GetHeadPosition(); p != kNoPosition;) {
        const ServiceEntry* entry = list.GetNext(p);
        if (CDevice::IsDriverBasedService(entry->name.TextOrEmpty()) == driverBased) {
            action(*entry);
        }
    }
}

// The collected entries, freed with the list.
struct ServiceList : KList<ServiceEntry> {
    ~ServiceList() { FreeAll(); }
};

}  // namespace

// Appends to the list the services that one subkey names for the current mode. The value's name is
// the service; its data is either a hexadecimal flag text, which decides by itself, or other text,
// for which the list type and the mode decide. The list is not cleared and duplicates are not
// removed, so a service named under two subkeys gets two entries.
void CDevice::GetListOfServices(KList<ServiceEntry>& list, const char* subkey, DWORD listType)
{
    const std::string path = std::string(m_szDeviceKey) + "\\" + subkey;
    DvLog("szRegKey = %s\n", path.c_str());
    CReg reg(HKEY_LOCAL_MACHINE);
    RegValueList values;
    reg.EnumValues(path.c_str(), values);
    for (KPosition p = values.GetHeadPosition(); p != kNoPosition;) {
        const RegValueInfo* value = values.GetNext(p);
        const char* name = value->name.TextOrEmpty();
        const char* data = value->data.TextOrEmpty();
        DvLog("ksValueName=%s, ksValueData=%s\n", name, data);
        bool collect = false;
        DWORD deleteService = 1;
        if (IsFlagsText(data)) {
            const DWORD flags = ConvertHexStrToDecNum(data);
            DvLog("dwFlags=%X\n", unsigned(flags));
            // A restart needs both the kRestartService bit and a stop phase that matches the
            // current one. Restart entries are never deleted, hence the 0.
            if (listType == kRestartList) {
                collect = (flags & kRestartService) && RestartsInMode(flags, m_dwDvPrepMode);
                deleteService = 0;
            } else {
                // One shared bit is enough: flags that hold both kModeInstallPre and
                // kModeRemovePre select the service in either phase. Deletion is the default, and
                // kKeepService turns it off.
                collect = (flags & m_dwDvPrepMode) != 0;
                deleteService = (flags & kKeepService) ? 0 : 1;
            }
        } else {
            DvLog("dwSeviceType=%X, m_dwDvPrepMode=%X\n", unsigned(listType), unsigned(m_dwDvPrepMode));
            // Without flags, a service is started after an installation or upgrade and stopped
            // before and after a removal. It is never put on a restart list, and deleteService
            // keeps its initial 1, so one stopped for a removal is also deleted.
            collect = (listType == kStartList && (m_dwDvPrepMode & (kModeInstallPost | kModeUpgradePost))) ||
                      (listType == kStopList && (m_dwDvPrepMode & (kModeRemovePre | kModeRemovePost)));
        }
        if (!collect) {
            continue;
        }
        auto* entry = new ServiceEntry;
        entry->name.Assign(name);
        entry->bDeleteService = deleteService;
        DvLog("szService = %s, bDeleteService = %d\n", name, int(deleteService));
        // The list owns the entry once AddTail has taken it; a refused entry has no other owner
        // and is freed here.
        if (list.AddTail(entry) == kNoPosition) {
            delete entry;
        }
    }
}

// Gathers one list from four subkeys, of which the first two serve both directions. A restart list
// reads the Stop keys, because what it brings back are services that were stopped. The result is
// the list's whole count, so it tells what this call found only when the list came in empty.
uint64_t CDevice::GetListOfServices(KList<ServiceEntry>& list, DWORD listType)
{
    const char* const stopKeys[] = { "ZmkServices", "Services", "ZmkServices\\Stop", "Services\\Stop" };
    const char* const startKeys[] = { "ZmkServices", "Services", "ZmkServices\\Start", "Services\\Start" };
    for (const char* subkey : listType == kStartList ? startKeys : stopKeys) {
        GetListOfServices(list, subkey, listType);
    }
    return list.GetCount();
}

// Plain services go first and driver-based ones second, so a service that uses one of the drivers
// has been asked to stop before the driver is.
void CDevice::StopRequestedServices()
{
    ServiceList list;
    if (GetListOfServices(list, kStopList) == 0) {
        return;
    }
    ServiceManager manager;
    for (bool driverBased : { false, true }) {
        EachService(list, driverBased, [&](const ServiceEntry& e) {
            StopTheService(manager.Get(), e.name.TextOrEmpty(), e.bDeleteService);
        });
    }
}

// Stops the whole list before starting it, because StartTheService leaves a running service alone
// and would not make it load newly installed files. The starts run in the reverse order of the
// stops: drivers first, then the services that may need them.
void CDevice::StartRequestedServices()
{
    ServiceList list;
    if (GetListOfServices(list, kStartList) == 0) {
        return;
    }
    ServiceManager manager;
    for (bool driverBased : { false, true }) {
        // The 0 overrides bDeleteService, which is 1 for entries without flags; passing the
        // entry's own value would delete the service just before it is to be started.
        EachService(list, driverBased, [&](const ServiceEntry& e) { StopTheService(manager.Get(), e.name.TextOrEmpty(), 0); });
    }
    for (bool driverBased : { true, false }) {
        EachService(list, driverBased, [&](const ServiceEntry& e) { StartTheService(manager.Get(), e.name.TextOrEmpty()); });
    }
}

void CDevice::RestartRequestedServices()
{
    DvLogEntry("CDevice::RestartRequestedServices\n");
    ServiceList list;
    if (GetListOfServices(list, kRestartList) != 0) {
        ServiceManager manager;
        for (bool driverBased : { true, false }) {
            EachService(list, driverBased,
                        [&](const ServiceEntry& e) { StartTheService(manager.Get(), e.name.TextOrEmpty()); });
        }
    }
    DvLogExit("CDevice::RestartRequestedServices\n");
}

// Returns true when the service accepted the stop request and, if a deletion was tried, the
// deletion worked too. The callers in this file ignore the result, so one failing service does not
// hold up the rest of the list.
bool CDevice::StopTheService(SC_HANDLE manager, const char* name, DWORD deleteService)
{
    DvLog("pszServiceName = %s, bDeleteService = %d\n", name, int(deleteService));
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        DvLog("Failed : OpenService : GetLastError() = %d\n", int(GetLastError()));
        DvLog("CDevice::StopTheService : bRetVal = 0\n");
        return false;
    }
    bool result = false;
    SERVICE_STATUS status {};
    if (!QueryServiceStatus(service, &status)) {
        DvLog("Failed : QueryServiceStatus1 : GetLastError() = %d\n", int(GetLastError()));
    } else if (status.dwCurrentState == SERVICE_STOPPED) {
        DvLog("Failed : Service is alrady stopped\n");
    } else if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        DvLog("Failed : ControlService(SERVICE_CONTROL_STOP) : GetLastError() = %d\n", int(GetLastError()));
    } else {
        // A stop that does not finish in time, or whose state cannot be read, still counts as done; only
        // a service seen stopped is deleted.
        result = true;
        bool stopped = false;
        const DWORD start = GetTickCount();
        for (;;) {
            Sleep(kStopPollMs);
            if (!QueryServiceStatus(service, &status)) {
                DvLog("Failed : QueryServiceStatus2 : GetLastError() = %d\n", int(GetLastError()));
                break;
            }
            if (status.dwCurrentState == SERVICE_STOPPED) {
                stopped = true;
                break;
            }
            // The unsigned difference stays right when the tick counter wraps: a start of
            // 0xFFFFFF00 and a reading of 0x100 give 0x200, or 512 ms.
            if (GetTickCount() - start > kStopTimeoutMs) {
                DvLog("Failed : TimeOut : dwCurrentState=%d\n", int(status.dwCurrentState));
                break;
            }
        }
        if (stopped && deleteService) {
            // DeleteService only marks the service; it goes away once its open handles are closed,
            // which includes the one closed below.
            result = DeleteService(service) != FALSE;
            if (!result) {
                DvLog("Failed : DeleteService - GetLastError()=%d\n", int(GetLastError()));
            }
        }
    }
    CloseServiceHandle(service);
    DvLog("CDevice::StopTheService : bRetVal = %d\n", result);
    return result;
}

// Returns true when the start request was accepted, without waiting until the service runs. Only
// the running state is filtered out here; in a pending state the request is still made and
// StartServiceA decides.
bool CDevice::StartTheService(SC_HANDLE manager, const char* name)
{
    DvLog("CDevice::StartTheService : pszServiceName = %s\n", name);
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        DvLog("Failed : OpenService\n");
        return false;
    }
    bool result = false;
    SERVICE_STATUS status {};
    if (!QueryServiceStatus(service, &status)) {
        DvLog("Failed : QueryServiceStatus1 : GetLastError() = %d\n", int(GetLastError()));
    } else if (status.dwCurrentState == SERVICE_RUNNING) {
        DvLog("Failed : Service is alrady running\n");
    } else {
        result = StartServiceA(service, 0, nullptr) != FALSE;
        if (!result) {
            DvLog("Failed : StartService - GetLastError()=%d\n", int(GetLastError()));
        }
    }
    CloseServiceHandle(service);
    return result;
}

bool CDevice::IsDriverBasedService(const char* name)
{
    char image[260] {};
    DWORD type = 0;
    // The last byte is held back so that the zeroed buffer stays terminated for strrchr even when
    // the stored text fills it.
    DWORD size = sizeof image - 1;
    CReg reg(HKEY_LOCAL_MACHINE);
    bool result = false;
    if (reg.ReadValue((std::string(kServicesKey) + name).c_str(), "ImagePath", &type, reinterpret_cast<BYTE*>(image),
                      &size) != 0) {
        const char* slash = std::strrchr(image, '\\');
        KString file(slash ? slash + 1 : image);
        if (slash) {
            file.MakeUpper();                           // a bare file name is compared as written
        }
        result = std::strstr(file.TextOrEmpty(), ".SYS") != nullptr;
    }
    DvLog("CDevice::IsDriverBasedService : bRetVal = %d\n", result);
    return result;
}

}  // namespace dvprep
