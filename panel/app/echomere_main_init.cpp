// The main window's initialisation: the driver open and check, the system information, the pages.
#include "app/device_finder.h"
#include "app/echomere_main.h"
#include "app/maker_key.h"
#include "app/os_version.h"
#include "pages/page_factory.h"
#include "private_codes.h"
#include "res/panel_resource_ids.h"
#include "user/core/win_sync.h"

using namespace orv;
using namespace qhda;

namespace {

// A quiet start makes up to six attempts, one at once and five more after sleeps of 500 ms, so an
// absent driver costs about 2.5 seconds.
constexpr int kQuietRetries = 5;
constexpr DWORD kQuietRetryMs = 500;
constexpr ULONG kMinEqVersion = 10;
constexpr WCHAR kLanguageKey[] = u"SOFTWARE\\Quintora\\Echomere\\Language";
constexpr size_t kDriverStringBytes = 260;

// A narrow value of the driver key, widened; false when it cannot be read or fills its buffer.
bool ReadDriverString(DeviceFinder& finder, const char* name, std::u16string& out)
{
    BYTE data[kDriverStringBytes] {};
    DWORD type = 0;
    DWORD length = sizeof data;
    const DWORD read = finder.ReadDriverValue(name, &type, data, &length);
    // A value that fills all 260 bytes is accepted only when its last byte is zero. On failure
    // `out` keeps its old text.
    if (read == 0 || (read >= sizeof data && data[sizeof data - 1] != 0)) {
        return false;
    }
    out.clear();
    for (DWORD i = 0; i < read && data[i] != 0; ++i) {
        // Each byte becomes one UTF-16 unit with no code page applied: byte 0xE9 gives U+00E9.
        // BYTE is unsigned, so the cast extends no sign.
        out.push_back(char16_t(data[i]));
    }
    return true;
}

}  // namespace

// The retries run only while m_quietStart is set, and they sleep on the calling thread. After a
// failure m_deviceName keeps its old value.
bool CEchomereMain::OpenDriver()
{
    bool opened = m_link.OpenDevice();
    for (int retry = 0; !opened && m_quietStart && retry < kQuietRetries; ++retry) {
        Sleep(kQuietRetryMs);
        opened = m_link.OpenDevice();
    }
    if (opened) {
        m_deviceName = m_link.InterfaceDeviceIds;
    }
    return opened;
}

// The flag is set before the open so that the retries apply, and it stays set: OnInitDialog also
// reads it to start hidden.
bool CEchomereMain::OpenDriverQuietly()
{
    m_quietStart = 1;
    return OpenDriver();
}

bool CEchomereMain::CloseDriver() { return m_link.CloseDevice(); }

// The order matters: the language is loaded before the first GetString, and the system information
// is read before CreatePages hands the driver version to the help page. A missing or unsupported
// driver does not stop the dialog, but a page that cannot be made does.
BOOL CEchomereMain::OnInitDialog()
{
    CTrayDialog::OnInitDialog();
    m_window = m_hWnd;
    m_fontScaler.Apply(AfxGetResourceHandle(), m_hWnd, IDD_MAIN, 96.0);
    m_icon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_PANEL));
    SendMessage(WM_SETICON, ICON_BIG, LPARAM(m_icon));
    SendMessage(WM_SETICON, ICON_SMALL, LPARAM(m_icon));
    SetTrayIcon(IDI_PANEL);

    HKEY languageKey = nullptr;
    // 0xFFFF remains when the key or value cannot be read or the data is not exactly four bytes,
    // and LoadLanguage then gets it in place of a stored language.
    DWORD language = 0xFFFF;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kLanguageKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &languageKey, nullptr) ==
        ERROR_SUCCESS) {
        DWORD value = 0;
        DWORD size = sizeof value;
        DWORD type = 0;
        if (RegQueryValueExW(languageKey, u"LanguageID", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS && size == sizeof value) {
            language = value;
        }
        RegCloseKey(languageKey);
    }
    LoadLanguage(LANGID(language));

    SetTrayTip(m_resources->GetString(IDS_TRAY_TIP));
    SetTrayMenu(IDR_TRAY_MENU);
    if (CMenu* menu = GetTrayMenu(); menu->GetSafeHmenu() != nullptr) {
        menu->ModifyMenu(ID_TRAY_OPEN, MF_BYCOMMAND | MF_STRING, ID_TRAY_OPEN, m_resources->GetString(IDS_MENU_OPEN));
        menu->ModifyMenu(ID_TRAY_EXIT, MF_BYCOMMAND | MF_STRING, ID_TRAY_EXIT, m_resources->GetString(IDS_MENU_EXIT));
    }

    m_driverOpen = OpenDriver() ? 1 : 0;
    // EqVersion is looked at only after its request has succeeded. Version 9 is refused and 10
    // accepted; a refusal sets m_driverOpen back to 0, as after a failed open.
    if (!m_driverOpen) {
        AfxMessageBox(m_resources->GetString(IDS_NO_DEVICE), MB_OK);
    } else if (!m_link.SendRequest(IOCTL_ECHOMERE_GET_EQ_VERSION) || m_link.EqVersion < kMinEqVersion) {
        LogDriverError();
        AfxMessageBox(m_resources->GetString(IDS_NOT_SUPPORTED), MB_OK);
        m_driverOpen = 0;
    }

    m_logo.m_bGreyWhenDisabled = FALSE;
    m_logo.SetBitmaps(IDB_LOGO, RGB(255, 255, 255));
    m_logo.SetLinkUrl(kMakerWebAddress);
    m_logo.Invalidate();

    ReadSystemInfo();
    ReadFeatureMask();
    if ((m_eqHotKeysFlag || m_dolbyHotKeyFlag) && ReadHotKeySettings()) {
        if (m_eqHotKeysFlag) {
            RegisterEqHotKeys();
        }
        if (m_dolbyHotKeyFlag) {
            RegisterDolbyHotKey();
        }
    }
    m_notifier.Create(this);
    if (!CreatePages()) {
        return FALSE;
    }
    m_help->SelectLanguageItem(m_language);
    if (m_trayIconPreference) {
        ShowTrayIcon();
    }
    RegisterDeviceNotify();
    SetFocus();
    RegisterSessionNotification();
    if (m_quietStart) {
        m_hidden = 1;
    }
    if (m_link.SendRequest(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS)) {
        // Keeps bit 2 alone, so the stored value is 4 or 0: a status of 6 gives 4, a status of 3
        // gives 0.
        m_lastStatusBit = m_link.DeviceStatus & 4;
    } else {
        LogDriverError();
    }
    m_timerId = SetTimer(kEventTimerId, kEventTimerMs);
    StartPollThread();
    QueryResetDefaults();
    SetTrayMenuTexts();
    if (m_watchedCount != 0) {
        WatchRawKeyboard();
    }
    return TRUE;
}

// The window is created first, so a page whose creation fails gets no tab. The tab count before
// the insertion is the new page's index.
bool CEchomereMain::AddPage(CDialog* page, UINT templateId, WORD titleId)
{
    if (!page->Create(templateId, this)) {
        return false;
    }
    const int index = m_tabStrip.GetItemCount();
    m_tabStrip.AddPage(m_resources->GetString(titleId), page);
    if (index >= 0 && size_t(index) + 1 < m_tabTitleIds.size()) {
        m_tabTitleIds[size_t(index)] = titleId;
    }
    return true;
}

// Tabs stand in the order of the blocks below. An unavailable page is dropped by clearing its
// flag, which is no failure; a wanted page that cannot be created ends the function with false,
// and earlier pages stay.
bool CEchomereMain::CreatePages()
{
    m_dolbyTabIndex = 0;
    if (m_micFlag8 || m_micFlag10) {
        m_mic = m_brandingFlag ? m_pageFactory.BrandedMic(this) : m_pageFactory.Mic(m_micFlag8, m_micFlag10, this);
        if (!m_mic || !AddPage(m_mic.get(), m_mic->TemplateId(), IDS_TAB_VOICE)) {
            return false;
        }
    }
    const bool vista = IsVistaOrLater();
    if (m_dsrPageFlag && !vista) {
        m_dsrPageFlag = 0;
    } else if (m_dsrPageFlag) {
        m_dsr = m_pageFactory.Dsr(this);
        if (!m_dsr || !AddPage(m_dsr.get(), CDSRDlg::IDD, IDS_TAB_DIRECTOR)) {
            return false;
        }
    }
    if (m_srsPageFlag && !vista) {
        m_srsPageFlag = 0;
    } else if (m_srsPageFlag) {
        m_srs = m_pageFactory.Srs(this);
        if (!m_srs || !AddPage(m_srs.get(), CDlgSRS::IDD, IDS_TAB_SRS)) {
            return false;
        }
    }
    if (m_dolbyPageFlag && !vista) {
        m_dolbyPageFlag = 0;
    } else if (m_dolbyPageFlag) {
        m_dolby = m_pageFactory.Dolby(this);
        if (!m_dolby || !AddPage(m_dolby.get(), CDlgDolby::IDD, IDS_TAB_DOLBY)) {
            return false;
        }
        // The page was just appended, so its index is the count less one: after a voice and a
        // director tab, 3 - 1 gives 2.
        m_dolbyTabIndex = m_tabStrip.GetItemCount() - 1;
    }
    // The request is sent only when the page is wanted; if it fails, the effects tab is left out
    // and the other pages still follow.
    if (m_eqPageFlag && !m_link.SendRequest(IOCTL_ECHOMERE_GET_EQ_PROFILE)) {
        m_eqPageFlag = 0;
    } else if (m_eqPageFlag) {
        m_eq = m_pageFactory.EqProfiles(this);
        if (!m_eq || !AddPage(m_eq.get(), CDlgEQProfiles::IDD, IDS_TAB_EFFECTS)) {
            return false;
        }
    }
    if (m_jackPageFlag) {
        m_config = m_pageFactory.Config(this);
        if (!m_config || !AddPage(m_config.get(), CConfig::IDD, IDS_TAB_CONFIGURE)) {
            return false;
        }
        m_config->FillPortLists(1);
        m_jackTabIndex = m_tabStrip.GetItemCount() - 1;
    }
    m_help = m_pageFactory.Help(1, this);
    if (!m_help) {
        return false;
    }
    m_help->m_versionText = m_driverVersion;
    if (!AddPage(m_help.get(), CHelp::IDD, IDS_TAB_SETTINGS)) {
        return false;
    }
    if (m_config) {
        m_config->ReadJackState();
    }
    m_tabStrip.SetCurSel(1);
    return true;
}

// False means only that the device was not found. A value that cannot be read leaves its member
// unchanged, and the result is still true.
bool CEchomereMain::ReadSystemInfo()
{
    DeviceFinder finder(DeviceFinder::MakerSearchText().c_str(), "Media");
    if (!finder.Found()) {
        return false;
    }
    ReadDriverString(finder, "DriverVersion", m_driverVersion);
    ReadDriverString(finder, "EMFriendlyName", m_deviceFriendlyName);
    return true;
}
