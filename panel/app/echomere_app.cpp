#include "app/echomere_app.h"

#include "app/cmd_line_parser.h"
#include "pages/page_factory.h"
#include "res/panel_resource_ids.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"

namespace {

constexpr WCHAR kWindowClass[] = u"Orvenza";
constexpr WCHAR kDialogClass[] = u"#32770";
constexpr DWORD kWin95Classes = 0xFF;            // ICC_WIN95_CLASSES

// Raises the running panel of this session, when it has a window yet.
void RaiseFirstInstance()
{
    HWND first = FindWindowW(kWindowClass, nullptr);
    if (first == nullptr) {
        return;
    }
    BringWindowToTop(first);
    ShowWindow(first, SW_RESTORE);
    ShowWindow(first, SW_SHOWNORMAL);
    SetForegroundWindow(first);
}

// Where this process's pages come from.
struct PageSource {
    orv::PageFactory* pages = nullptr;
};

}  // namespace

EchomereInstanceGuard::EchomereInstanceGuard()
{
    mutex = CreateMutexW(nullptr, FALSE, kName);
    error = GetLastError();
}

// The handle is left to the process's end, which closes every handle it still holds.
EchomereInstanceGuard::~EchomereInstanceGuard() = default;

CEchomereApp::~CEchomereApp() = default;

BOOL CEchomereApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls { .dwSize = sizeof(INITCOMMONCONTROLSEX), .dwICC = kWin95Classes };
    InitCommonControlsEx(&controls);
    if (AfxStatics<EchomereInstanceGuard>().error == ERROR_ALREADY_EXISTS) {
        RaiseFirstInstance();
        return FALSE;
    }
    WNDCLASSW dialogClass {};
    if (GetClassInfoW(nullptr, kDialogClass, &dialogClass)) {
        dialogClass.lpszClassName = kWindowClass;
        RegisterClassW(&dialogClass);
    }
    orv::PageFactory* pages = AfxStatics<PageSource>().pages;
    m_main = std::make_unique<CEchomereMain>(&m_resources, nullptr, pages != nullptr ? *pages : orv::ProgramPages());

    const CCmdLineParser parser(GetCommandLineW());
    const std::u16string mode = parser.Switches().empty() ? std::u16string() : parser.begin()->first;
    if (mode == u"s") {
        m_main->OpenDriverQuietly();
        m_main->CloseDriver();
        ExitProcess(0);
    }
    if (mode == u"c") {
        m_main->SetQuietStart();
    }
    m_main->Create(IDD_MAIN, nullptr);
    m_main->StartDriverEvents();
    m_pMainWnd = m_main.get();
    if (mode == u"c") {
        m_main->ShowWindow(SW_HIDE);
        m_main->ShowTrayIcon();
        if (CHelp* help = m_main->HelpPage()) {
            help->SendDlgItemMessage(IDC_TASKBAR_ICON_BOX, BM_SETCHECK, BST_CHECKED);
        }
    } else if (mode == u"i") {
        m_main->HideToTray();
    } else {
        m_main->ShowWindow(SW_SHOW);
    }
    return TRUE;
}

int CEchomereApp::ExitInstance()
{
    if (m_main) {
        m_main->Teardown();
        m_pMainWnd = nullptr;
        m_main.reset();
    }
    m_resources.Release();                       // the application object itself outlives the process's threads
    return CWinApp::ExitInstance();
}

int RunOrvPanel(HINSTANCE instance, orv::PageFactory* pages)
{
    (void)AfxStatics<EchomereInstanceGuard>();
    AfxStatics<PageSource>().pages = pages;
    return AfxRunApp<CEchomereApp>(instance);
}
