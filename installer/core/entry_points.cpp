#include "entry_points.h"

#include <cstring>

#include "debug_log.h"
#include "dev_node.h"
#include "device.h"
#include "dispatcher.h"
#include "ini_file.h"
#include "k_string.h"
#include "setup/setupapi_device_api.h"
#include "user/core/win_sync.h"
#include "user/core/win_sync_ansi.h"
#include "user/process/win_modules.h"
#include "user/resources/resource_api.h"
#include "user/window/window_constants.h"
#include "user/window/window_text_ansi.h"

namespace dvprep {

namespace {

constexpr DWORD kClosePollMs = 100;
constexpr DWORD kCloseWaitMs = 5000;
constexpr UINT kArTitleString = 56;

void OpenRequestedLog()
{
    if (IsDebugLogRequested()) {
        CreateDebugLog();
        GetDebugLog()->Open("DvPrep.log", 0);
    }
}

void CloseLog()
{
    if (IsDebugLogOn()) {
        GetDebugLog()->Close();
        DeleteDebugLog();
    }
}

}  // namespace

DWORD GetDvPrepID(char* buffer)
{
    std::memcpy(buffer, kDvPrepId, sizeof kDvPrepId);
    return 0;
}

void TestDLL()
{
    CDevNode node;
    if (node.CreateFromDeviceId(kTestDeviceId.data())) {
        CDevice device;
        SP_DEVINFO_DATA element = node.Element();
        device.Run(node.Set(), &element, kModeRemovePre);
    }
}

void VistaWaveRTWA(const char* deviceId)
{
    OpenRequestedLog();
    DvLogEntry("VistaWaveRTWA : pszDeviceID = %s\n", deviceId);
    CVistaWaveRT endpoints;
    endpoints.ProcessINIFileFromNorvex(deviceId);
    DvLogExit("VistaWaveRTWA\n");
    CloseLog();
}

DWORD QAUDCoInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA element, PCOINSTALLER_CONTEXT_DATA context)
{
    return RunCoInstaller(function, set, element, context);
}

void INIFilePart2(HWND, HINSTANCE, char* commandLine, int)
{
    const char* line = commandLine ? commandLine : "";
    OpenRequestedLog();
    DvLogEntry("INIFilePart2 : lpCmdLine = %s\n", line);
    CINIFile ini;
    ini.WaitForInstallationToComplete();
    DWORD reboot = 0;
    if (std::strstr(line, "-U")) {
        ini.InstallINIFilesPart2(line, &reboot);
    }
    if (std::strstr(line, "-R") || reboot) {
        HANDLE sibling = OpenMutexA(SYNCHRONIZE, FALSE, kPassRebootMutex);
        if (sibling) {
            CloseHandle(sibling);
            ini.MutexWriteRegistryInfo("REBOOT", "1");
        } else {
            SetupPromptReboot(nullptr, nullptr, FALSE);
        }
    }
    DvLogExit("INIFilePart2\n");
    CloseLog();
}

void CloseARWindow(HWND, HINSTANCE, char*, int)
{
    Sleep(1000);
    CINIFile ini;
    ini.CloseARWindow();
}

void CINIFile::CloseARWindow()
{
    DvLogEntry("CINIFile::CloseARWindow\n");
    CloseAddRemoveProgramsWindow();
    DvLogExit("CINIFile::CloseARWindow\n");
}

void CloseAddRemoveProgramsWindow()
{
    char title[260] {};
    HMODULE library = LoadLibraryA("APPWIZ.CPL");
    if (library == nullptr || LoadStringA(library, kArTitleString, title, sizeof title) <= 0) {
        std::memcpy(title, kDefaultArTitle, sizeof kDefaultArTitle);
    }
    if (library) {
        FreeLibrary(library);
    }
    EnumWindows(CloseARWindowEnumProc, reinterpret_cast<LPARAM>(title));
}

// The window is asked to close rather than its process ended: on Vista and later that title can belong
// to the shell or any other program, which must run on.
BOOL CloseARWindowEnumProc(HWND window, LPARAM title)
{
    char text[260] {};
    GetWindowTextA(window, text, sizeof text);
    if (!EqualNoCase(text, reinterpret_cast<const char*>(title))) {
        return TRUE;
    }
    HWND focus = GetFocus();
    if (!PostMessageW(window, WM_CLOSE, 0, 0)) {
        return TRUE;
    }
    for (DWORD waited = 0; IsWindow(window) && waited < kCloseWaitMs; waited += kClosePollMs) {
        Sleep(kClosePollMs);
    }
    if (focus && IsWindow(focus)) {
        SetFocus(focus);
    }
    return FALSE;
}

}  // namespace dvprep
