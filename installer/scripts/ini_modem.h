#pragma once
// The modem part of an INI run for a device of the MODEM class: whether the INI applies (the modem data
// file), the serial port put into a fixed state, a port number forced through the COM Name Arbiter, a
// new "DriverDesc" carried into the modem's other keys, and the modem wave device of a removed wave
// driver deleted.
#include <array>

#include "user/core/win_types.h"

namespace dvprep {

class CINIFile;

// The 17 bytes whose line marks a valid modem data file.
constexpr size_t kModemDataMarkerSize = 17;
std::array<char, kModemDataMarkerSize> ModemDataMarker();

class CINIModem {
public:
    static constexpr char kUnknown[] = "QTRA_UNKNOWN";
    static constexpr char kComNameArbiter[] = "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter";

    explicit CINIModem(CINIFile* owner) : m_pINIFile(owner) {}

    // Whether the INI applies to the modem.
    bool DoINIFile(const char* path, DWORD flags);
    void ForceComPort(DWORD mode, DWORD flags, const char* port);
    void SaveDriverDesc(DWORD flags);
    void SaveWaveHardwareID(DWORD flags);
    void CheckDriverDescChange(DWORD flags, DWORD* renamed);
    void CheckWaveDriverRemoval(DWORD flags);

    // False when no data file is found; the result of its check otherwise.
    bool FindJovModemDatFile(const char* iniPath);
    bool CheckJovModemDatFile(const char* path);
    bool ConfigureCommPort();
    void RenameModem(const char* newName);
    void RemoveModemWaveDevice();

    bool PortConfigured() const { return m_bPortConfigured != 0; }
    const char* OldDriverDesc() const { return m_szOldDriverDesc; }
    const char* WaveHardwareID() const { return m_szWaveHardwareID; }

private:
    CINIFile* m_pINIFile;
    DWORD m_bPortConfigured = 0;
    char m_szOldDriverDesc[260] {};
    char m_szWaveHardwareID[260] {};
};

}  // namespace dvprep
