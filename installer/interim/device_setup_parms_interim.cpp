// Stand-ins for the device key's other setup parameters and the per-user registry work-around.
#include "debug_log.h"
#include "device.h"
#include "interim_script.h"

namespace dvprep {

void CDevice::SendQARPMessage()
{
    DvLogEntry("CDevice::SendQARPMessage\n");
    DvLogExit("CDevice::SendQARPMessage\n");
}

void CDevice::RunQARPExecName()
{
    DvLogEntry("CDevice::RunQARPExecName\n");
    DvLogExit("CDevice::RunQARPExecName\n");
}

void CDevice::SetINFFilesForDeletion(CDevNode&)
{
    DvLogEntry("CDevice::SetINFFilesForDeletion\n");
    DvLogExit("CDevice::SetINFFilesForDeletion\n");
}

void CDevice::RegWriteHKCUWorkAround(CDevNode&)
{
    DvLogEntry("CDevice::RegWriteHKCUWorkAround\n");
    DvLogExit("CDevice::RegWriteHKCUWorkAround\n");
}

void CDevice::RemoveLocalizedNames()
{
    DvLogEntry("CDevice::RemoveLocalizedNames\n");
    DvLogExit("CDevice::RemoveLocalizedNames\n");
}

void CDevice::InstallLocalizedNames(CDevNode&)
{
    DvLogEntry("CDevice::InstallLocalizedNames\n");
    DvLogExit("CDevice::InstallLocalizedNames\n");
}

bool CDevice::IsRegWriteHKCUWorkAround(HDEVINFO, PSP_DEVINFO_DATA)
{
    DvLogEntry("CDevice::IsRegWriteHKCUWorkAround\n");
    const bool answer = InterimAnswer("IsRegWriteHKCUWorkAround", 0) != 0;
    DvLogExit("CDevice::IsRegWriteHKCUWorkAround : bRetVal = %d\n", answer);
    return answer;
}

}  // namespace dvprep
