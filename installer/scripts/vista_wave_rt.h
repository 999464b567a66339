#pragma once
// The audio-endpoint properties of the installation INI files, written on Windows Vista and later. Its
// first part is the driver-presence test the application sections wait on.
#include "audio_status.h"

namespace dvprep {

class CVistaWaveRT {
public:
    // The endpoint sections of the INI files for a device the sibling program names.
    bool ProcessINIFileFromNorvex(const char* deviceId);

    CAudioStatus m_audioStatus;
};

}  // namespace dvprep
