// Stand-in for the audio-endpoint properties written for the sibling program.
#include "debug_log.h"
#include "vista_wave_rt.h"

namespace dvprep {

bool CVistaWaveRT::ProcessINIFileFromNorvex(const char* deviceId)
{
    DvLogEntry("CVistaWaveRT::ProcessINIFileFromNorvex : pszDeviceID = %s\n", deviceId);
    DvLogExit("CVistaWaveRT::ProcessINIFileFromNorvex : bRetVal = 1\n");
    return true;
}

}  // namespace dvprep
