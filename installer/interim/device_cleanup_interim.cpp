// Stand-in for the removal of older packages' uninstallers.
#include "debug_log.h"
#include "device.h"

namespace dvprep {

void CDevice::CleanUpAfterPreviousInstall()
{
    DvLogEntry("CDevice::CleanUpAfterPreviousInstall\n");
    DvLogExit("CDevice::CleanUpAfterPreviousInstall\n");
}

}  // namespace dvprep
