// Stand-in for the information page until it is built: box 3203 and the tray-icon preference follow the
// autostart value "OrvPanel" under the user's Run key.
#include "pages/help.h"

#include "app/echomere_main.h"
#include "app/maker_key.h"
#include "res/panel_resource_ids.h"

namespace {

constexpr WCHAR kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr WCHAR kRunValue[] = u"OrvPanel";

bool AutostartValueExists()
{
    HKEY key = nullptr;
    if (orv::OpenPanelKey(HKEY_CURRENT_USER, kRunKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    const bool exists = RegQueryValueExW(key, kRunValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return exists;
}

}  // namespace

CHelp::CHelp(int flag, CEchomereMain* main) : CRGNDlg(IDD, main), m_flag(flag), m_main(main)
{
    m_main->SetTrayIconPreference(AutostartValueExists());
}

CHelp::~CHelp() = default;

BOOL CHelp::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    CheckDlgButton(IDC_TASKBAR_ICON_BOX, m_main->TrayIconPreference() ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

int CHelp::SelectLanguageItem(LANGID) { return 0; }
BOOL CHelp::IsLanguageAvailable(ULONG) { return FALSE; }
