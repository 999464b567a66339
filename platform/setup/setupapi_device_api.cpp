#include "setup/setupapi_device_api.h"
#include "user/core/win_process.h"
#include "user/setupapi/setupapi.h"

#include <algorithm>
#include <cstring>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "kernel/io_manager.h"
#include "registry/machine_registry.h"
#include "registry/value_strings.h"
#include "setup/ansi_text.h"
#include "setup/device_info_set.h"
#include "setup/device_installer.h"
#include "setup/driver_store.h"
#include "setup/setup_errors.h"
#include "sim/context.h"
#include "user/core/win_process.h"

namespace {

using sim::RegMultiStringBytes;
using sim::RegStringBytes;
using sim::SplitRegMultiString;

using sim::DeviceInfoSetTable;
using sim::DeviceInstaller;
using sim::DeviceNode;
using sim::IoManager;

struct ClassName {
    std::u16string_view name;
    GUID guid;
};

// The setup classes the machine knows by name.
constexpr ClassName kClasses[] = {
    { u"MEDIA", sim::GuidFromString("{4d36e96c-e325-11ce-bfc1-08002be10318}") },
    { u"MODEM", sim::GuidFromString("{4d36e96d-e325-11ce-bfc1-08002be10318}") },
    { u"Ports", sim::GuidFromString("{4d36e978-e325-11ce-bfc1-08002be10318}") },
    { u"System", sim::GuidFromString("{4d36e97d-e325-11ce-bfc1-08002be10318}") },
    { u"HDC", sim::GuidFromString("{4d36e96a-e325-11ce-bfc1-08002be10318}") },
    { u"AudioEndpoint", sim::GuidFromString("{c166523c-fe0c-4a94-a586-f1a80cfbbf3e}") },
};

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL Result(DWORD error)
{
    SetLastError(error);
    return error == NO_ERROR;
}

sim::Context& Machine(const char* call) { return sim::RequireContext(call); }

std::u16string Lower(std::u16string text)
{
    for (WCHAR& c : text) {
        c = sim::DowncaseChar(c);
    }
    return text;
}

std::optional<DeviceNode> NodeOf(sim::Context& context, HDEVINFO set, PSP_DEVINFO_DATA data, DWORD* error)
{
    std::optional<sim::DeviceElement> element = context.Service<DeviceInfoSetTable>().Element(set, data, error);
    if (!element) {
        return std::nullopt;
    }
    std::optional<DeviceNode> node = context.Service<IoManager>().Node(element->devInst);
    if (!node || node->state == sim::DeviceNodeState::Removed) {
        *error = ERROR_NO_SUCH_DEVINST;
        return std::nullopt;
    }
    return node;
}

// A property's type and bytes as the wide call hands them out; nothing when the device has none.
std::optional<std::pair<DWORD, std::vector<BYTE>>> Property(sim::Context& context, const DeviceNode& node, DWORD property)
{
    auto sz = [](const std::u16string& text) -> std::optional<std::pair<DWORD, std::vector<BYTE>>> {
        if (text.empty()) {
            return std::nullopt;
        }
        return std::pair<DWORD, std::vector<BYTE>>(REG_SZ, RegStringBytes(text));
    };
    auto multi = [](const std::vector<std::u16string>& list) -> std::optional<std::pair<DWORD, std::vector<BYTE>>> {
        if (list.empty()) {
            return std::nullopt;
        }
        return std::pair<DWORD, std::vector<BYTE>>(REG_MULTI_SZ, RegMultiStringBytes(list));
    };
    switch (property) {
    case SPDRP_DEVICEDESC: return sz(node.description);
    case SPDRP_HARDWAREID: return multi(node.hardwareIds);
    case SPDRP_COMPATIBLEIDS: return multi(node.compatibleIds);
    case SPDRP_SERVICE: return sz(node.service);
    case SPDRP_CLASS: return sz(node.className);
    case SPDRP_CLASSGUID: return sz(Lower(sim::FormatGuid(node.classGuid)));
    case SPDRP_DRIVER: return sz(node.driverKey);
    case SPDRP_MFG: return sz(node.manufacturer);
    case SPDRP_LOCATION_INFORMATION: return sz(node.location);
    case SPDRP_FRIENDLYNAME: {
        auto value = context.Service<sim::MachineRegistry>().Store().GetValue(
            std::u16string(DeviceInstaller::kEnumRoot) + u"\\" + node.instanceId, u"FriendlyName");
        if (!value || value->data.size() < 2) {
            return std::nullopt;
        }
        return std::pair<DWORD, std::vector<BYTE>>(REG_SZ, value->data);
    }
    default:
        return std::nullopt;
    }
}

BOOL GetProperty(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, DWORD* type, BYTE* buffer, DWORD size,
                 DWORD* required, bool ansi)
{
    sim::Context& context = Machine("SetupDiGetDeviceRegistryProperty");
    DWORD error = NO_ERROR;
    std::optional<DeviceNode> node = NodeOf(context, set, data, &error);
    if (!node) {
        return Fail(error);
    }
    if (property > 0x25) {
        return Fail(ERROR_INVALID_REG_PROPERTY);
    }
    auto value = Property(context, *node, property);
    if (!value) {
        return Fail(ERROR_INVALID_DATA);
    }
    std::vector<BYTE> bytes = value->second;
    if (ansi) {
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        const std::string narrow = sim::WideToAnsi(text);
        bytes.assign(narrow.begin(), narrow.end());
    }
    if (type) {
        *type = value->first;
    }
    if (required) {
        *required = DWORD(bytes.size());
    }
    if (!buffer || size < bytes.size()) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return Result(NO_ERROR);
}

template <class Params>
BOOL GetInstallParams(HDEVINFO set, PSP_DEVINFO_DATA data, Params* params)
{
    sim::Context& context = Machine("SetupDiGetDeviceInstallParams");
    if (!params) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (params->cbSize != sizeof(Params)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    DWORD error = context.Service<DeviceInfoSetTable>().WithElement(set, data, [&](sim::DeviceElement& e) {
        const DWORD size = params->cbSize;
        std::memset(params, 0, sizeof(Params));
        params->cbSize = size;
        params->Flags = e.installFlags;
        params->FlagsEx = e.installFlagsEx;
        const size_t count = std::min<size_t>(e.driverPath.size(), 259);
        for (size_t i = 0; i < count; ++i) {
            const WCHAR c = e.driverPath[i];
            params->DriverPath[i] = sizeof(params->DriverPath[0]) == 1 && c > 0xFF ? '?' : decltype(params->DriverPath[0] + 0)(c);
        }
    });
    return Result(error);
}

template <class Params>
BOOL SetInstallParams(HDEVINFO set, PSP_DEVINFO_DATA data, const Params* params)
{
    sim::Context& context = Machine("SetupDiSetDeviceInstallParams");
    if (!params) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (params->cbSize != sizeof(Params)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    DWORD error = context.Service<DeviceInfoSetTable>().WithElement(set, data, [&](sim::DeviceElement& e) {
        e.installFlags = params->Flags;
        e.installFlagsEx = params->FlagsEx;
        std::u16string path;
        for (size_t i = 0; i < 260 && params->DriverPath[i]; ++i) {
            path.push_back(WCHAR(static_cast<std::make_unsigned_t<std::remove_cvref_t<decltype(params->DriverPath[0])>>>(params->DriverPath[i])));
        }
        e.driverPath = path;
    });
    return Result(error);
}

BOOL SetClassParams(HDEVINFO set, PSP_DEVINFO_DATA data, const SP_CLASSINSTALL_HEADER* header, DWORD size)
{
    sim::Context& context = Machine("SetupDiSetClassInstallParams");
    if (header && (header->cbSize != sizeof(SP_CLASSINSTALL_HEADER) || size < sizeof(SP_CLASSINSTALL_HEADER))) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    if (!header && size != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    DWORD error = context.Service<DeviceInfoSetTable>().WithElement(set, data, [&](sim::DeviceElement& e) {
        const BYTE* bytes = reinterpret_cast<const BYTE*>(header);
        e.classInstallParams.assign(bytes, bytes + (header ? size : 0));
    });
    return Result(error);
}

BOOL ClassGuidsFromName(std::u16string_view name, GUID* list, DWORD size, DWORD* required)
{
    sim::Context& context = Machine("SetupDiClassGuidsFromName");
    std::vector<GUID> found;
    for (const ClassName& c : kClasses) {
        if (sim::WideEqualNoCase(c.name, name)) {
            found.push_back(c.guid);
        }
    }
    // Classes the registry knows besides (a class key's "Class" value).
    auto& store = context.Service<sim::MachineRegistry>().Store();
    for (const std::u16string& key : store.SubkeyNames(DeviceInstaller::kClassRoot)) {
        auto value = store.GetValue(std::u16string(DeviceInstaller::kClassRoot) + u"\\" + key, u"Class");
        std::optional<GUID> guid = sim::ParseGuid(std::u16string_view(key));
        if (!value || !guid || std::find(found.begin(), found.end(), *guid) != found.end()) {
            continue;
        }
        std::u16string text(value->data.size() / 2, u'\0');
        std::memcpy(text.data(), value->data.data(), text.size() * 2);
        while (!text.empty() && text.back() == 0) {
            text.pop_back();
        }
        if (sim::WideEqualNoCase(text, name)) {
            found.push_back(*guid);
        }
    }
    if (required) {
        *required = DWORD(found.size());
    }
    if (found.size() > size) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(found.begin(), found.end(), list);
    return Result(NO_ERROR);
}

} // namespace

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND)
{
    sim::Context& context = Machine("SetupDiCreateDeviceInfoList");
    SetLastError(NO_ERROR);
    return context.Service<DeviceInfoSetTable>().Create(ClassGuid ? std::optional<GUID>(*ClassGuid) : std::nullopt);
}


HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags)
{
    const std::u16string enumerator = sim::AnsiToWide(Enumerator);
    return SetupDiGetClassDevsW(ClassGuid, Enumerator ? enumerator.c_str() : nullptr, hwndParent, Flags);
}



BOOL SetupDiOpenDeviceInfoW(HDEVINFO DeviceInfoSet, PCWSTR DeviceInstanceId, HWND, DWORD, PSP_DEVINFO_DATA DeviceInfoData)
{
    sim::Context& context = Machine("SetupDiOpenDeviceInfoW");
    DeviceInfoSetTable& sets = context.Service<DeviceInfoSetTable>();
    if (!sets.Valid(DeviceInfoSet)) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!DeviceInstanceId) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    for (const DeviceNode& node : context.Service<IoManager>().Nodes()) {
        if (node.state != sim::DeviceNodeState::Removed && sim::WideEqualNoCase(node.instanceId, DeviceInstanceId)) {
            std::optional<GUID> cls = sets.ClassOf(DeviceInfoSet);
            if (cls && !(*cls == node.classGuid)) {
                return Fail(ERROR_CLASS_MISMATCH);
            }
            sets.AddElement(DeviceInfoSet, node.id, node.classGuid, DeviceInfoData);
            return Result(NO_ERROR);
        }
    }
    return Fail(ERROR_NO_SUCH_DEVINST);
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       DWORD* PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       DWORD* RequiredSize)
{
    return GetProperty(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer, PropertyBufferSize,
                       RequiredSize, false);
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       DWORD* PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       DWORD* RequiredSize)
{
    return GetProperty(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer, PropertyBufferSize,
                       RequiredSize, true);
}

BOOL SetupDiSetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       const BYTE* PropertyBuffer, DWORD PropertyBufferSize)
{
    sim::Context& context = Machine("SetupDiSetDeviceRegistryPropertyW");
    DWORD error = NO_ERROR;
    std::optional<DeviceNode> node = NodeOf(context, DeviceInfoSet, DeviceInfoData, &error);
    if (!node) {
        return Fail(error);
    }
    if (!PropertyBuffer && PropertyBufferSize) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto& store = context.Service<sim::MachineRegistry>().Store();
    const std::u16string key = std::u16string(DeviceInstaller::kEnumRoot) + u"\\" + node->instanceId;
    std::u16string text(PropertyBufferSize / 2, u'\0');
    if (PropertyBufferSize) {
        std::memcpy(text.data(), PropertyBuffer, text.size() * 2);
    }
    while (!text.empty() && text.back() == 0) {
        text.pop_back();
    }
    std::vector<BYTE> bytes(PropertyBuffer, PropertyBuffer + PropertyBufferSize);
    IoManager& io = context.Service<IoManager>();
    switch (Property) {
    case SPDRP_HARDWAREID:
    case SPDRP_COMPATIBLEIDS: {
        std::vector<std::u16string> list = SplitRegMultiString(PropertyBuffer, PropertyBufferSize);
        io.UpdateNode(node->id, [&](DeviceNode& d) { (Property == SPDRP_HARDWAREID ? d.hardwareIds : d.compatibleIds) = list; });
        store.PutValue(key, Property == SPDRP_HARDWAREID ? u"HardwareID" : u"CompatibleIDs", REG_MULTI_SZ, bytes);
        break;
    }
    case SPDRP_FRIENDLYNAME:
        store.PutValue(key, u"FriendlyName", REG_SZ, bytes);
        break;
    case SPDRP_DEVICEDESC:
        io.UpdateNode(node->id, [&](DeviceNode& d) { d.description = text; });
        store.PutValue(key, u"DeviceDesc", REG_SZ, bytes);
        break;
    default:
        return Fail(ERROR_INVALID_REG_PROPERTY);
    }
    return Result(NO_ERROR);
}

namespace {

template <class Char>
BOOL InstanceId(HDEVINFO set, PSP_DEVINFO_DATA data, Char* buffer, DWORD size, DWORD* required)
{
    sim::Context& context = Machine("SetupDiGetDeviceInstanceId");
    DWORD error = NO_ERROR;
    std::optional<DeviceNode> node = NodeOf(context, set, data, &error);
    if (!node) {
        return Fail(error);
    }
    const DWORD needed = DWORD(node->instanceId.size() + 1);
    if (required) {
        *required = needed;
    }
    if (!buffer || size < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    for (size_t i = 0; i < node->instanceId.size(); ++i) {
        const WCHAR c = node->instanceId[i];
        buffer[i] = sizeof(Char) == 1 && c > 0xFF ? Char('?') : Char(c);
    }
    buffer[node->instanceId.size()] = 0;
    return Result(NO_ERROR);
}

} // namespace

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, DWORD* RequiredSize)
{
    return InstanceId(DeviceInfoSet, DeviceInfoData, DeviceInstanceId, DeviceInstanceIdSize, RequiredSize);
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, DWORD* RequiredSize)
{
    return InstanceId(DeviceInfoSet, DeviceInfoData, DeviceInstanceId, DeviceInstanceIdSize, RequiredSize);
}

BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams)
{
    return GetInstallParams(DeviceInfoSet, DeviceInfoData, DeviceInstallParams);
}

BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A DeviceInstallParams)
{
    return GetInstallParams(DeviceInfoSet, DeviceInfoData, DeviceInstallParams);
}

BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    const SP_DEVINSTALL_PARAMS_W* DeviceInstallParams)
{
    return SetInstallParams(DeviceInfoSet, DeviceInfoData, DeviceInstallParams);
}

BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    const SP_DEVINSTALL_PARAMS_A* DeviceInstallParams)
{
    return SetInstallParams(DeviceInfoSet, DeviceInfoData, DeviceInstallParams);
}

BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   const SP_CLASSINSTALL_HEADER* ClassInstallParams, DWORD ClassInstallParamsSize)
{
    return SetClassParams(DeviceInfoSet, DeviceInfoData, ClassInstallParams, ClassInstallParamsSize);
}

BOOL SetupDiSetClassInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   const SP_CLASSINSTALL_HEADER* ClassInstallParams, DWORD ClassInstallParamsSize)
{
    return SetClassParams(DeviceInfoSet, DeviceInfoData, ClassInstallParams, ClassInstallParamsSize);
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData)
{
    sim::Context& context = Machine("SetupDiCallClassInstaller");
    return Result(context.Service<DeviceInstaller>().CallClassInstaller(InstallFunction, DeviceInfoSet, DeviceInfoData));
}

BOOL SetupDiChangeState(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData)
{
    return SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, DeviceInfoSet, DeviceInfoData);
}

BOOL SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData)
{
    sim::Context& context = Machine("SetupDiRemoveDevice");
    return Result(context.Service<DeviceInstaller>().DefaultAction(DIF_REMOVE, DeviceInfoSet, DeviceInfoData));
}

BOOL SetupDiClassGuidsFromNameA(PCSTR ClassName, GUID* ClassGuidList, DWORD ClassGuidListSize, DWORD* RequiredSize)
{
    if (!ClassName) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return ClassGuidsFromName(sim::AnsiToWide(ClassName), ClassGuidList, ClassGuidListSize, RequiredSize);
}

BOOL SetupDiClassGuidsFromNameW(PCWSTR ClassName, GUID* ClassGuidList, DWORD ClassGuidListSize, DWORD* RequiredSize)
{
    if (!ClassName) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return ClassGuidsFromName(ClassName, ClassGuidList, ClassGuidListSize, RequiredSize);
}

BOOL SetupCopyOEMInfW(PCWSTR SourceInfFileName, PCWSTR, DWORD OEMSourceMediaType, DWORD CopyStyle,
                      PWSTR DestinationInfFileName, DWORD DestinationInfFileNameSize, DWORD* RequiredSize,
                      PWSTR* DestinationInfFileNameComponent)
{
    sim::Context& context = Machine("SetupCopyOEMInfW");
    if (!SourceInfFileName || OEMSourceMediaType > SPOST_PATH) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    sim::DriverPackage package;
    bool existed = false;
    if (DWORD error = context.Service<sim::DriverStore>().Add(SourceInfFileName, &package, &existed); error != NO_ERROR) {
        return Fail(error);
    }
    const std::u16string path = u"C:\\Windows\\INF\\" + package.publishedName;
    if (RequiredSize) {
        *RequiredSize = DWORD(path.size() + 1);
    }
    if (DestinationInfFileName) {
        if (DestinationInfFileNameSize < path.size() + 1) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::copy(path.begin(), path.end(), DestinationInfFileName);
        DestinationInfFileName[path.size()] = 0;
        if (DestinationInfFileNameComponent) {
            *DestinationInfFileNameComponent = DestinationInfFileName + (path.size() - package.publishedName.size());
        }
    }
    if (existed && (CopyStyle & SP_COPY_NOOVERWRITE)) {
        return Fail(ERROR_FILE_EXISTS);
    }
    return Result(NO_ERROR);
}

BOOL SetupUninstallOEMInfW(PCWSTR InfFileName, DWORD Flags, PVOID)
{
    sim::Context& context = Machine("SetupUninstallOEMInfW");
    if (!InfFileName) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    sim::DriverStore& store = context.Service<sim::DriverStore>();
    std::optional<sim::DriverPackage> package = store.Find(InfFileName);
    if (!package) {
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    if (!(Flags & SUOI_FORCEDELETE)) {
        auto& registry = context.Service<sim::MachineRegistry>().Store();
        for (const DeviceNode& node : context.Service<IoManager>().Nodes()) {
            if (node.driverKey.empty() || node.state == sim::DeviceNodeState::Removed) {
                continue;
            }
            auto inf = registry.GetValue(std::u16string(DeviceInstaller::kClassRoot) + u"\\" + node.driverKey, u"InfPath");
            if (inf && inf->data == RegStringBytes(package->publishedName)) {
                return Fail(ERROR_INF_IN_USE_BY_DEVICES);
            }
        }
    }
    return Result(store.Remove(package->publishedName));
}

namespace {

template <class Char>
BOOL StoreLocation(std::u16string_view name, Char* buffer, DWORD size, DWORD* required)
{
    sim::Context& context = Machine("SetupGetInfDriverStoreLocation");
    std::optional<sim::DriverPackage> package = context.Service<sim::DriverStore>().Find(name);
    if (!package) {
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    const std::u16string& path = package->storePath;
    if (required) {
        *required = DWORD(path.size() + 1);
    }
    if (!buffer || size < path.size() + 1) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    for (size_t i = 0; i < path.size(); ++i) {
        buffer[i] = sizeof(Char) == 1 && path[i] > 0xFF ? Char('?') : Char(path[i]);
    }
    buffer[path.size()] = 0;
    return Result(NO_ERROR);
}

} // namespace

BOOL SetupGetInfDriverStoreLocationA(PCSTR FileName, const void*, PCSTR, PSTR ReturnBuffer, DWORD ReturnBufferSize,
                                     DWORD* RequiredSize)
{
    if (!FileName) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return StoreLocation(sim::AnsiToWide(FileName), ReturnBuffer, ReturnBufferSize, RequiredSize);
}

BOOL SetupGetInfDriverStoreLocationW(PCWSTR FileName, const void*, PCWSTR, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                                     DWORD* RequiredSize)
{
    if (!FileName) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return StoreLocation(std::u16string_view(FileName), ReturnBuffer, ReturnBufferSize, RequiredSize);
}

INT SetupPromptReboot(HSPFILEQ, HWND, BOOL ScanOnly)
{
    return Machine("SetupPromptReboot").Service<DeviceInstaller>().RecordRebootPrompt(ScanOnly != FALSE);
}

UINT SetupDefaultQueueCallbackW(PVOID, UINT, UINT_PTR, UINT_PTR)
{
    return 1;   // FILEOP_DOIT
}

CONFIGRET CM_Get_DevNode_Status(ULONG* pulStatus, ULONG* pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags)
{
    sim::Context& context = Machine("CM_Get_DevNode_Status");
    if (!pulStatus || !pulProblemNumber) {
        return CR_INVALID_POINTER;
    }
    if (ulFlags != 0) {
        return CR_INVALID_FLAG;
    }
    if (dnDevInst == 0) {
        return CR_INVALID_DEVNODE;
    }
    return context.Service<DeviceInstaller>().NodeStatus(dnDevInst, pulStatus, pulProblemNumber) ? CR_SUCCESS
                                                                                                  : CR_NO_SUCH_DEVNODE;
}

namespace {

template <class Char>
CONFIGRET DeviceId(DEVINST device, Char* buffer, ULONG length)
{
    sim::Context& context = Machine("CM_Get_Device_ID");
    if (!buffer) {
        return CR_INVALID_POINTER;
    }
    std::optional<DeviceNode> node = context.Service<IoManager>().Node(device);
    if (!node || node->state == sim::DeviceNodeState::Removed) {
        return CR_NO_SUCH_DEVNODE;
    }
    if (length < node->instanceId.size() + 1) {
        return CR_BUFFER_SMALL;
    }
    for (size_t i = 0; i < node->instanceId.size(); ++i) {
        const WCHAR c = node->instanceId[i];
        buffer[i] = sizeof(Char) == 1 && c > 0xFF ? Char('?') : Char(c);
    }
    buffer[node->instanceId.size()] = 0;
    return CR_SUCCESS;
}

CONFIGRET Locate(DEVINST* out, std::u16string_view id, ULONG flags)
{
    sim::Context& context = Machine("CM_Locate_DevNode");
    if (!out) {
        return CR_INVALID_POINTER;
    }
    if (flags & ~ULONG(CM_LOCATE_DEVNODE_PHANTOM)) {
        return CR_INVALID_FLAG;
    }
    if (id.empty()) {
        *out = 1;
        return CR_SUCCESS;
    }
    if (id.find(u'\\') == std::u16string_view::npos) {
        return CR_INVALID_DEVICE_ID;
    }
    for (const DeviceNode& node : context.Service<IoManager>().Nodes()) {
        if (node.state != sim::DeviceNodeState::Removed && sim::WideEqualNoCase(node.instanceId, id)) {
            *out = node.id;
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}

} // namespace

CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG)
{
    return DeviceId(dnDevInst, Buffer, BufferLen);
}

CONFIGRET CM_Get_Device_IDA(DEVINST dnDevInst, PSTR Buffer, ULONG BufferLen, ULONG)
{
    return DeviceId(dnDevInst, Buffer, BufferLen);
}

CONFIGRET CM_Locate_DevNodeW(DEVINST* pdnDevInst, PCWSTR pDeviceID, ULONG ulFlags)
{
    return Locate(pdnDevInst, pDeviceID ? std::u16string_view(pDeviceID) : std::u16string_view(), ulFlags);
}

CONFIGRET CM_Locate_DevNodeA(DEVINST* pdnDevInst, PCSTR pDeviceID, ULONG ulFlags)
{
    const std::u16string id = sim::AnsiToWide(pDeviceID);
    return Locate(pdnDevInst, id, ulFlags);
}

DWORD CMP_WaitNoPendingInstallEvents(DWORD dwTimeout)
{
    sim::Context& context = Machine("CMP_WaitNoPendingInstallEvents");
    if (context.Service<DeviceInstaller>().TakePendingInstallPoll() == 0) {
        return 0;   // WAIT_OBJECT_0
    }
    if (dwTimeout != 0 && dwTimeout != 0xFFFFFFFF) {
        context.Scheduler().Advance(sim::Milliseconds(dwTimeout));
    }
    return WAIT_TIMEOUT;
}
