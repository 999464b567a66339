// Stand-ins for the INI files' programs, the second part and the removal of the INI work: every
// operation logs its entry and exit and gives the neutral (or scripted) answer.
#include <cstring>

#include "debug_log.h"
#include "ini_file.h"
#include "interim_script.h"

namespace dvprep {

void CINIFile::SaveDeferredINIFileList(KStringList& list)
{
    DvLogEntry("CINIFile::SaveDeferredINIFileList : %d files\n", int(list.GetCount()));
    DvLogExit("CINIFile::SaveDeferredINIFileList\n");
}

void CINIFile::SetupForNewInstance(const char* exportText, const char* argument)
{
    DvLogEntry("CINIFile::SetupForNewInstance : %s%s\n", exportText, argument ? argument : "");
    DvLogExit("CINIFile::SetupForNewInstance\n");
}

bool CINIFile::CopyDifxApiFile()
{
    DvLogEntry("CINIFile::CopyDifxApiFile\n");
    DvLogExit("CINIFile::CopyDifxApiFile : bRetVal = 1\n");
    return true;
}

DWORD CINIFile::UninstallDifxApiFile()
{
    DvLogEntry("CINIFile::UninstallDifxApiFile\n");
    DvLogExit("CINIFile::UninstallDifxApiFile\n");
    return 0;
}




void CINIFile::SetupForReboot()
{
    DvLogEntry("CINIFile::SetupForReboot\n");
    DvLogExit("CINIFile::SetupForReboot\n");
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
