#pragma once
// The control panel's process: the single-instance guard, the application object and its three command-line
// modes ("s" probes the driver and ends, "c" starts hidden in the tray, "i" hides to the tray or ends).
#include <memory>

#include "app/echomere_main.h"
#include "app/resource_manager.h"
#include "mfc/afxwin.h"

// The machine-wide guard, taken by the program's entry before the application runs.
struct EchomereInstanceGuard {
    static constexpr WCHAR kName[] = u"Global\\{5A15A94E-F9F5-4e85-9DED-2CE58D60FC9D}";

    EchomereInstanceGuard();
    ~EchomereInstanceGuard();
    EchomereInstanceGuard(const EchomereInstanceGuard&) = delete;
    EchomereInstanceGuard& operator=(const EchomereInstanceGuard&) = delete;

    HANDLE mutex = nullptr;
    DWORD error = 0;                             // what the creation left as the last error
};

class CEchomereApp : public CWinApp {
public:
    CEchomereApp() = default;
    ~CEchomereApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    void WinHelp(DWORD_PTR, UINT) {}

    CEchomereMain* MainWindow() const { return m_main.get(); }

private:
    CResourceManager m_resources;
    std::unique_ptr<CEchomereMain> m_main;
};

// OrvPanel.exe's entry: takes the guard, then runs the application with `instance` as its module and the
// pages of `pages` (null: the program's own).
int RunOrvPanel(HINSTANCE instance, orv::PageFactory* pages = nullptr);
