// The device key's removal lists: files of this and an earlier package, application files, registry
// values and keys, and values below the driver key.
#include <cstring>
#include <string>

#include "debug_log.h"
#include "device.h"
#include "file_utils.h"
#include "k_string.h"
#include "norvex_detection.h"
#include "number_text.h"
#include "os_version.h"
#include "reg.h"
#include "setup/setupapi_types.h"
#include "user/files/win_files.h"

namespace dvprep {

namespace {

constexpr DWORD kRemovalModes = kModeRemovePre | kModeRemovePost;
constexpr char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr char kClass[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr char kCatalogValue[] = "CatName";     // the installed INF's catalog in the "CAT" list

// Whether an entry applies in `mode`: its own flags word decides, else the list's defaults. In the
// application lists a flags word of 0 leaves it to the defaults too; elsewhere 0 means never.
bool Applies(const char* data, DWORD defaultModes, DWORD mode, bool zeroTakesDefaults)
{
    if (!IsFlagsText(data)) {
        return (defaultModes & mode) != 0;
    }
    const DWORD flags = ConvertHexStrToDecNum(data);
    return ((flags == 0 && zeroTakesDefaults ? defaultModes : flags) & mode) != 0;
}

// The root a registry entry names anywhere in its text; the text becomes the key path after its first
// backslash. No root name: HKLM and the whole text.
HKEY TakeRoot(std::string& text)
{
    const struct {
        const char* name;
        HKEY root;
    } roots[] = { { "HKCR", HKEY_CLASSES_ROOT }, { "HKCU", HKEY_CURRENT_USER }, { "HKU", HKEY_USERS },
                  { "HKCC", HKEY_CURRENT_CONFIG }, { "HKLM", HKEY_LOCAL_MACHINE } };
    for (const auto& r : roots) {
        if (text.find(r.name) != std::string::npos) {
            const size_t slash = text.find('\\');
            text = slash == std::string::npos ? std::string() : text.substr(slash + 1);
            return r.root;
        }
    }
    return HKEY_LOCAL_MACHINE;
}

std::string Upper(std::string text)
{
    for (char& c : text) {
        c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    return text;
}

}  // namespace

bool CDevice::IsOKToDeleteFiles()
{
    DvLogEntry("CDevice::IsOKToDeleteFiles\n");
    if (!m_deleteAnswerKnown) {
        bool answer = true;
        const DWORD os = GetOSEnv();
        if ((os == kOsVistaOrLaterX86 || os == kOsVistaOrLaterX64) && (m_dwDvPrepMode & kRemovalModes)) {
            if (GetInfDriverStoreLocation(m_szInfPath)) {
                answer = IsNorvexProcessRunning();
            } else {
                DvLog("INF File already deleted by PNP Manager\n");
            }
        }
        m_deleteAnswer = answer;
        m_deleteAnswerKnown = 1;
    }
    DvLogExit("CDevice::IsOKToDeleteFiles : bRetVal = %d\n", int(m_deleteAnswer));
    return m_deleteAnswer != 0;
}

DWORD CDevice::DeleteDeviceFiles()
{
    return DeleteDeviceFiles("PrevFiles", kModeInstallPost | kModeUpgradePost) |
           DeleteDeviceFiles("Files", kModeRemovePre) | DeleteAppPathsDeviceFiles(kModeRemovePost);
}

DWORD CDevice::DeleteDeviceFiles(const char* listName, DWORD defaultModes)
{
    const std::string list = std::string(m_szDeviceKey) + "\\" + listName;
    if (!IsOKToDeleteFiles()) {
        return 0;
    }
    char windows[260] {};
    char system[260] {};
    GetWindowsDirectoryA(windows, sizeof windows);
    GetSystemDirectoryA(system, sizeof system);
    const std::string w(windows);
    const std::string s(system);
    const struct {
        const char* subkey;
        std::string folder;
    } lists[] = {
        { "\\INF", w + "\\INF" },
        { "\\CAT", s + "\\CATROOT\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}" },
        { "\\VXDDLL", s },
        { "\\DLL", s },
        { "\\VXDDLL", w + "\\SYSWOW64" },
        { "\\SYS", w + "\\SYSTEM32\\DRIVERS" },
    };
    DWORD result = 0;
    for (const auto& l : lists) {
        result |= DeleteFileList((list + l.subkey).c_str(), l.folder.c_str(), defaultModes, 0);
    }
    return result | DeleteFileList(list.c_str(), "", defaultModes, kDeleteUpperFolders);
}

DWORD CDevice::DeleteFileList(const char* keyPath, const char* folder, DWORD defaultModes, DWORD deleteFlags)
{
    DvLog("pszKeyName=%s , pszFilePath=%s\n", keyPath, folder);
    DvLog(", dwDefaultCase=%X, dwDeleteFlags=%d\n", unsigned(defaultModes), int(deleteFlags));
    CReg reg(HKEY_LOCAL_MACHINE);
    RegValueList values;
    DWORD result = 0;
    reg.EnumValues(keyPath, values);
    for (KPosition p = values.GetHeadPosition(); p != kNoPosition;) {
        const RegValueInfo* value = values.GetNext(p);
        const char* name = value->name.TextOrEmpty();
        const char* data = value->data.TextOrEmpty();
        DvLog("ksValueName=%s, ksValueData=%s\n", name, data);
        if (IsFlagsText(data)) {
            DvLog("dwFlags=%X\n", unsigned(ConvertHexStrToDecNum(data)));
        }
        if (Applies(data, defaultModes, m_dwDvPrepMode, false)) {
            // A list's values are named after their files, but for the installed INF's catalog, which
            // "CatName" names by its data.
            const char* file = EqualNoCase(name, kCatalogValue) && *data && !IsFlagsText(data) ? data : name;
            const std::string path = *folder ? std::string(folder) + "\\" + file : std::string(file);
            result |= DeleteAFile(path.c_str(), deleteFlags);
        }
    }
    DvLog("CDevice::DeleteFileList : dwRetVal = %d\n", int(result));
    return result;
}

DWORD CDevice::DeleteAppPathsDeviceFiles(DWORD defaultModes)
{
    const std::string list = std::string(m_szDeviceKey) + "\\Files\\AppPaths";
    CReg reg(HKEY_LOCAL_MACHINE);
    KStringList applications;
    reg.EnumKeys(list.c_str(), applications);
    DWORD result = 0;
    for (KPosition a = applications.GetHeadPosition(); a != kNoPosition;) {
        const std::string application = applications.GetNext(a);
        RegValueList values;
        reg.EnumValues((list + "\\" + application).c_str(), values);
        for (KPosition p = values.GetHeadPosition(); p != kNoPosition;) {
            const RegValueInfo* value = values.GetNext(p);
            char folder[261] {};
            DWORD type = 0;
            DWORD size = sizeof folder - 1;
            if (reg.ReadValue((kAppPaths + application).c_str(), "Path", &type, reinterpret_cast<BYTE*>(folder),
                              &size) == 0) {
                continue;
            }
            if (Applies(value->data.TextOrEmpty(), defaultModes, m_dwDvPrepMode, true)) {
                result |= DeleteAFile((std::string(folder) + "\\" + value->name.TextOrEmpty()).c_str(), 0);
            }
        }
    }
    DvLog("CDevice::DeleteAppPathsDeviceFiles : dwRetVal = %d\n", int(result));
    return result;
}

void CDevice::DeleteRegistryValues()
{
    DeleteRegistryValues("IDeleteRegValues", kModeInstallPost);
    DeleteRegistryValues("RegValues", kModeRemovePre);
}

void CDevice::DeleteRegistryValues(const char* listName, DWORD defaultModes)
{
    const std::string list = std::string(m_szDeviceKey) + "\\" + listName;
    DvLog("pszRegKeyName=%s , dwDefaultCase=%X\n", list.c_str(), unsigned(defaultModes));
    RegValueList values;
    CReg(HKEY_LOCAL_MACHINE).EnumValues(list.c_str(), values);
    for (KPosition p = values.GetHeadPosition(); p != kNoPosition;) {
        const RegValueInfo* value = values.GetNext(p);
        const char* name = value->name.TextOrEmpty();
        const char* data = value->data.TextOrEmpty();
        DvLog("ksRegValueName=%s, ksRegValueData=%s\n", name, data);
        std::string key;
        std::string valueName;
        if (IsFlagsText(data)) {
            DvLog("m_dwDvPrepMode=%X, dwFlags=%X\n", unsigned(m_dwDvPrepMode), unsigned(ConvertHexStrToDecNum(data)));
            const char* slash = std::strrchr(name, '\\');
            if (slash == nullptr) {
                continue;
            }
            key.assign(name, slash);
            valueName = slash + 1;
        } else {
            key = name;
            valueName = data;
        }
        if (!Applies(data, defaultModes, m_dwDvPrepMode, false)) {
            continue;
        }
        key = Upper(key);
        CReg reg(TakeRoot(key));
        DvLog("ksValueName=%s, ksValueData=%s\n", key.c_str(), valueName.c_str());
        if (!reg.OpenKey(reg.Root(), key.c_str())) {
            continue;
        }
        if (reg.DeleteValue(key.c_str(), valueName.c_str())) {
            DvLog("SUCCESS: ksValueName = %s : ksValueData = %s\n", key.c_str(), valueName.c_str());
            if (reg.IsKeyEmpty(key.c_str())) {
                reg.DeleteKey(key.c_str(), true, false, true);
            }
        } else {
            DvLog("FAILURE: ksValueName = %s : ksValueData = %s\n", key.c_str(), data);
        }
    }
}

void CDevice::DeleteRegistryKeys()
{
    DeleteRegistryKeys("IDeleteRegKeys", kModeInstallPost);
    DeleteRegistryKeys("RegKeys", kModeRemovePre);
}

void CDevice::DeleteRegistryKeys(const char* listName, DWORD defaultModes)
{
    const std::string list = std::string(m_szDeviceKey) + "\\" + listName;
    DvLog("pszRegKeyName=%s , dwDefaultCase=%X\n", list.c_str(), unsigned(defaultModes));
    RegValueList values;
    CReg(HKEY_LOCAL_MACHINE).EnumValues(list.c_str(), values);
    for (KPosition p = values.GetHeadPosition(); p != kNoPosition;) {
        const RegValueInfo* value = values.GetNext(p);
        const char* name = value->name.TextOrEmpty();
        const char* data = value->data.TextOrEmpty();
        DvLog("ksRegValueName=%s, ksRegValueData=%s\n", name, data);
        const bool flagged = IsFlagsText(data);
        if (flagged) {
            DvLog("m_dwDvPrepMode=%X, dwFlags=%X\n", unsigned(m_dwDvPrepMode), unsigned(ConvertHexStrToDecNum(data)));
        }
        if (!Applies(data, defaultModes, m_dwDvPrepMode, false)) {
            continue;
        }
        std::string key = flagged ? std::string(name) : std::string(name) + "\\" + data;
        CReg reg(TakeRoot(key));                        // root names in upper case only
        DvLog("ksValueName=%s\n", key.c_str());
        const bool deleted = reg.IsKeyExist(key.c_str()) && reg.DeleteKey(key.c_str(), true, false, true);
        DvLog(deleted ? "SUCCESS: ksValueName = %s\n" : "FAILURE: ksValueName = %s\n", key.c_str());
    }
}

void CDevice::CDeleteRegistryValues(CDevNode& node, const char* listName)
{
    DvLogEntry("CDevice::CDeleteRegistryValues\n");
    char driver[261] {};
    DWORD size = sizeof driver - 1;
    if (node.GetClassDeviceRegistryProperty(SPDRP_DRIVER, reinterpret_cast<BYTE*>(driver), &size)) {
        const std::string driverKey = std::string(kClass) + driver + "\\";
        CReg reg(HKEY_LOCAL_MACHINE);
        RegValueList values;
        reg.EnumValues((std::string(m_szDeviceKey) + "\\" + listName).c_str(), values);
        for (KPosition p = values.GetHeadPosition(); p != kNoPosition;) {
            const RegValueInfo* value = values.GetNext(p);
            const std::string key = driverKey + value->name.TextOrEmpty();
            const std::string data = value->data.TextOrEmpty();
            if (reg.IsKeyExist(key.c_str())) {
                reg.DeleteValue(key.c_str(), data.c_str());
            } else if (const size_t slash = data.rfind('\\'); slash != std::string::npos) {
                reg.DeleteValue((driverKey + data.substr(0, slash)).c_str(), data.substr(slash + 1).c_str());
            }
        }
    }
    DvLogExit("CDevice::CDeleteRegistryValues\n");
}

}  // namespace dvprep
