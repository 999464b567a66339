/*
 * Handles the modem side of an INI run: it decides whether a modem INI applies, sets up the serial
 * port, steers Windows to a wanted COM number, and carries a changed modem name or a vanished wave
 * driver through the registry. Several methods work in pairs around the installation: the Save
 * methods record the old description and wave hardware ID in members, and the Check methods
 * compare them with what the driver key holds afterwards. ForceComPort likewise changes the port
 * map in its first phase and puts it back in the second. The device is reached through the owning
 * INI file object's node.
 */
#include "ini_modem.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "device.h"
#include "file_utils.h"
#include "ini_file.h"
#include "k_string.h"
#include "number_text.h"
#include "reg.h"
#include "user/core/serial_ports.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/files/win_file_io.h"
#include "user/core/win_system_info.h"
#include "user/crt/stdio.h"
#include "user/files/win_files.h"

namespace dvprep {

using crt::FILE, crt::fopen, crt::fgets, crt::fclose;

namespace {

constexpr DWORD kText = 260;
constexpr int kPieceSize = 259;                 // 258 characters a piece
// One bit for each port: 32 bytes of 8 bits cover the 256 ports of kMaxPort, so the two constants
// must change together.
constexpr size_t kComDbSize = 32;
constexpr int kPortAttempts = 11;
constexpr DWORD kPortWaitMs = 1000;
constexpr DWORD kMaxPort = 256;
constexpr char kDataFileName[] = "\\JOVMODEM.DAT";
constexpr char kUnimodem[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Unimodem\\DeviceSpecific\\";
constexpr char kTapi[] = "SOFTWARE\\Microsoft\\Ras\\Tapi Devices\\Unimodem";
constexpr char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kServices[] = "SYSTEM\\CurrentControlSet\\Services";
constexpr char kEnum[] = "System\\CurrentControlSet\\Enum\\";
constexpr char kModemWave[] = "System\\CurrentControlSet\\Enum\\MODEMWAVE";
constexpr char kClass[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\";

// The marker, scrambled so that it stands in the library as no readable text: each byte XOR its key.
constexpr unsigned char kScrambledMarker[kModemDataMarkerSize] = {
    0x2E, 0x9B, 0x44, 0xE1, 0x07, 0x6C, 0xB9, 0x12, 0xF4, 0x5D, 0x88, 0x33, 0xCA, 0x71, 0x1F, 0xA6, 0x58,
};
constexpr unsigned char kMarkerKey[kModemDataMarkerSize] = {
    0xB1, 0x02, 0xDD, 0x7A, 0x9E, 0xF5, 0x26, 0x8B, 0x6D, 0xC4, 0x11, 0xAA, 0x53, 0xE8, 0x80, 0x3F, 0xC1,
};

constexpr bool RenamesDevice(DWORD flags) { return (flags & kIniRenamesDevice) != 0; }
constexpr bool RemovesWaveDriver(DWORD flags) { return (flags & kIniModemWaveDriver) != 0; }

// Clears kText bytes first, so the caller's buffer must hold at least 260 characters. The size
// offered is one less, which leaves a zero at the end even when the stored value has no
// terminator.
bool ReadText(CReg& reg, const std::string& path, const char* name, char* text)
{
    DWORD type = 0;
    DWORD size = kText - 1;
    std::memset(text, 0, kText);
    return reg.ReadValue(path.c_str(), name, &type, reinterpret_cast<BYTE*>(text), &size) != 0;
}

bool WriteText(CReg& reg, const std::string& path, const char* name, const char* text)
{
    return reg.WriteStringValue(path.c_str(), name, text, DWORD(std::strlen(text) + 1));
}

bool ReadDriverText(CDevNode& node, const char* name, char* text)
{
    DWORD type = 0;
    DWORD size = kText - 1;
    std::memset(text, 0, kText);
    return node.ReadDriverKeyValue(name, &type, reinterpret_cast<BYTE*>(text), &size) != 0;
}

bool ReadWaveHardwareId(CDevNode& node, char* text)
{
    DWORD type = 0;
    DWORD size = kText - 1;
    std::memset(text, 0, kText);
    return node.ReadDriverSubKeyValue("WaveDriver", "WaveHardwareID", &type, reinterpret_cast<BYTE*>(text), &size) != 0;
}

// Port 1 is the lowest bit of byte 0. Port 10 gives byte 9 / 8 = 1 and bit 9 % 8 = 1, so 0x02 is
// set in the second byte. The range check keeps the index inside the 32 bytes and stops port 0
// from wrapping around.
void MarkPort(BYTE* comDb, DWORD port)
{
    if (port >= 1 && port <= kMaxPort) {
        comDb[(port - 1) / 8] |= BYTE(1u << ((port - 1) % 8));
    }
}

bool PortInUse(const BYTE* comDb, DWORD port)
{
    return port >= 1 && port <= kMaxPort && (comDb[(port - 1) / 8] & (1u << ((port - 1) % 8))) != 0;
}

}  // namespace

// The result has no terminating zero, so it must be compared by its size and not as a C string.
std::array<char, kModemDataMarkerSize> ModemDataMarker()
{
    std::array<char, kModemDataMarkerSize> marker {};
    for (size_t i = 0; i < kModemDataMarkerSize; ++i) {
        marker[i] = char(kScrambledMarker[i] ^ kMarkerKey[i]);
    }
    return marker;
}

bool CINIModem::DoINIFile(const char* path, DWORD flags)
{
    DvLogEntry("CINIModem::DoINIFile : pszINIFile = %s\n", path);
    // The override flag is tested first, so with it the data file is neither looked for nor
    // copied. Without it, a data file that is found and accepted makes the INI not apply, and the
    // port is then left alone too.
    const bool applies = (flags & kIniOverrideModemData) || !FindJovModemDatFile(path);
    if (applies && (flags & kIniConfigurePort)) {
        ConfigureCommPort();
    }
    DvLogExit("CINIModem::DoINIFile : bRetVal = %d\n", applies);
    return applies;
}

// A copy in the system folder takes precedence, and its content alone decides the answer.
// Otherwise the file is looked for beside the INI: "C:\drv\modem.ini" leads to
// "C:\drv\JOVMODEM.DAT".
bool CINIModem::FindJovModemDatFile(const char* iniPath)
{
    char system[kText] {};
    GetSystemDirectoryA(system, sizeof system);
    const std::string systemCopy = std::string(system) + kDataFileName;
    if (IsFileExist(systemCopy.c_str())) {
        return CheckJovModemDatFile(systemCopy.c_str());
    }
    std::string install(iniPath);
    const size_t slash = install.rfind('\\');
    install = (slash == std::string::npos ? install : install.substr(0, slash)) + kDataFileName;
    DvLog("ksInstallPath = %s\n", install.c_str());
    if (!IsFileExist(install.c_str())) {
        return false;
    }
    // FALSE lets the copy replace an existing target. The answer does not depend on whether the
    // copy succeeds.
    CopyFileA(install.c_str(), systemCopy.c_str(), FALSE);
    return true;
}

// Only pieces of exactly the marker's length are compared, and the last of them decides. A line's
// newline counts towards that length, because fgets keeps it. A file without such a piece, or one
// that cannot be opened, is accepted.
bool CINIModem::CheckJovModemDatFile(const char* path)
{
    FILE* file = fopen(path, "r");
    if (file == nullptr) {
        return true;
    }
    const std::array<char, kModemDataMarkerSize> marker = ModemDataMarker();
    bool valid = true;
    char piece[kPieceSize];
    while (fgets(piece, kPieceSize, file)) {
        if (std::strlen(piece) == kModemDataMarkerSize) {
            valid = std::memcmp(piece, marker.data(), kModemDataMarkerSize) == 0;
        }
    }
    fclose(file);
    return valid;
}

bool CINIModem::ConfigureCommPort()
{
    DvLogEntry("CINIModem::ConfigureCommPort\n");
    // One success is enough for the life of the object; later calls return at once without opening
    // the port again.
    if (m_bPortConfigured) {
        DvLogExit("CINIModem::ConfigureCommPort : bRetVal = 1\n");
        return true;
    }
    char port[kText] {};
    if (!ReadDriverText(m_pINIFile->Node(), "AttachedTo", port)) {
        DvLogExit("CINIModem::ConfigureCommPort : bRetVal = 0\n");
        return false;
    }
    // The device prefix is needed for COM10 and above, which CreateFile does not open by the bare
    // name.
    const std::string device = std::string("\\\\.\\") + port;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The port may not be there yet, so opening is tried 11 times with a second after each
    // failure. With the extra second below, giving up takes about 12 seconds.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            break;
        }
        DvLog("Failed CreateFile %s : GetLastError = %d\n", device.c_str(), int(GetLastError()));
        Sleep(kPortWaitMs);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        m_bPortConfigured = 0;
        Sleep(kPortWaitMs);
        DvLogExit("CINIModem::ConfigureCommPort : bRetVal = 0\n");
        return false;
    }
    // The total time-outs stay zero, so a read has no overall limit; once bytes arrive, a gap of
    // more than 1 ms ends it.
    COMMTIMEOUTS timeouts { .ReadIntervalTimeout = 1 };
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    // The current state is read first so that the fields not set below keep the driver's values.
    GetCommState(handle, &dcb);
    dcb.BaudRate = 115200;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    // Flow control is by hardware: CTS holds back sending here and RTS does so for the other side.
    // XON/XOFF is off in both directions, so bytes 0x11 and 0x13 pass as plain data.
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = 1;
    dcb.XonLim = 80;
    dcb.XoffLim = 200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = char(0xCC);
    dcb.EofChar = char(0xCC);
    dcb.EvtChar = char(0xCC);
    // Only a port that took all three settings gets DTR; the port counts as configured either way.
    if (SetCommState(handle, &dcb) && SetCommTimeouts(handle, &timeouts) && SetupComm(handle, 2048, 1024)) {
        EscapeCommFunction(handle, SETDTR);
    }
    Sleep(kPortWaitMs);
    CloseHandle(handle);
    m_bPortConfigured = 1;
    Sleep(kPortWaitMs);
    DvLogExit("CINIModem::ConfigureCommPort : bRetVal = 1\n");
    return true;
}

void CINIModem::ForceComPort(DWORD mode, DWORD flags, const char* port)
{
    DvLogEntry("CINIModem::ForceComPort : pszForceComPort = %s\n", port);
    // Zero stands for no forced port: the flag is missing or the text is empty.
    const DWORD number = (flags & kIniForceComPort) && port[0] != '\0' ? ConvertStrToNum(port) : 0;
    CReg reg(HKEY_LOCAL_MACHINE);
    BYTE comDb[kComDbSize] {};
    DWORD type = 0;
    DWORD size = sizeof comDb;
    if (number == 0) {
        // nothing to force
    } else if (mode & (kModeInstallPre | kModeUpgradePre)) {
        // Before the installation: every port below the wanted one is marked in use, so Windows hands it out next.
        if (reg.ReadValue(kComNameArbiter, "ComDB", &type, comDb, &size) != 0 && !PortInUse(comDb, number)) {
            // The untouched map is saved before the change, as its presence is what makes the
            // later phase act. When the wanted port is already in use nothing is saved, and the
            // later phase leaves the map alone.
            reg.WriteBinaryValue(kComNameArbiter, "ComDB_ORIGINAL", comDb, sizeof comDb);
            // For port 5 this marks ports 1 to 4, which ORs 0x0F into the first byte.
            for (DWORD p = 1; p < number; ++p) {
                MarkPort(comDb, p);
            }
            reg.WriteBinaryValue(kComNameArbiter, "ComDB", comDb, sizeof comDb);
        }
    } else if (reg.ReadValue(kComNameArbiter, "ComDB_ORIGINAL", &type, comDb, &size) != 0) {
        // The buffer now holds the saved map, so writing it back drops the filler marks. If the
        // first byte was 0x01 and port 5 was forced, it was 0x0F during the installation and
        // becomes 0x11 here.
        MarkPort(comDb, number);
        reg.WriteBinaryValue(kComNameArbiter, "ComDB", comDb, sizeof comDb);
        // Removing the saved map keeps a later run from restoring it over newer port assignments.
        reg.DeleteValue(kComNameArbiter, "ComDB_ORIGINAL");
    }
    DvLogExit("CINIModem::ForceComPort\n");
}

// Must run before the installation overwrites the description. An unreadable description is
// recorded as kUnknown, so that the later comparison still has a text to work with.
void CINIModem::SaveDriverDesc(DWORD flags)
{
    if (RenamesDevice(flags) && !ReadDriverText(m_pINIFile->Node(), "DriverDesc", m_szOldDriverDesc)) {
        std::snprintf(m_szOldDriverDesc, sizeof m_szOldDriverDesc, "%s", kUnknown);
    }
}

// Runs after the installation and needs the name kept by SaveDriverDesc. *renamed is only ever set
// to 1, so the caller has to initialise it; a difference in case alone is no change.
void CINIModem::CheckDriverDescChange(DWORD flags, DWORD* renamed)
{
    char name[kText] {};
    if (RenamesDevice(flags) && ReadDriverText(m_pINIFile->Node(), "DriverDesc", name) &&
        !EqualNoCase(name, m_szOldDriverDesc)) {
        RenameModem(name);
        *renamed = 1;
    }
}

// The driver key already holds the new description; this brings the places that repeat the old one
// into line. The entries are found by the old name in m_szOldDriverDesc, which therefore must
// still be unchanged.
void CINIModem::RenameModem(const char* newName)
{
    DvLogEntry("CINIModem::RenameModem : %s -> %s\n", m_szOldDriverDesc, newName);
    CDevNode& node = m_pINIFile->Node();
    char windows[kText] {};
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::string log = std::string(windows) + "\\ModemLog_" + newName + ".txt";
    node.WriteDriverKeyValue("LoggingPath", log.c_str(), DWORD(log.size() + 1));
    CReg reg(HKEY_LOCAL_MACHINE);
    char maker[kText] {};
    char provider[kText] {};
    if (ReadDriverText(node, "Manufacturer", maker) && ReadDriverText(node, "ProviderName", provider)) {
        const std::string suffix = std::string("::") + maker + "::" + provider;
        const std::string responses = newName + suffix;
        node.WriteDriverKeyValue("ResponsesKeyName", responses.c_str(), DWORD(responses.size() + 1));
        // The responses key is named from description, maker and provider, so
        // "Old::Maker::Provider" moves to "New::Maker::Provider". ResponsesKeyName and the key
        // must change together, or the modem would point to a key that does not exist.
        reg.MoveKey((kUnimodem + std::string(m_szOldDriverDesc) + suffix).c_str(), (kUnimodem + responses).c_str());
    }
    WriteText(reg, kTapi, "Friendly Name", newName);
    char text[kText] {};
    KStringList keys;
    reg.EnumKeys(kUninstall, keys);
    // GetNext returns the current element and advances the position, hence no step in the loop
    // header. The search ends at the first entry with the old name.
    for (KPosition p = keys.GetHeadPosition(); p != kNoPosition;) {
        const std::string key = std::string(kUninstall) + "\\" + keys.GetNext(p);
        if (ReadText(reg, key, "DisplayName", text) && EqualNoCase(text, m_szOldDriverDesc)) {
            WriteText(reg, key, "DisplayName", newName);
            break;
        }
    }
    // The list is reused, so the uninstall names are cleared before the service names are read.
    keys.RemoveAll();
    reg.EnumKeys(kServices, keys);
    for (KPosition p = keys.GetHeadPosition(); p != kNoPosition;) {
        const std::string key = std::string(kServices) + "\\" + keys.GetNext(p);
        if (ReadText(reg, key, "DriverDesc", text) && EqualNoCase(text, m_szOldDriverDesc)) {
            // DriverDesc alone identifies the service key, but all three values are written once
            // it matches.
            for (const char* name : { "DriverDesc", "FriendlyName", "Model" }) {
                WriteText(reg, key, name, newName);
            }
            break;
        }
    }
    keys.RemoveAll();
    // Enum keys are nested as enumerator, device, instance, so two loops are needed; `done` ends
    // both after the first matching instance.
    const std::string enumerator = kEnum + std::string(m_pINIFile->Enumerator());
    reg.EnumKeys(enumerator.c_str(), keys);
    bool done = false;
    for (KPosition d = keys.GetHeadPosition(); d != kNoPosition && !done;) {
        const std::string device = enumerator + "\\" + keys.GetNext(d);
        KStringList instances;
        reg.EnumKeys(device.c_str(), instances);
        for (KPosition i = instances.GetHeadPosition(); i != kNoPosition && !done;) {
            const std::string instance = device + "\\" + instances.GetNext(i);
            if (ReadText(reg, instance, "DeviceDesc", text) && EqualNoCase(text, m_szOldDriverDesc)) {
                // Enum keys are by default writable only by the system account, so the key's
                // security is set before the two writes.
                reg.SetKeySecurity(instance.c_str());
                WriteText(reg, instance, "DeviceDesc", newName);
                WriteText(reg, instance, "FriendlyName", newName);
                done = true;
            }
        }
    }
    DvLogExit("CINIModem::RenameModem\n");
}

// Must run before the installation. kUnknown is stored first and stays when the driver key names
// no wave device, which later tells CheckWaveDriverRemoval that there is nothing to remove.
void CINIModem::SaveWaveHardwareID(DWORD flags)
{
    if (!RemovesWaveDriver(flags)) {
        return;
    }
    std::snprintf(m_szWaveHardwareID, sizeof m_szWaveHardwareID, "%s", kUnknown);
    char id[kText] {};
    if (ReadWaveHardwareId(m_pINIFile->Node(), id)) {
        const std::string full = std::string("MODEMWAVE\\") + id;
        std::snprintf(m_szWaveHardwareID, sizeof m_szWaveHardwareID, "%s", full.c_str());
    }
}

// The device goes only if its ID was recorded before the installation and can no longer be read
// from the driver key. If the ID is still readable, even with another value, nothing is removed.
void CINIModem::CheckWaveDriverRemoval(DWORD flags)
{
    char id[kText] {};
    if (RemovesWaveDriver(flags) && std::strcmp(m_szWaveHardwareID, kUnknown) != 0 &&
        !ReadWaveHardwareId(m_pINIFile->Node(), id)) {
        RemoveModemWaveDevice();
    }
}

// Looks through each device's instances for the recorded ID and removes the first match only. An
// instance whose Driver value cannot be read is passed over, since its class key could not be
// found.
void CINIModem::RemoveModemWaveDevice()
{
    DvLogEntry("CINIModem::RemoveModemWaveDevice : %s\n", m_szWaveHardwareID);
    CReg reg(HKEY_LOCAL_MACHINE);
    KStringList devices;
    reg.EnumKeys(kModemWave, devices);
    for (KPosition d = devices.GetHeadPosition(); d != kNoPosition;) {
        const std::string device = std::string(kModemWave) + "\\" + devices.GetNext(d);
        KStringList instances;
        reg.EnumKeys(device.c_str(), instances);
        for (KPosition i = instances.GetHeadPosition(); i != kNoPosition;) {
            const std::string instance = device + "\\" + instances.GetNext(i);
            char ids[kText * 2] {};
            DWORD type = 0;
            // Two bytes are held back so that the zeroed end closes both the last string and the
            // multi-string.
            DWORD size = sizeof ids - 2;
            char driver[kText] {};
            // The first string of the multi-string is the hardware ID.
            if (reg.ReadValue(instance.c_str(), "HardwareID", &type, reinterpret_cast<BYTE*>(ids), &size) != 0 &&
                EqualNoCase(ids, m_szWaveHardwareID) && ReadText(reg, instance, "Driver", driver)) {
                // The Driver value, the class key's path below kClass, was read above because it
                // disappears with the instance key deleted here.
                reg.DeleteKey(instance.c_str(), false, true, false);
                reg.DeleteKey((kClass + std::string(driver)).c_str(), false, true, false);
                DvLogExit("CINIModem::RemoveModemWaveDevice : deleted %s\n", instance.c_str());
                return;
            }
        }
    }
    DvLogExit("CINIModem::RemoveModemWaveDevice : none\n");
}

}  // namespace dvprep
