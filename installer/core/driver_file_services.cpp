// Services whose image is one of the package's driver files but which the package does not list itself,
// such as one an earlier package left behind: stopped when running and deleted, after a removal (the
// device key's file list) or in the installation form (the driver files of the device's OEM INFs).
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "device.h"
#include "inf.h"
#include "k_string.h"
#include "reg.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/files/win_files.h"
#include "user/files/win_find.h"
#include "user/services/service_api.h"

namespace dvprep {

namespace {

constexpr DWORD kText = 260;
constexpr uint64_t kMaxInfs = 1500;
constexpr DWORD kSettleMs = 5000;
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

// The collected entries, freed with the list.
struct ServiceList : KList<ServiceEntry> {
    ~ServiceList() { FreeAll(); }
};

bool IsExcluded(const char* name, const KList<ServiceEntry>& exclusions)
{
    for (KPosition p = exclusions.GetHeadPosition(); p != kNoPosition;) {
        if (EqualNoCase(exclusions.GetNext(p)->name.TextOrEmpty(), name)) {
            return true;
        }
    }
    return false;
}

// The image's file name (after its last backslash) is the driver file itself: ABC.SYS never names the
// service of XABC.SYS.
bool ImageIsFile(const char* imagePath, const char* file)
{
    const char* slash = std::strrchr(imagePath, '\\');
    return EqualNoCase(slash ? slash + 1 : imagePath, file);
}

}  // namespace

void CDevice::StopRequestedWAServices()
{
    DvLogEntry("CDevice::StopRequestedWAServices\n");
    KStringList files;
    GetListOfServices(files);
    DvLog("CDevice::GetListOfServices : pkslDriverFileList->GetCount() = %d\n", int(files.GetCount()));
    if (files.GetCount() != 0) {
        ServiceList exclusions;
        GetListOfServices(exclusions, kStopList);
        StopRequestedWAServices2(files, exclusions);
    }
    DvLogExit("CDevice::StopRequestedWAServices\n");
}

void CDevice::StopRequestedWAServices(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    DvLogEntry("CDevice::StopRequestedWAServices : installation form\n");
    CDevNode node(set, *element);
    KStringList ids;
    if (node.GetHardwareID(ids) != 0) {
        KStringList infs;
        GetOemINFNames(infs);
        KStringList files;
        KStringList names;
        for (KPosition p = infs.GetHeadPosition(); p != kNoPosition;) {
            CInf inf;
            inf.OpenINF(infs.GetNext(p));
            char id[kText] {};
            if (!FindDefinedHardwareID(inf, ids, id)) {
                continue;
            }
            inf.GetDriverSysFiles(id, files);
            inf.GetServiceNames(id, names);
            files.AddTail("QHDAd.sys");
            char className[kText] {};
            if (inf.GetINFValue("Version", "Class", className, 1) && EqualNoCase(className, "MEDIA")) {
                bool listed = false;
                for (KPosition f = files.GetHeadPosition(); f != kNoPosition && !listed;) {
                    listed = std::strstr(files.GetNext(f), "Hdaudio.sys") != nullptr;
                }
                if (!listed) {
                    files.AddTail("Hdaudio.sys");
                }
            }
        }
        if (files.GetCount() != 0) {
            ServiceList exclusions;
            for (KPosition p = names.GetHeadPosition(); p != kNoPosition;) {
                auto* entry = new ServiceEntry;
                entry->name.Assign(names.GetNext(p));
                entry->bDeleteService = 1;
                if (exclusions.AddTail(entry) == kNoPosition) {
                    delete entry;
                }
            }
            StopRequestedWAServices2(files, exclusions);
            Sleep(kSettleMs);
        }
    }
    DvLogExit("CDevice::StopRequestedWAServices\n");
}

void CDevice::StopRequestedWAServices2(KStringList& files, const KList<ServiceEntry>& exclusions)
{
    DvLog("CDevice::StopRequestedWAServices2\n");
    SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        return;
    }
    for (KPosition p = files.GetHeadPosition(); p != kNoPosition;) {
        KString file(files.GetNext(p));
        file.MakeUpper();
        char name[kText] {};
        if (!GetWAServiceName(file.TextOrEmpty(), exclusions, name)) {
            continue;
        }
        SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
        if (service == nullptr) {
            DvLog("Failed OpenService %s : GetLastError() = %d\n", name, int(GetLastError()));
            break;
        }
        SERVICE_STATUS status {};
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING) {
            ControlService(service, SERVICE_CONTROL_STOP, &status);
        }
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

bool CDevice::GetWAServiceName(const char* file, const KList<ServiceEntry>& exclusions, char* serviceName)
{
    DvLogEntry("CDevice::GetWAServiceName : pszDriverFileName = %s\n", file);
    CReg reg(HKEY_LOCAL_MACHINE);
    KStringList services;
    reg.EnumKeys(kServicesKey, services);
    bool found = false;
    for (KPosition p = services.GetHeadPosition(); p != kNoPosition && !found;) {
        const char* name = services.GetNext(p);
        char image[kText] {};
        DWORD type = 0;
        DWORD size = kText - 1;
        const std::string key = std::string(kServicesKey) + "\\" + name;
        if (reg.ReadValue(key.c_str(), "ImagePath", &type, reinterpret_cast<BYTE*>(image), &size) == 0) {
            continue;
        }
        if (ImageIsFile(image, file) && !IsExcluded(name, exclusions)) {
            std::snprintf(serviceName, kText, "%s", name);
            DvLog("pszServiceName = %s\n", serviceName);
            found = true;
        }
    }
    DvLogExit("CDevice::GetWAServiceName : bRetVal = %d\n", found);
    return found;
}

uint64_t CDevice::GetListOfServices(KStringList& files)
{
    CReg reg(HKEY_LOCAL_MACHINE);
    reg.EnumValueData((std::string(m_szDeviceKey) + "\\Files\\SYS").c_str(), files);
    return files.GetCount();
}

void CDevice::GetOemINFNames(KStringList& list)
{
    char windows[kText] {};
    GetWindowsDirectoryA(windows, kText);
    const std::string folder = std::string(windows) + "\\INF\\";
    WIN32_FIND_DATAA found {};
    HANDLE search = FindFirstFileA((folder + "OEM*.INF").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    for (BOOL more = TRUE; more && list.GetCount() < kMaxInfs; more = FindNextFileA(search, &found)) {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) {
            list.AddTail((folder + found.cFileName).c_str());
        }
    }
    FindClose(search);
}

bool CDevice::FindDefinedHardwareID(CInf& inf, KStringList& ids, char* pnpId)
{
    for (KPosition p = ids.GetHeadPosition(); p != kNoPosition;) {
        if (inf.FindMatchingPNPID(ids.GetNext(p), pnpId)) {
            return true;
        }
    }
    return false;
}

}  // namespace dvprep
