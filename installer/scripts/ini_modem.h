#pragma once
// The modem part of an INI run: the modem data file, the serial port, forced COM numbers, renames and
// the wave device of a modem-class device.
#include "user/core/win_types.h"

namespace dvprep {

class CINIFile;

class CINIModem {
public:
    explicit CINIModem(CINIFile* owner) : m_owner(owner) {}

    // Whether the INI's modem data lets it apply to this modem.
    bool DoINIFile(const char* path, DWORD flags);
    void ForceComPort(DWORD mode, DWORD flags, const char* port);

private:
    CINIFile* m_owner;
    DWORD m_portConfigured = 0;
};

}  // namespace dvprep
