#pragma once
// The service control manager's Win32 calls over the calling thread's machine. Only the local machine and
// its "ServicesActive" database exist; another machine name is ERROR_INVALID_NAME, another database
// ERROR_DATABASE_DOES_NOT_EXIST.
#include "base/types.h"
#include "user/services/service_types.h"

SC_HANDLE OpenSCManagerW(PCWSTR MachineName, PCWSTR DatabaseName, DWORD DesiredAccess);
SC_HANDLE OpenServiceW(SC_HANDLE SCManager, PCWSTR ServiceName, DWORD DesiredAccess);
SC_HANDLE CreateServiceW(SC_HANDLE SCManager, PCWSTR ServiceName, PCWSTR DisplayName, DWORD DesiredAccess,
                         DWORD ServiceType, DWORD StartType, DWORD ErrorControl, PCWSTR BinaryPathName,
                         PCWSTR LoadOrderGroup, DWORD* TagId, PCWSTR Dependencies, PCWSTR ServiceStartName,
                         PCWSTR Password);
BOOL CloseServiceHandle(SC_HANDLE SCObject);
BOOL QueryServiceStatus(SC_HANDLE Service, SERVICE_STATUS* ServiceStatus);
BOOL ControlService(SC_HANDLE Service, DWORD Control, SERVICE_STATUS* ServiceStatus);
BOOL StartServiceW(SC_HANDLE Service, DWORD NumServiceArgs, PCWSTR* ServiceArgVectors);
BOOL DeleteService(SC_HANDLE Service);
// The single-byte forms; names are taken as Latin-1.
SC_HANDLE OpenSCManagerA(PCSTR MachineName, PCSTR DatabaseName, DWORD DesiredAccess);
SC_HANDLE OpenServiceA(SC_HANDLE SCManager, PCSTR ServiceName, DWORD DesiredAccess);
BOOL StartServiceA(SC_HANDLE Service, DWORD NumServiceArgs, PCSTR* ServiceArgVectors);
// Records, then their strings, from the start of Services; a short buffer is ERROR_MORE_DATA with
// *BytesNeeded for all that remain. *ResumeHandle (optional) continues a listing.
BOOL EnumServicesStatusExW(SC_HANDLE SCManager, SC_ENUM_TYPE InfoLevel, DWORD ServiceType, DWORD ServiceState,
                           BYTE* Services, DWORD BufSize, DWORD* BytesNeeded, DWORD* ServicesReturned,
                           DWORD* ResumeHandle, PCWSTR GroupName);
