// Stand-in for the services of the driver files.
#include "debug_log.h"
#include "device.h"

namespace dvprep {

void CDevice::StopRequestedWAServices(HDEVINFO, PSP_DEVINFO_DATA)
{
    DvLogEntry("CDevice::StopRequestedWAServices\n");
    DvLogExit("CDevice::StopRequestedWAServices\n");
}

void CDevice::StopRequestedWAServices()
{
    DvLogEntry("CDevice::StopRequestedWAServices2\n");
    DvLogExit("CDevice::StopRequestedWAServices2\n");
}

}  // namespace dvprep
