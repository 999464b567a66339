// The device key's setup parameters in their fixed order, each step in the modes it belongs to: the
// program and the device request after an installation, the installed INF's files kept for the removal,
// the per-user registry lines and the localized media-category names.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "device.h"
#include "file_utils.h"
#include "inf.h"
#include "install_path.h"
#include "localized_names.h"
#include "os_version.h"
#include "private_file.h"
#include "reg.h"
#include "user/core/win_device_io.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/files/file_constants.h"
#include "user/files/win_file_io.h"
#include "user/files/win_files.h"
#include "user/process/win_processes.h"

namespace dvprep {

namespace {

// ReadDeviceText and ReadDriverText clear this many bytes through a bare pointer, so each buffer
// given to them must be at least this long.
constexpr DWORD kTextSize = 260;
constexpr DWORD kQarpAccessBits = 0x88000;
constexpr DWORD kQarpInputSize = 24;
constexpr DWORD kQarpMarker = 0x3E8;               // bytes 20 to 23 of the request
constexpr DWORD kQarpPauseMs = 1000;
constexpr char kTempInfName[] = "WxTemp.INI";

// A REG_SZ (or any) value of the device key's subkey, NUL-terminated in a 260-byte buffer.
bool ReadDeviceText(const char* deviceKey, const char* subkey, const char* name, char* buffer)
{
    CReg reg(HKEY_LOCAL_MACHINE);
    // The subkey is appended as it stands and must bring its own leading backslash, as in \QARP.
    const std::string path = std::string(deviceKey) + subkey;
    DWORD type = 0;
    // One byte less than the buffer, so that a value stored without its terminator still ends at a
    // zero.
    DWORD size = kTextSize - 1;
    std::memset(buffer, 0, kTextSize);
    return reg.ReadValue(path.c_str(), name, &type, reinterpret_cast<BYTE*>(buffer), &size) != 0;
}

// Has the same buffer rules as ReadDeviceText, but reads from the driver key that the node gives
// access to.
bool ReadDriverText(CDevNode& node, const char* name, char* buffer)
{
    DWORD type = 0;
    DWORD size = kTextSize - 1;
    std::memset(buffer, 0, kTextSize);
    return node.ReadDriverKeyValue(name, &type, reinterpret_cast<BYTE*>(buffer), &size) != 0;
}

// The INF's name and the device's matching ID from the driver key, logged; false when either is missing.
bool ReadInfAndMatchingId(CDevNode& node, char* infName, char* matchingId)
{
    if (!ReadDriverText(node, "InfPath", infName)) {
        return false;
    }
    DvLog("InfPath = %s\n", infName);
    if (!ReadDriverText(node, "MatchingDeviceId", matchingId)) {
        return false;
    }
    DvLog("szMatchingDeviceId = %s\n", matchingId);
    return true;
}

// The installed INF's per-user AddReg lines for the matching ID.
struct AddRegList : KList<AddRegInfo> {
    ~AddRegList() { FreeAll(); }
};

// Used both by the check that decides whether to defer the post-installation and by the method
// that writes the lines, so the two work from the same data. An INF name of oem5.inf with Windows
// in C:\Windows gives C:\Windows\INF\oem5.inf.
void CollectHKCULines(const char* infName, const char* matchingId, AddRegList& lines)
{
    char windows[kTextSize] {};
    GetWindowsDirectoryA(windows, kTextSize);
    char infFile[kTextSize * 2];
    std::snprintf(infFile, sizeof infFile, "%s\\INF\\%s", windows, infName);
    DvLog("szInfFile = %s\n", infFile);
    CInf inf;
    inf.OpenINF(infFile);
    inf.GetDeviceAddRegInfo(matchingId, "HKCU", lines);
}

// SetupAPI has already unquoted the INF's fields and replaced its %strings%: a field that holds a
// separator, a quote or a '%', or blanks at its ends, is quoted again so the temporary INF reads back the
// same text.
std::string InfField(const char* text)
{
    const std::string field(text ? text : "");
    // An empty field counts as plain and stays empty, which still keeps its place between the
    // commas of the line.
    const bool plain = field.find_first_of(",;\"%") == std::string::npos &&
                       (field.empty() || (field.front() != ' ' && field.front() != '\t' && field.back() != ' ' &&
                                          field.back() != '\t'));
    if (plain) {
        return field;
    }
    std::string quoted = "\"";
    // Inside quotes, a quote and a percent sign are each written twice: the text 5% "x" becomes
    // "5%% ""x""".
    for (char c : field) {
        if (c == '"') {
            quoted += "\"\"";
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace

// Runs the steps by testing mode bits, so one mode can pass through several of the blocks. With
// kModeAllowInstall alone only the CDeleteRegValues step runs and the result is 0. The result
// comes from DeleteDeviceFiles alone; failures of the other steps do not reach the caller.
DWORD CDevice::ProcessINFDefinedSetupParms(CDevNode& node)
{
    DvLogEntry("CDevice::ProcessINFDefinedSetupParms : dwDvPrepMode = 0x%X\n", unsigned(m_dwDvPrepMode));
    const DWORD mode = m_dwDvPrepMode;
    DWORD result = 0;
    if (mode & (kModeInstallPre | kModeInstallPost | kModeRemovePre | kModeRemovePost | kModeUpgradePre |
                kModeUpgradePost)) {
        // Programs and services are stopped before the files are deleted, since Windows does not
        // delete a program file that is still running or a driver that is loaded.
        StopRequestedApps();
        StartRequestedApps();
        StopRequestedServices();
        StartRequestedServices();
        result = DeleteDeviceFiles();
        DeleteRegistryValues();
        DeleteRegistryKeys();
    }
    // In the two post modes the request goes to the driver before RunQARPExecName starts the
    // program; in kModeRemovePre it is sent without the program.
    if (mode & (kModeInstallPost | kModeUpgradePost | kModeRemovePre)) {
        SendQARPMessage();
    }
    if (mode & kModeAllowInstall) {
        CDeleteRegistryValues(node, "CDeleteRegValues");
    }
    if (mode & (kModeInstallPost | kModeUpgradePost)) {
        RunQARPExecName();
        if (!IsWinVistaOS()) {
            SetINFFilesForDeletion(node);
        }
        RegWriteHKCUWorkAround(node);
        // A first installation has no device key yet when its pre-installation run comes: its names are
        // written now, unless that run wrote them.
        if (!HasLocalizedNames()) {
            InstallLocalizedNames(node);
        }
    }
    if (mode & kModeRemovePre) {
        RemoveLocalizedNames();
    }
    if (mode & (kModeInstallPre | kModeUpgradePre)) {
        InstallLocalizedNames(node);
    }
    DvLogExit("CDevice::ProcessINFDefinedSetupParms : dwRetVal = %d\n", int(result));
    return result;
}

// Starts the command from the device key and does not wait for it. A missing value simply means
// that there is nothing to run.
void CDevice::RunQARPExecName()
{
    char command[kTextSize];
    if (!ReadDeviceText(m_szDeviceKey, "\\QARP", "ExecName", command)) {
        return;
    }
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    if (CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        // Closing the handles does not end the process; it only gives up this side's references,
        // which would otherwise leak in the host process.
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
}

// Sends one control request to the driver named in the device key. Both ControlCode and DriverName
// must be there; a device that lacks either gets no request and nothing is logged.
void CDevice::SendQARPMessage()
{
    const std::string path = std::string(m_szDeviceKey) + "\\QARP\\SendMessage";
    CReg reg(HKEY_LOCAL_MACHINE);
    DWORD type = 0;
    DWORD code = 0;
    DWORD size = sizeof code;
    char driver[kTextSize] {};
    if (reg.ReadValue(path.c_str(), "ControlCode", &type, reinterpret_cast<BYTE*>(&code), &size) == 0 ||
        !ReadDeviceText(m_szDeviceKey, "\\QARP\\SendMessage", "DriverName", driver)) {
        return;
    }
    HANDLE device = CreateFileA(driver, 0, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return;
    }
    BYTE input[kQarpInputSize] {};
    // The marker fills the last four of the 24 bytes, and the zeroed array keeps the others at 0.
    std::memcpy(input + 20, &kQarpMarker, sizeof kQarpMarker);
    DWORD returned = 0;
    // The access bits are merged before the shift: a ControlCode of 1 gives 0x88001, which shifted
    // left by two is 0x220004.
    if (DeviceIoControl(device, (code | kQarpAccessBits) << 2, input, sizeof input, nullptr, 0, &returned, nullptr)) {
        // The pause follows only an accepted request, and the device is still open during it. It
        // holds up the calling installation for a second.
        Sleep(kQarpPauseMs);
    }
    CloseHandle(device);
}

// Records the names of the installed INF and of the two files that share its base name under the
// device's Files key. Nothing is written unless that key already exists.
void CDevice::SetINFFilesForDeletion(CDevNode& node)
{
    char infName[kTextSize];
    if (!ReadDriverText(node, "InfPath", infName)) {
        return;
    }
    const size_t length = std::strlen(infName);
    CReg reg(HKEY_LOCAL_MACHINE);
    const std::string files = std::string(m_szDeviceKey) + "\\Files";
    char ignored[kTextSize];
    // The length test must come before the subtractions of 3 below, which would wrap around for a
    // shorter name. The DisableINFDeletetion value works by its mere presence, whatever its data.
    if (length < 3 || !reg.IsKeyExist(files.c_str()) ||
        ReadDeviceText(m_szDeviceKey, "\\Files", "DisableINFDeletetion", ignored)) {
        return;
    }
    std::string pnf(infName);
    // Only the first letter of the extension changes: oem12.inf has nine characters, so index 6
    // turns it into oem12.pnf. The catalog name keeps the first six characters and becomes
    // oem12.cat.
    pnf[length - 3] = 'p';
    const std::string cat = std::string(infName, length - 3) + "cat";
    const std::string infKey = files + "\\INF";
    const std::string catKey = files + "\\CAT";
    reg.CreateKeyPath(infKey.c_str());
    reg.WriteStringValue(infKey.c_str(), infName, infName, DWORD(length + 1));
    // The changed name is as long as the INF's, so length + 1 covers its terminator too.
    reg.WriteStringValue(infKey.c_str(), pnf.c_str(), pnf.c_str(), DWORD(length + 1));
    reg.CreateKeyPath(catKey.c_str());
    // The value name is fixed here, so a later installation replaces the catalog recorded before,
    // while the INF and PNF entries are named after their files and add up.
    reg.WriteStringValue(catKey.c_str(), "CatName", cat.c_str(), DWORD(cat.size() + 1));
}

// Writes the device's HKCU lines by way of a small temporary INF: the lines are collected from the
// installed INF, put under an AddReg section of their own, and that section is installed by
// itself. This leaves the rest of the device's INF untouched. With no lines found, the section is
// simply empty.
void CDevice::RegWriteHKCUWorkAround(CDevNode& node)
{
    DvLogEntry("CDevice::RegWriteHKCUWorkAround\n");
    char infName[kTextSize];
    char matchingId[kTextSize];
    if (!ReadInfAndMatchingId(node, infName, matchingId)) {
        DvLogExit("CDevice::RegWriteHKCUWorkAround\n");
        return;
    }
    AddRegList lines;
    CollectHKCULines(infName, matchingId, lines);
    char tempPath[kTextSize * 2];
    char folder[kTextSize] {};
    GetWindowsTempFolder(folder, true);
    // The format puts nothing between the two parts, so the folder has to end in a backslash.
    std::snprintf(tempPath, sizeof tempPath, "%s%s", folder, kTempInfName);
    DvLog("szTempIniFile = %s\n", tempPath);
    {
        // The inner scope ends the file object before CInf opens the same path below.
        CPrivateFile file;
        if (!file.Create(tempPath)) {
            DvLogExit("CDevice::RegWriteHKCUWorkAround\n");
            return;
        }
        // TASKS is the section installed below, and its AddReg entry leads to TempEdit, whose
        // lines follow. The chain stops at the first write that fails.
        bool ok = file.Write("[Version]\r\n") && file.Write("Signature\t    = $CHICAGO$\r\n") &&
                  file.Write("[TASKS]\r\n") && file.Write("AddReg = TempEdit\r\n") && file.Write("[TempEdit]\r\n");
        for (KPosition position = lines.GetHeadPosition(); ok && position != kNoPosition;) {
            const AddRegInfo* line = lines.GetNext(position);
            // The fields go out in the order an AddReg line needs: root, key, value name, flags,
            // value. The temporary strings live until the whole call is over, so the c_str
            // pointers stay valid inside Printf.
            ok = file.Printf("%s,%s,%s,%s,%s\r\n", InfField(line->kRoot.Text()).c_str(),
                             InfField(line->kRegKey.Text()).c_str(), InfField(line->kValueName.Text()).c_str(),
                             InfField(line->kFlags.Text()).c_str(), InfField(line->kValue.Text()).c_str());
        }
        if (!ok) {
            DvLog("Failed writing %s\n", tempPath);
        }
    }
    {
        // This scope ends the CInf object before the temporary file is deleted.
        CInf temp;
        temp.OpenINF(tempPath);
        temp.InstallINFSection("TASKS", nullptr);
    }
    DeleteFileA(tempPath);
    DvLogExit("CDevice::RegWriteHKCUWorkAround\n");
}

// Only looks and writes nothing: it answers whether RegWriteHKCUWorkAround would find lines for
// this device. A null element, or a driver key without InfPath or MatchingDeviceId, gives false.
bool CDevice::IsRegWriteHKCUWorkAround(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    DvLogEntry("CDevice::IsRegWriteHKCUWorkAround\n");
    bool answer = false;
    if (element != nullptr) {
        CDevNode node;
        node.Attach(set, *element);
        char infName[kTextSize];
        char matchingId[kTextSize];
        if (ReadInfAndMatchingId(node, infName, matchingId)) {
            AddRegList lines;
            CollectHKCULines(infName, matchingId, lines);
            answer = lines.GetCount() != 0;
        }
    }
    DvLogExit("CDevice::IsRegWriteHKCUWorkAround : bRetVal = %d\n", answer);
    return answer;
}

// Appends one entry for each value of the LocalGuid key, with the GUID taken from the value's name
// and the label from its data. The answer tells whether the key had values, not whether every
// entry could be added.
bool CDevice::GetLocalizedGuids(KList<LocalGuidInfo>& list)
{
    const std::string path = std::string(m_szDeviceKey) + "\\LocalGuid";
    DvLog("KEY: szRegKey = %s\n", path.c_str());
    CReg reg(HKEY_LOCAL_MACHINE);
    RegValueList values;
    reg.EnumValues(path.c_str(), values);
    bool found = false;
    for (KPosition position = values.GetHeadPosition(); position != kNoPosition;) {
        const RegValueInfo* value = values.GetNext(position);
        DvLog("kGuid=%s, kLabel=%s\n", value->name.TextOrEmpty(), value->data.TextOrEmpty());
        found = true;
        auto* info = new LocalGuidInfo;
        info->kLabel.Assign(value->data.TextOrEmpty());
        info->kGuid.Assign(value->name.TextOrEmpty());
        if (list.AddTail(info) == kNoPosition) {
            delete info;
        }
    }
    DvLog("CDevice::GetLocalizedGuids : bRetVal = %d\n", found);
    return found;
}

void CDevice::RemoveLocalizedNames()
{
    LocalGuidList list;
    if (GetLocalizedGuids(list)) {
        DeleteLocalizedGuidNames(list);
    }
}

// Tells whether the writing step can be skipped, so true also stands for an empty list. One
// existing category key is enough, since InstallLocalizedNames works through the whole list in a
// single run.
bool CDevice::HasLocalizedNames()
{
    LocalGuidList list;
    if (!GetLocalizedGuids(list)) {
        return true;                                // nothing to write
    }
    CReg reg(HKEY_LOCAL_MACHINE);
    for (KPosition position = list.GetHeadPosition(); position != kNoPosition;) {
        const std::string key = std::string(kMediaCategoriesKey) + list.GetNext(position)->kGuid.TextOrEmpty();
        if (reg.IsKeyExist(key.c_str())) {
            return true;
        }
    }
    return false;
}

void CDevice::InstallLocalizedNames(CDevNode& node)
{
    LocalGuidList list;
    char folder[kTextSize] {};
    // HasSet is tested before Set and Element are used. Because the folder is looked up here too,
    // a failed lookup leaves the names already in the registry as they are.
    if (!GetLocalizedGuids(list) || !node.HasSet() ||
        !CInstallPath().FindDeviceInstallPath(node.Set(), node.Element(), folder, false)) {
        return;
    }
    DeleteLocalizedGuidNames(list);
    // MIXER.INI is applied before ALTMIXER.INI, and both work on the same list of GUIDs.
    SetLocalizedGuidNamesFromINI((std::string(folder) + "\\MIXER.INI").c_str(), list);
    SetLocalizedGuidNamesFromINI((std::string(folder) + "\\ALTMIXER.INI").c_str(), list);
}

}  // namespace dvprep
