#pragma once
// The device installer's handles, records, function codes and flags, with Windows' values and x64
// layouts (sizes asserted: callers set cbSize from them, and a wrong cbSize is ERROR_INVALID_USER_BUFFER).
#include <cstddef>

#include "base/guid.h"
#include "base/types.h"
#include "user/setupapi/setupapi.h"

// HDEVINFO, DEVINST, HWND, SP_DEVINFO_DATA and the DIGCF_* flags are SetupAPI's device view's
// (user/setupapi/setupapi.h).
using DI_FUNCTION = UINT;
using CONFIGRET = DWORD;
using HSPFILEQ = void*;
using PSP_FILE_CALLBACK_W = UINT (*)(PVOID, UINT, UINT_PTR, UINT_PTR);
using PSP_FILE_CALLBACK_A = PSP_FILE_CALLBACK_W;

template <class Char>
struct SP_DEVINSTALL_PARAMS_T {
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    HWND hwndParent;
    PSP_FILE_CALLBACK_W InstallMsgHandler;
    PVOID InstallMsgHandlerContext;
    HSPFILEQ FileQueue;
    ULONG_PTR ClassInstallReserved;
    DWORD Reserved;
    Char DriverPath[260];
};
using SP_DEVINSTALL_PARAMS_W = SP_DEVINSTALL_PARAMS_T<WCHAR>;
using SP_DEVINSTALL_PARAMS_A = SP_DEVINSTALL_PARAMS_T<char>;
static_assert(sizeof(SP_DEVINSTALL_PARAMS_A) == 320 && sizeof(SP_DEVINSTALL_PARAMS_W) == 584);
static_assert(offsetof(SP_DEVINSTALL_PARAMS_W, hwndParent) == 16 && offsetof(SP_DEVINSTALL_PARAMS_W, DriverPath) == 60);
using PSP_DEVINSTALL_PARAMS_W = SP_DEVINSTALL_PARAMS_W*;
using PSP_DEVINSTALL_PARAMS_A = SP_DEVINSTALL_PARAMS_A*;

struct SP_CLASSINSTALL_HEADER {
    DWORD cbSize;
    DI_FUNCTION InstallFunction;
};
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == 8);
using PSP_CLASSINSTALL_HEADER = SP_CLASSINSTALL_HEADER*;

struct SP_PROPCHANGE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    DWORD StateChange;
    DWORD Scope;
    DWORD HwProfile;
};
static_assert(sizeof(SP_PROPCHANGE_PARAMS) == 20);

struct COINSTALLER_CONTEXT_DATA {
    BOOL PostProcessing;
    DWORD InstallResult;
    PVOID PrivateData;
};
static_assert(sizeof(COINSTALLER_CONTEXT_DATA) == 16 && offsetof(COINSTALLER_CONTEXT_DATA, PrivateData) == 8);
using PCOINSTALLER_CONTEXT_DATA = COINSTALLER_CONTEXT_DATA*;

using COINSTALLER_PROC = DWORD (*)(DI_FUNCTION, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA);

// Device-installation function codes.
constexpr DI_FUNCTION DIF_SELECTDEVICE = 0x01;
constexpr DI_FUNCTION DIF_INSTALLDEVICE = 0x02;
constexpr DI_FUNCTION DIF_REMOVE = 0x05;
constexpr DI_FUNCTION DIF_PROPERTYCHANGE = 0x12;
constexpr DI_FUNCTION DIF_ALLOW_INSTALL = 0x18;
constexpr DI_FUNCTION DIF_NEWDEVICEWIZARD_FINISHINSTALL = 0x1E;
constexpr DI_FUNCTION DIF_INSTALLINTERFACES = 0x20;
constexpr DI_FUNCTION DIF_REGISTER_COINSTALLERS = 0x22;
constexpr DI_FUNCTION DIF_FINISHINSTALL_ACTION = 0x2A;

// SP_DEVINSTALL_PARAMS Flags and FlagsEx.
constexpr DWORD DI_NEEDRESTART = 0x00000080;
constexpr DWORD DI_NEEDREBOOT = 0x00000100;
constexpr DWORD DI_DONOTCALLCONFIGMG = 0x00020000;
constexpr DWORD DI_FLAGSEX_FINISHINSTALL_ACTION = 0x00000008;

// State changes.
constexpr DWORD DICS_ENABLE = 1;
constexpr DWORD DICS_DISABLE = 2;
constexpr DWORD DICS_PROPCHANGE = 3;
constexpr DWORD DICS_START = 4;
constexpr DWORD DICS_STOP = 5;
constexpr DWORD DICS_FLAG_GLOBAL = 1;
constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 2;

// Device registry properties.
constexpr DWORD SPDRP_DEVICEDESC = 0x00;
constexpr DWORD SPDRP_HARDWAREID = 0x01;
constexpr DWORD SPDRP_COMPATIBLEIDS = 0x02;
constexpr DWORD SPDRP_SERVICE = 0x04;
constexpr DWORD SPDRP_CLASS = 0x07;
constexpr DWORD SPDRP_CLASSGUID = 0x08;
constexpr DWORD SPDRP_DRIVER = 0x09;
constexpr DWORD SPDRP_MFG = 0x0B;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
constexpr DWORD SPDRP_LOCATION_INFORMATION = 0x0D;

// Device node status (CM_Get_DevNode_Status) and problems.
constexpr ULONG DN_ROOT_ENUMERATED = 0x00000001;
constexpr ULONG DN_DRIVER_LOADED = 0x00000002;
constexpr ULONG DN_STARTED = 0x00000008;
constexpr ULONG DN_NEED_RESTART = 0x00000100;
constexpr ULONG DN_HAS_PROBLEM = 0x00000400;
constexpr ULONG DN_DISABLEABLE = 0x00002000;
constexpr ULONG CM_PROB_FAILED_START = 10;
constexpr ULONG CM_PROB_DISABLED = 22;

constexpr CONFIGRET CR_SUCCESS = 0x00;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
constexpr CONFIGRET CR_INVALID_DEVICE_ID = 0x1E;

constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0;
constexpr ULONG CM_LOCATE_DEVNODE_PHANTOM = 1;

// SetupCopyOEMInf.
constexpr DWORD SPOST_NONE = 0;
constexpr DWORD SPOST_PATH = 1;
constexpr DWORD SP_COPY_NOOVERWRITE = 0x0008;
constexpr DWORD SP_COPY_REPLACEONLY = 0x0002;
constexpr DWORD SP_COPY_OEMINF_CATALOG_ONLY = 0x00040000;
constexpr DWORD SUOI_FORCEDELETE = 0x0001;

// SetupPromptReboot.
constexpr INT SPFILEQ_REBOOT_RECOMMENDED = 0x2;
constexpr INT SPFILEQ_REBOOT_IN_PROGRESS = 0x4;
