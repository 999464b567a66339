// Programs the installation INI files run: setup programs, Windows Installer packages and InstallShield
// setups, each optionally tied to the device so that its program-list entry is hidden and its uninstall
// command runs when the device is removed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_status.h"
#include "debug_log.h"
#include "file_utils.h"
#include "ini_file.h"
#include "k_string.h"
#include "k_string_list.h"
#include "reg.h"
#include "setup/profile_api.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/core/winreg.h"
#include "user/files/win_files.h"
#include "user/process/win_processes.h"

namespace dvprep {

namespace {

// ReadProfileSectionValue writes up to this many bytes and takes no size argument, so the buffer
// handed to it must be at least this large.
constexpr DWORD kFieldSize = 260;
// Read buffers are one zeroed byte longer than this, so a value stored without its terminator
// still ends in a null.
constexpr DWORD kRegTextSize = 520;
// Waiting time is counted in whole slices: a time-out of 2500 ms runs out after the third slice,
// at 3000 ms.
constexpr DWORD kWaitSliceMs = 1000;
constexpr DWORD kDriverSettleMs = 3000;
constexpr DWORD kProfileSectionSize = 1000;
constexpr char kProducts[] = "Installer\\Products";
constexpr char kUserProducts[] = "Software\\Microsoft\\Installer\\Products";

// Flags of an "InstallApp" line.
constexpr DWORD kTieToDevice = 0x1;
// Without this flag the names that show the program in the program list are taken away once it is
// installed.
constexpr DWORD kStayVisible = 0x2;
// The program counts as ended as soon as it has started, so the steps after it may run while it is
// still working.
constexpr DWORD kNoWait = 0x4;
// The wait comes before the program starts, not after it.
constexpr DWORD kWaitForDriver = 0x8;

// Exit codes of an uninstall command that leave the program gone: done, not installed, done with a
// restart started or needed.
bool UninstallSucceeded(DWORD exitCode)
{
    // 1605 belongs here so that the entry of a product already removed by other means is still
    // cleared away.
    return exitCode == 0 || exitCode == 1605 || exitCode == 1641 || exitCode == 3010;
}

// Reads one field of the section's InstallApp line with the given number, counted from 0. A field
// that is not found gives an empty text; callers that must tell the two apart pass present.
std::string Field(CInf& inf, const char* section, DWORD field, DWORD line, bool* present = nullptr)
{
    char text[kFieldSize] {};
    const bool found = inf.GetLineField(section, "InstallApp", 0, text, field, line);
    if (present) {
        *present = found;
    }
    return found ? text : "";
}

// Returns the value as text, or an empty text when it can't be read. Callers that treat a missing
// value differently from an empty one pass found.
std::string ReadText(CReg& reg, const std::string& path, const char* name, bool* found = nullptr)
{
    char text[kRegTextSize + 1] {};
    DWORD type = 0;
    DWORD size = kRegTextSize;
    const bool ok = reg.ReadValue(path.c_str(), name, &type, reinterpret_cast<BYTE*>(text), &size) != 0;
    if (found) {
        *found = ok;
    }
    return ok ? text : "";
}

void WriteText(CReg& reg, const std::string& path, const char* name, const std::string& text)
{
    // The size counts the terminating null, as registry strings are stored with it.
    reg.WriteStringValue(path.c_str(), name, text.c_str(), DWORD(text.size() + 1));
}

// Folders count as existing too, since only the attributes are asked for.
bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ContainsText(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

// The setup's folder (the INI's folder, a backslash and field 1 up to its last backslash) and file name.
void SplitSetupPath(const char* iniFolder, const std::string& field1, std::string* folder, std::string* file)
{
    const size_t slash = field1.rfind('\\');
    *folder = std::string(iniFolder) + "\\" + (slash == std::string::npos ? "" : field1.substr(0, slash + 1));
    *file = slash == std::string::npos ? field1 : field1.substr(slash + 1);
}

// The product's InstallShield information folder, with its trailing backslash; empty without the GUID.
std::string InformationFolder(const std::string& setupFolder)
{
    // SETUP.INI next to the setup names the product. The GUID is expected there without braces,
    // because they are added when the folder is put together.
    char guid[kFieldSize] {};
    if (!ReadProfileSectionValue((setupFolder + "SETUP.INI").c_str(), "Startup", "ProductGUID", guid)) {
        return {};
    }
    CReg reg(HKEY_LOCAL_MACHINE);
    char programFiles[kFieldSize + 1] {};
    DWORD type = 0;
    DWORD size = kFieldSize;
    reg.ReadValue("Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", &type,
                  reinterpret_cast<BYTE*>(programFiles), &size);
    return std::string(programFiles) + "\\InstallShield Installation Information\\{" + guid + "}\\";
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    // Text of blanks only must leave here, because substr would throw on a start of npos.
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Ended also stands for a program started with kNoWait, which may still be running. StillRunning
// comes only from a wait that timed out.
enum class RunOutcome { NotStarted, Ended, StillRunning };

// Starts the command line and waits for it in slices up to the time-out (0: without limit).
RunOutcome RunCommand(const char* commandLine, DWORD flags, DWORD timeoutMs, DWORD* exitCode)
{
    // CreateProcessA takes a writable command line, so the constant text is copied first.
    std::string line(commandLine);
    line.push_back('\0');
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    // No separate application name is given, so Windows takes the program from the start of the
    // command line. Paths with spaces therefore need the quotes that InstallApp puts around them.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        DvLog("Failed CreateProcess %s : GetLastError = %d\n", commandLine, int(GetLastError()));
        return RunOutcome::NotStarted;
    }
    RunOutcome outcome = RunOutcome::Ended;
    if (!(flags & kNoWait)) {
        DWORD waited = 0;
        // A time-out only ends the waiting; the process itself is left running.
        while (WaitForSingleObject(info.hProcess, kWaitSliceMs) == WAIT_TIMEOUT) {
            waited += kWaitSliceMs;
            if (timeoutMs != 0 && waited >= timeoutMs) {
                DvLog("Time Out - %d\n", int(waited));
                outcome = RunOutcome::StillRunning;
                break;
            }
        }
    }
    if (exitCode) {
        *exitCode = 0;
        // For a process that is still running this gives STILL_ACTIVE (259), so a caller has to
        // look at the outcome before the code.
        GetExitCodeProcess(info.hProcess, exitCode);
    }
    // Closing the handles doesn't end the process; it only gives up this program's hold on it.
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return outcome;
}

}  // namespace

// Finds a key of an INI section, ignoring case and the blanks around name and value. When the key
// is missing the caller's buffer stays untouched, and IsInstallShieldResultOk relies on that for
// its default.
bool ReadProfileSectionValue(const char* file, const char* section, const char* key, char* value)
{
    char buffer[kProfileSectionSize] {};
    const DWORD length = GetPrivateProfileSectionA(section, buffer, kProfileSectionSize, file);
    // The section arrives as null-terminated entries one after the other, closed by an empty one,
    // so each step skips the text and its null.
    for (const char* entry = buffer; entry < buffer + length && *entry; entry += std::strlen(entry) + 1) {
        const char* equals = std::strchr(entry, '=');
        if (!equals) {
            continue;
        }
        const std::string name = Trim(std::string(entry, equals));
        if (EqualNoCase(name.c_str(), key)) {
            std::snprintf(value, kFieldSize, "%s", Trim(equals + 1).c_str());
            return true;
        }
    }
    return false;
}

// Ends the first running process of that name that can be opened, and returns whether that worked.
// Others of the same name keep running.
bool TerminateProcessByName(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ended = false;
    PROCESSENTRY32 entry {};
    // Process32First fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (!EqualNoCase(entry.szExeFile, name)) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            // A process that can't be opened is passed over, and the search goes on for another of
            // the same name.
            continue;
        }
        ended = TerminateProcess(process, 0) != FALSE;
        CloseHandle(process);
        break;
    }
    CloseHandle(snapshot);
    return ended;
}

// This text is stored as CorrespondingDevice when a program is tied and compared again on removal.
// It has to be set before either step, and to the same text, though case doesn't matter.
void CINIFile::SetDriverPath(const char* driverPath)
{
    std::snprintf(m_szDriverPath, sizeof m_szDriverPath, "%s", driverPath);
}

// True means that the program was started, not that it succeeded; one that outlasts its time-out
// gives true as well.
bool CINIFile::StartAnApp(const char* commandLine, DWORD flags, DWORD timeoutMs)
{
    DvLog("CINIFile::StartAnApp : %s\n", commandLine);
    return RunCommand(commandLine, flags, timeoutMs, nullptr) != RunOutcome::NotStarted;
}

// Works through the InstallApp lines until one has no field 1. The fields are: 1 path, 2
// arguments, 3 decimal flags, 4 display name, 5 extra uninstall arguments, 6 process to end before
// removal, 7 and 8 the limits in seconds for the program and the driver.
void CINIFile::InstallApp(const char* appSection)
{
    DvLogEntry("CINIFile::InstallApp : %s\n", appSection);
    // Both limits live outside the loop, so a value given on one line holds for the later lines
    // that have none: 60 in field 7 sets 60000 ms until another line changes it.
    DWORD programWaitMs = kProgramWaitMs;
    DWORD driverWaitMs = kDriverWaitMs;
    for (DWORD n = 0;; ++n) {
        bool present = false;
        const std::string path = Field(m_inf, appSection, 1, n, &present);
        if (!present) {
            break;
        }
        std::string upper = path;
        for (char& c : upper) {
            c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        const bool msi = ContainsText(upper, ".MSI");
        // A colon marks a path with a drive letter, which is used as it stands; other paths start
        // at the INI's folder.
        const bool full = ContainsText(path, ":");
        DWORD flags = 0;
        std::string command;
        if (full) {
            command = "\"" + path + "\"";
        } else {
            std::string joined = std::string(m_inf.Folder()) + "\\" + path;
            std::vector<char> buffer(joined.begin(), joined.end());
            buffer.push_back('\0');
            // The parent steps are collapsed in place, hence the writable copy in a vector.
            CollapseParentDirs(buffer.data());
            command = "\"" + std::string(buffer.data()) + "\"";
            if (msi) {
                // A package from the INI's folder is tied to the device even if field 3 doesn't
                // ask for it. One with a full path needs the flag.
                flags |= kTieToDevice;
            }
        }
        if (msi) {
            command = "msiexec.exe /i " + command;
        }
        // Nothing is put between the closing quote and field 2, so the field has to bring its own
        // leading space.
        command += Field(m_inf, appSection, 2, n);
        // The number is decimal: 9 is 0x1 plus 0x8, a tied program that waits for the driver. A
        // missing field reads as 0 and leaves only what was set above.
        flags |= DWORD(std::strtoul(Field(m_inf, appSection, 3, n).c_str(), nullptr, 10));
        bool has = false;
        const std::string wait7 = Field(m_inf, appSection, 7, n, &has);
        if (has) {
            programWaitMs = DWORD(std::strtoul(wait7.c_str(), nullptr, 10)) * 1000;
        }
        const std::string wait8 = Field(m_inf, appSection, 8, n, &has);
        if (has) {
            driverWaitMs = DWORD(std::strtoul(wait8.c_str(), nullptr, 10)) * 1000;
        }
        char repair[kFieldSize * 2] {};
        // Adds a repair response file if the same setup is already installed.
        if (GetInstallShieldRepairArgument(path.c_str(), repair)) {
            command += repair;
        }
        if (flags & kWaitForDriver) {
            CAudioStatus status;
            // The program is started whether or not the driver comes up in time; only the extra
            // settling pause depends on the answer.
            if (status.WaitUntilQuintoraAudioDeviceRunning(driverWaitMs)) {
                Sleep(kDriverSettleMs);
            }
        }
        if (!StartAnApp(command.c_str(), flags, programWaitMs)) {
            continue;
        }
        bool hasDisplayName = false;
        const std::string displayName = Field(m_inf, appSection, 4, n, &hasDisplayName);
        // Tying needs all three: a good result, the flag, and a display name, since the uninstall
        // entry is looked up by that name.
        if (!IsInstallShieldResultOk(path.c_str(), command.c_str()) || !(flags & kTieToDevice) || !hasDisplayName) {
            continue;
        }
        const std::string arguments = Field(m_inf, appSection, 5, n);
        const std::string process = Field(m_inf, appSection, 6, n);
        CopyInstallShieldRemoveFile(path.c_str());
        // The entry may sit under either key. Where no display name matches, the call returns
        // without changing anything.
        for (const char* key : { kUninstallKey, kUninstallKeyWow64 }) {
            SetupUninstallAppWithDevice(key, displayName.c_str(), arguments.c_str(), process.c_str(), flags);
        }
    }
    DvLogExit("CINIFile::InstallApp\n");
}

// A copy of the setup file in the InstallShield information folder shows that the product is
// installed. Only then is the repair file looked up, and the option is returned with its leading
// space, ready to append. The buffer must hold twice kFieldSize.
bool CINIFile::GetInstallShieldRepairArgument(const char* path, char* argument)
{
    std::string folder;
    std::string file;
    SplitSetupPath(m_inf.Folder(), path, &folder, &file);
    const std::string information = InformationFolder(folder);
    if (information.empty() || !FileExists(information + file)) {
        return false;
    }
    for (const char* name : { "SetupRepair.iss", "SetupRepare.iss" }) {
        if (FileExists(folder + name)) {
            std::snprintf(argument, kFieldSize * 2, " /F1\"%s%s\"", folder.c_str(), name);
            return true;
        }
    }
    return false;
}

void CINIFile::CopyInstallShieldRemoveFile(const char* path)
{
    std::string folder;
    std::string file;
    SplitSetupPath(m_inf.Folder(), path, &folder, &file);
    const std::string information = InformationFolder(folder);
    if (information.empty()) {
        return;
    }
    for (const char* name : { "SetupRemove.iss", "Uninstsetup.iss" }) {
        if (FileExists(folder + name)) {
            // The removal answers are stored under the fixed name Setup.iss; FALSE lets them
            // replace a file already there.
            CopyFileA((folder + name).c_str(), (information + "Setup.iss").c_str(), FALSE);
            return;
        }
    }
}

bool CINIFile::IsInstallShieldResultOk(const char* path, const char* commandLine)
{
    std::string folder;
    std::string file;
    SplitSetupPath(m_inf.Folder(), path, &folder, &file);
    // Without a log the result stays "0", so programs that write none count as successful.
    char result[kFieldSize] = "0";
    if (!ReadProfileSectionValue((folder + "SETUP.LOG").c_str(), "ResponseResult", "ResultCode", result)) {
        const std::string line(commandLine);
        size_t at = std::string::npos;
        for (const char* option : { "/F2", "-F2", "/f2", "-f2" }) {
            if ((at = line.find(option)) != std::string::npos) {
                break;
            }
        }
        if (at != std::string::npos) {
            // The name runs from behind the option to the next slash, or else to the next dash.
            // From /f2"C:\Temp\r.log" /x it takes "C:\Temp\r.log" with a trailing space, and the
            // quotes and the space are then removed.
            std::string name = line.substr(at + 3);
            size_t cut = name.find('/');
            if (cut == std::string::npos) {
                cut = name.find('-');
            }
            name = name.substr(0, cut);
            name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
            ReadProfileSectionValue(Trim(name).c_str(), "ResponseResult", "ResultCode", result);
        }
    }
    DvLog("CINIFile::IsInstallShieldResultOk : ResultCode = %s\n", result);
    return EqualNoCase(result, "0");
}

// Finds the entry by its display name, turns its command into a removal, marks entry and product
// with the driver path and, unless kStayVisible is set, hides both.
void CINIFile::SetupUninstallAppWithDevice(const char* uninstallKey, const char* displayName, const char* arguments,
                                           const char* processName, DWORD flags)
{
    CReg reg(HKEY_LOCAL_MACHINE);
    KStringList subkeys;
    reg.EnumKeys(uninstallKey, subkeys);
    std::string entry;
    for (KPosition p = subkeys.GetHeadPosition(); p != kNoPosition;) {
        const std::string path = std::string(uninstallKey) + "\\" + subkeys.GetNext(p);
        if (EqualNoCase(ReadText(reg, path, "DisplayName").c_str(), displayName)) {
            entry = path;
            break;
        }
    }
    if (entry.empty()) {
        return;
    }
    DvLog("CINIFile::SetupUninstallAppWithDevice : %s\n", entry.c_str());
    std::string uninstall = ReadText(reg, entry, "UninstallString");
    size_t at = uninstall.find("/I");
    if (at == std::string::npos) {
        at = uninstall.find("/i");
    }
    if (at != std::string::npos) {
        // For Windows Installer /I installs or changes a product and /X removes it: MsiExec.exe
        // /I{GUID} becomes MsiExec.exe /X{GUID}.
        uninstall[at + 1] = 'X';
        WriteText(reg, entry, "UninstallString", uninstall);
    }
    // The user's own products are searched first, and the search stops at the first root that has
    // the product.
    for (HKEY root : { HKEY_CURRENT_USER, HKEY_CLASSES_ROOT }) {
        CReg products(root);
        const char* base = root == HKEY_CURRENT_USER ? kUserProducts : kProducts;
        KStringList keys;
        products.EnumKeys(base, keys);
        std::string product;
        for (KPosition p = keys.GetHeadPosition(); p != kNoPosition;) {
            const std::string path = std::string(base) + "\\" + keys.GetNext(p);
            if (EqualNoCase(ReadText(products, path, "ProductName").c_str(), displayName)) {
                product = path;
                break;
            }
        }
        if (product.empty()) {
            continue;
        }
        if (!(flags & kStayVisible)) {
            // The name is saved before it is deleted, because RestoreProductName gives it back
            // from this value.
            WriteText(products, product, "ProductNameTemp", ReadText(products, product, "ProductName"));
            products.DeleteValue(product.c_str(), "ProductName");
        }
        WriteText(products, product, "CorrespondingDevice", m_szDriverPath);
        break;
    }
    // A field of a single character counts as not given. Reading the command again keeps the X
    // written above.
    if (std::strlen(arguments) > 1) {
        WriteText(reg, entry, "UninstallString", ReadText(reg, entry, "UninstallString") + " " + arguments);
    }
    // UninstallAppsInstalledByINIFile recognises the entries it has to remove by this mark.
    WriteText(reg, entry, "CorrespondingDevice", m_szDriverPath);
    if (std::strlen(processName) > 1) {
        WriteText(reg, entry, "ProcessName", processName);
    }
    if (!(flags & kStayVisible)) {
        // The Windows program list leaves out entries without a DisplayName.
        reg.DeleteValue(entry.c_str(), "DisplayName");
    }
}

namespace {

// Gives the first product entry tied to the device its name back.
void RestoreProductName(HKEY root, const char* base, const char* driverPath)
{
    CReg products(root);
    KStringList keys;
    products.EnumKeys(base, keys);
    for (KPosition p = keys.GetHeadPosition(); p != kNoPosition;) {
        const std::string path = std::string(base) + "\\" + keys.GetNext(p);
        bool hidden = false;
        const std::string name = ReadText(products, path, "ProductNameTemp", &hidden);
        // Only a product with a saved name is touched, so those left visible keep both their name
        // and their mark.
        if (hidden && EqualNoCase(ReadText(products, path, "CorrespondingDevice").c_str(), driverPath)) {
            WriteText(products, path, "ProductName", name);
            products.DeleteValue(path.c_str(), "ProductNameTemp");
            products.DeleteValue(path.c_str(), "CorrespondingDevice");
            return;
        }
    }
}

}  // namespace

// Runs the uninstall command of the entries tied to this device under the given key. Returns true
// only if a program that was visible in the list has been removed.
bool CINIFile::UninstallAppsInstalledByINIFile(const char* uninstallKey)
{
    DvLogEntry("CINIFile::UninstallAppsInstalledByINIFile : %s\n", uninstallKey);
    bool result = false;
    CReg reg(HKEY_LOCAL_MACHINE);
    KStringList subkeys;
    // The names are collected before the loop, so deleting an entry inside it doesn't disturb the
    // walk.
    reg.EnumKeys(uninstallKey, subkeys);
    for (KPosition p = subkeys.GetHeadPosition(); p != kNoPosition;) {
        const std::string entry = std::string(uninstallKey) + "\\" + subkeys.GetNext(p);
        bool hasCommand = false;
        const std::string command = ReadText(reg, entry, "UninstallString", &hasCommand);
        if (!hasCommand || !EqualNoCase(ReadText(reg, entry, "CorrespondingDevice").c_str(), m_szDriverPath)) {
            continue;
        }
        // The product names go back before the command runs, so the uninstaller meets the product
        // data under their usual names.
        RestoreProductName(HKEY_CURRENT_USER, kUserProducts, m_szDriverPath);
        RestoreProductName(HKEY_CLASSES_ROOT, kProducts, m_szDriverPath);
        bool visible = false;
        // Hidden entries lost their DisplayName at installation, so finding one means the user
        // could see the program.
        ReadText(reg, entry, "DisplayName", &visible);
        bool hasProcess = false;
        const std::string process = ReadText(reg, entry, "ProcessName", &hasProcess);
        if (hasProcess) {
            // A running program could hold its files open during the removal.
            TerminateProcessByName(process.c_str());
        }
        DvLog("CINIFile::UninstallAppsInstalledByINIFile : %s\n", command.c_str());
        DWORD exitCode = 0;
        const RunOutcome outcome = RunCommand(command.c_str(), 0, kUninstallWaitMs, &exitCode);
        if (outcome == RunOutcome::NotStarted) {
            continue;
        }
        if (outcome == RunOutcome::StillRunning || !UninstallSucceeded(exitCode)) {
            // The program is still there: its entry and product keys stay for another removal.
            if (outcome == RunOutcome::StillRunning) {
                DvLog("Uninstall failed, %s : still running after %d ms\n", entry.c_str(), int(kUninstallWaitMs));
            } else {
                DvLog("Uninstall failed, %s : exit code = %d\n", entry.c_str(), int(exitCode));
            }
            // The mark outlives this call, so a failure under one uninstall key still counts after
            // another key went well.
            m_bTiedUninstallFailed = 1;
            continue;
        }
        reg.DeleteKey(entry.c_str(), false, false, false);
        if (visible) {
            result = true;
        }
    }
    DvLogExit("CINIFile::UninstallAppsInstalledByINIFile : bRetVal = %d\n", result);
    return result;
}

// Has to come after the uninstall calls, because it goes by the failure mark they leave. It
// deletes the product entries that still carry this device's mark.
void CINIFile::RemoveTiedProgramEntries(bool removedVisible)
{
    DvLogEntry("CINIFile::RemoveTiedProgramEntries : %d\n", removedVisible);
    if (m_bTiedUninstallFailed) {
        DvLog("A tied program was not removed: its product entries stay\n");
    } else {
        CReg products(HKEY_CLASSES_ROOT);
        KStringList keys;
        products.EnumKeys(kProducts, keys);
        for (KPosition p = keys.GetHeadPosition(); p != kNoPosition;) {
            const std::string path = std::string(kProducts) + "\\" + keys.GetNext(p);
            if (EqualNoCase(ReadText(products, path, "CorrespondingDevice").c_str(), m_szDriverPath)) {
                products.DeleteKey(path.c_str(), false, false, false);
            }
        }
    }
    if (removedVisible && !m_bCloseARWindowScheduled) {
        // The mark keeps a second call on the same object from scheduling the window handling
        // again.
        m_bCloseARWindowScheduled = 1;
        SetupForNewInstance(",CloseARWindow", nullptr);
    }
    DvLogExit("CINIFile::RemoveTiedProgramEntries\n");
}

}  // namespace dvprep
