#include "machine/testing/program_list.h"

#include "machine/module_catalog.h"
#include "sim/context.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"
#include "user/process/win_modules.h"
#include "user/resources/resource_api.h"
#include "user/window/window_api.h"
#include "user/window/window_constants.h"

std::span<const unsigned char> ProgramListRes();

namespace sim {

namespace {

constexpr char16_t kWindowClass[] = u"ProgramListStandIn";
constexpr UINT kTitleString = 56;
constexpr DWORD kStartPollMs = 10;
constexpr int kStartPolls = 100;

// The list closes as any window does on WM_CLOSE; the program ends when its other window goes.
LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY && GetPropW(window, u"Main")) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD ProgramListMain()
{
    WCHAR title[260] {};
    HMODULE library = LoadLibraryW(kProgramListModule);
    if (library == nullptr || LoadStringW(library, kTitleString, title, 260) <= 0) {
        return 1;
    }
    FreeLibrary(library);
    WNDCLASSW wc {};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
    HWND other = CreateWindowExW(0, kWindowClass, kProgramListOtherTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                                 300, 200, nullptr, nullptr, nullptr, nullptr);
    SetPropW(other, u"Main", reinterpret_cast<HANDLE>(1));
    CreateWindowExW(0, kWindowClass, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 480, 360, nullptr, nullptr,
                    nullptr, nullptr);
    MSG message {};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

void AddProgramListStandIns(Context& context)
{
    ModuleCatalog& catalog = context.Service<ModuleCatalog>();
    catalog.Add({ .name = kProgramListModule, .kind = ModuleKind::Library, .resources = ProgramListRes() });
    catalog.Add({ .name = u"ProgramList.exe", .kind = ModuleKind::Program, .programMain = ProgramListMain });
    FileSystem& files = context.Service<FileSystem>();
    files.WriteAll(files.SystemDirectory() + u"\\" + kProgramListModule, {});
    files.WriteAll(files.SystemDirectory() + u"\\ProgramList.exe", {});
}

Process& StartProgramList(Context& context)
{
    const ModuleEntry program = context.Service<ModuleCatalog>().Find(u"ProgramList.exe");
    Process& process = context.Service<ProcessTable>().Create(
        { .imageName = context.Service<FileSystem>().SystemDirectory() + u"\\ProgramList.exe", .is32Bit = false });
    process.Start(program.programMain);
    for (int i = 0; i < kStartPolls && !(FindWindowW(kWindowClass, kProgramListTitle) &&
                                         FindWindowW(kWindowClass, kProgramListOtherTitle));
         ++i) {
        Sleep(kStartPollMs);
    }
    return process;
}

}  // namespace sim
