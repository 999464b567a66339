#include "user/setupapi/setupapi.h"

#include <cstring>

#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/setupapi/device_info_set.h"

namespace {

bool ValidSize(const sim::Process& process, DWORD cbSize, DWORD size64, DWORD size32)
{
    return cbSize == size64 || (process.Is32Bit() && cbSize == size32);
}

bool IsPresent(const sim::DeviceNode& node)
{
    return node.state != sim::DeviceNodeState::Removed;
}

bool MatchesEnumerator(const sim::DeviceNode& node, std::u16string_view enumerator)
{
    if (enumerator.empty()) {
        return true;
    }
    if (sim::WideEqualNoCase(node.instanceId, enumerator)) {
        return true;
    }
    return node.instanceId.size() > enumerator.size() && node.instanceId[enumerator.size()] == u'\\' &&
           sim::WideEqualNoCase(std::u16string_view(node.instanceId).substr(0, enumerator.size()), enumerator);
}

// The program's form of a kernel link name: "\??\X" -> "\\?\X".
std::u16string UserPath(const std::u16string& linkName) { return u"\\\\?\\" + linkName.substr(4); }

sim::DeviceInfoSet* SetOf(sim::Process& process, HDEVINFO handle)
{
    return process.Statics<sim::DeviceInfoSets>().Find(handle);
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND, DWORD Flags)
{
    sim::Process& process = sim::RequireProcess("SetupDiGetClassDevsW");
    const bool allClasses = (Flags & DIGCF_ALLCLASSES) != 0;
    const bool interfaces = (Flags & DIGCF_DEVICEINTERFACE) != 0;
    if (!ClassGuid && !allClasses) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view enumerator = Enumerator ? std::u16string_view(Enumerator, sim::WideLength(Enumerator))
                                                : std::u16string_view();
    sim::IoManager& io = process.Machine().Service<sim::IoManager>();
    auto set = std::make_unique<sim::DeviceInfoSet>();
    std::vector<sim::DeviceInterface> registered = io.Interfaces();
    for (const sim::DeviceNode& node : io.Nodes()) {
        if (node.parent == 0 || !MatchesEnumerator(node, enumerator)) {
            continue;  // the root is no device of any class
        }
        if ((Flags & DIGCF_PRESENT) && !IsPresent(node)) {
            continue;
        }
        bool member = false;
        if (interfaces) {
            for (const sim::DeviceInterface& i : registered) {
                // Only enabled interfaces exist for a program; a disabled one is not listed at all.
                if (i.node == node.id && i.enabled && (allClasses || i.classGuid == *ClassGuid)) {
                    set->interfaces.push_back(
                        { .classGuid = i.classGuid, .devInst = node.id, .path = UserPath(i.linkName), .enabled = true });
                    member = true;
                }
            }
        } else {
            member = allClasses || node.classGuid == *ClassGuid;
        }
        if (member) {
            set->devices.push_back({ .devInst = node.id, .classGuid = node.classGuid, .instanceId = node.instanceId });
        }
    }
    HDEVINFO handle = process.Statics<sim::DeviceInfoSets>().Add(std::move(set));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    sim::Process& process = sim::RequireProcess("SetupDiDestroyDeviceInfoList");
    if (!process.Statics<sim::DeviceInfoSets>().Remove(DeviceInfoSet)) {
        return sim::FailWithError(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData)
{
    sim::Process& process = sim::RequireProcess("SetupDiEnumDeviceInfo");
    sim::DeviceInfoSet* set = SetOf(process, DeviceInfoSet);
    if (!set) {
        return sim::FailWithError(ERROR_INVALID_HANDLE);
    }
    if (!DeviceInfoData || !ValidSize(process, DeviceInfoData->cbSize, sizeof(SP_DEVINFO_DATA), sim::kDevInfoDataSize32)) {
        return sim::FailWithError(ERROR_INVALID_USER_BUFFER);
    }
    if (MemberIndex >= set->devices.size()) {
        return sim::FailWithError(ERROR_NO_MORE_ITEMS);
    }
    const sim::DeviceInfoEntry& device = set->devices[MemberIndex];
    DeviceInfoData->ClassGuid = device.classGuid;
    DeviceInfoData->DevInst = device.devInst;
    DeviceInfoData->Reserved = MemberIndex;
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    sim::Process& process = sim::RequireProcess("SetupDiEnumDeviceInterfaces");
    sim::DeviceInfoSet* set = SetOf(process, DeviceInfoSet);
    if (!set) {
        return sim::FailWithError(ERROR_INVALID_HANDLE);
    }
    if (!InterfaceClassGuid) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    if (!DeviceInterfaceData || !ValidSize(process, DeviceInterfaceData->cbSize, sizeof(SP_DEVICE_INTERFACE_DATA),
                                           sim::kDeviceInterfaceDataSize32)) {
        return sim::FailWithError(ERROR_INVALID_USER_BUFFER);
    }
    if (DeviceInfoData && !ValidSize(process, DeviceInfoData->cbSize, sizeof(SP_DEVINFO_DATA), sim::kDevInfoDataSize32)) {
        return sim::FailWithError(ERROR_INVALID_USER_BUFFER);
    }
    DWORD seen = 0;
    for (size_t i = 0; i < set->interfaces.size(); ++i) {
        const sim::DeviceInterfaceEntry& entry = set->interfaces[i];
        if (entry.classGuid != *InterfaceClassGuid || (DeviceInfoData && entry.devInst != DeviceInfoData->DevInst)) {
            continue;
        }
        if (seen++ == MemberIndex) {
            DeviceInterfaceData->InterfaceClassGuid = entry.classGuid;
            DeviceInterfaceData->Flags = entry.enabled ? SPINT_ACTIVE : 0;
            DeviceInterfaceData->Reserved = i + 1;  // 0 is no interface of any set
            return TRUE;
        }
    }
    return sim::FailWithError(ERROR_NO_MORE_ITEMS);
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, LPDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData)
{
    sim::Process& process = sim::RequireProcess("SetupDiGetDeviceInterfaceDetailW");
    sim::DeviceInfoSet* set = SetOf(process, DeviceInfoSet);
    if (!set) {
        return sim::FailWithError(ERROR_INVALID_HANDLE);
    }
    if (!DeviceInterfaceData || DeviceInterfaceData->Reserved == 0 ||
        DeviceInterfaceData->Reserved > set->interfaces.size()) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    if ((DeviceInterfaceDetailData == nullptr) != (DeviceInterfaceDetailDataSize == 0)) {
        return sim::FailWithError(ERROR_INVALID_USER_BUFFER);
    }
    if (DeviceInterfaceDetailData &&
        !ValidSize(process, DeviceInterfaceDetailData->cbSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W),
                   sim::kDeviceInterfaceDetailDataSize32)) {
        return sim::FailWithError(ERROR_INVALID_USER_BUFFER);
    }
    if (DeviceInfoData && !ValidSize(process, DeviceInfoData->cbSize, sizeof(SP_DEVINFO_DATA), sim::kDevInfoDataSize32)) {
        return sim::FailWithError(ERROR_INVALID_USER_BUFFER);
    }
    const sim::DeviceInterfaceEntry& entry = set->interfaces[DeviceInterfaceData->Reserved - 1];
    const DWORD needed = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                               (entry.path.size() + 1) * sizeof(WCHAR));
    if (RequiredSize) {
        *RequiredSize = needed;
    }
    if (DeviceInfoData) {
        DeviceInfoData->DevInst = entry.devInst;
        for (size_t i = 0; i < set->devices.size(); ++i) {
            if (set->devices[i].devInst == entry.devInst) {
                DeviceInfoData->ClassGuid = set->devices[i].classGuid;
                DeviceInfoData->Reserved = i;
            }
        }
    }
    if (DeviceInterfaceDetailDataSize < needed) {
        return sim::FailWithError(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(DeviceInterfaceDetailData->DevicePath, entry.path.c_str(), (entry.path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}
