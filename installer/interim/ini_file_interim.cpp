// Stand-in for the INI run, the second part and the removal of the INI work: every
// operation logs its entry and exit and gives the neutral (or scripted) answer.
#include <cstring>

#include "debug_log.h"
#include "ini_file.h"
#include "interim_script.h"

namespace dvprep {

DWORD CINIFile::Run(HDEVINFO, PSP_DEVINFO_DATA, DWORD mode)
{
    DvLogEntry("CINIFile::Run : dwMode = 0x%X\n", unsigned(mode));
    DvLogExit("CINIFile::Run : dwRetVal = 0\n");
    return 0;
}

bool CINIFile::VerifyDeviceEnabled(HDEVINFO, PSP_DEVINFO_DATA)
{
    DvLogEntry("CINIFile::VerifyDeviceEnabled\n");
    DvLogExit("CINIFile::VerifyDeviceEnabled : bRetVal = 1\n");
    return true;
}

void CINIFile::SetupForReboot()
{
    DvLogEntry("CINIFile::SetupForReboot\n");
    DvLogExit("CINIFile::SetupForReboot\n");
}

void CINIFile::CleanUpPreviousINIInstall(const char* driverKeyName)
{
    DvLogEntry("CINIFile::CleanUpPreviousINIInstall : pszDriverKey = %s\n", driverKeyName);
    DvLogExit("CINIFile::CleanUpPreviousINIInstall\n");
}

void CINIFile::WaitForInstallationToComplete()
{
    DvLogEntry("CINIFile::WaitForInstallationToComplete\n");
    DvLogExit("CINIFile::WaitForInstallationToComplete\n");
}

void CINIFile::InstallINIFilesPart2(const char* commandLine, DWORD* rebootFlag)
{
    DvLogEntry("CINIFile::InstallINIFilesPart2 : pszCmdLine = %s\n", commandLine);
    *rebootFlag = InterimAnswer("Part2Reboot", *rebootFlag);
    DvLogExit("CINIFile::InstallINIFilesPart2 : dwReboot = %d\n", int(*rebootFlag));
}

bool CINIFile::MutexWriteRegistryInfo(const char* valueName, const char* text)
{
    DvLogEntry("CINIFile::MutexWriteRegistryInfo : %s = %s\n", valueName, text);
    DvLogExit("CINIFile::MutexWriteRegistryInfo : bRetVal = 1\n");
    return true;
}

void CINIFile::CloseARWindow()
{
    DvLogEntry("CINIFile::CloseARWindow\n");
    DvLogExit("CINIFile::CloseARWindow\n");
}

}  // namespace dvprep
