// The main window's language: the library it loads for the user's language, the tray menu's and the
// window's texts after a change, and the page font that suits the language.
#include "app/echomere_main.h"
#include "app/maker_key.h"
#include "app/ui_language_map.h"
#include "pages/config.h"
#include "pages/dlg_dolby.h"
#include "pages/dlg_eq_profiles.h"
#include "pages/dsr_dlg.h"
#include "pages/mic_enhancement.h"
#include "res/panel_resource_ids.h"
#include "user/core/win_system_info.h"
#include "user/files/file_constants.h"
#include "user/process/win_modules.h"

using namespace orv;

namespace {

constexpr WCHAR kLanguageKey[] = u"SOFTWARE\\Quintora\\Echomere\\Language";
constexpr WORD kChinese = 0x04;
constexpr int kHighResolutionDpi = 97;

struct PageFontSize {
    int chinese;                                 // tenths of a point
    int other;
};
constexpr PageFontSize kPageFontBelow97Dpi { .chinese = 85, .other = 70 };
constexpr PageFontSize kPageFontFrom97Dpi { .chinese = 70, .other = 55 };

// The folder of the program's own file; empty when the name it was started by holds none.
std::u16string ModuleFolder()
{
    WCHAR path[MAX_PATH] {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    const std::u16string file(path, length);
    const size_t slash = file.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : file.substr(0, slash);
}

}  // namespace

// Before the feature mask is read the program folder is not known: the library is then looked for beside
// the program's own file, where Windows would find it, never in whatever folder the panel was started from.
std::u16string CEchomereMain::LanguageLibraryPath(LANGID language) const
{
    const std::u16string folder = m_programFolder.empty() ? ModuleFolder() : m_programFolder;
    if (folder.empty()) {
        return {};
    }
    return folder + u"\\dll\\" + LanguageLibraryName(language);
}

LANGID CEchomereMain::LoadLanguage(LANGID language)
{
    if (language == kNoLanguage) {
        language = GetUserDefaultUILanguage();
        if (language == 0) {
            language = GetUserDefaultLangID();
        }
    }
    const LANGID mapped = MapUiLanguage(language);
    const std::u16string path = LanguageLibraryPath(mapped);   // empty without a folder: nothing loads
    if (!m_resources->Load(path.c_str())) {
        AfxMessageBox(m_resources->GetString(IDS_NO_LANGUAGE_LIBRARY), MB_OK);
        return mapped;
    }
    m_language = mapped;
    HKEY key = nullptr;
    if (CreatePanelKey(HKEY_CURRENT_USER, kLanguageKey, KEY_WRITE, &key) == ERROR_SUCCESS) {
        const DWORD value = mapped;
        RegSetValueExW(key, u"LanguageID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    return mapped;
}

void CEchomereMain::SetTrayMenuTexts()
{
    CMenu* menu = GetTrayMenu();
    if (menu->GetSafeHmenu() == nullptr) {
        return;
    }
    menu->ModifyMenu(ID_TRAY_OPEN, MF_BYCOMMAND | MF_STRING, ID_TRAY_OPEN, m_resources->GetString(IDS_MENU_OPEN));
    const UINT state = IsExitLocked() ? MF_GRAYED : MF_ENABLED;
    menu->ModifyMenu(ID_TRAY_EXIT, MF_BYCOMMAND | MF_STRING | state, ID_TRAY_EXIT, m_resources->GetString(IDS_MENU_EXIT));
}

void CEchomereMain::RefreshTexts()
{
    for (size_t index = 0; index < m_tabTitleIds.size(); ++index) {
        if (m_tabTitleIds[index] == 0) {
            continue;
        }
        CString title = m_resources->GetString(m_tabTitleIds[index]);
        TCITEMW item {};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(static_cast<LPCWSTR>(title));
        m_tabStrip.SendMessage(TCM_SETITEMW, WPARAM(index), LPARAM(&item));
    }
    m_okButton.SetWindowText(m_resources->GetString(IDS_OK));
    if (m_dsr) {
        m_dsr->RefreshTexts();
    }
    if (m_mic) {
        m_mic->RefreshTexts();
        m_mic->RefreshTexts();
    }
    if (m_dolby) {
        m_dolby->RefreshTexts();
    }
    if (m_eq) {
        m_eq->RefreshTexts();
    }
    if (m_config) {
        m_config->RefreshTexts();
    }
}

void CEchomereMain::CreatePageFont()
{
    m_pageFont.reset();
    int dpi = 0;
    {
        // A client context reads the same resolution as a paint context would, without validating the
        // window's pending paint.
        CClientDC dc(this);
        dpi = dc.GetDeviceCaps(LOGPIXELSX);
    }
    const PageFontSize& size = dpi < kHighResolutionDpi ? kPageFontBelow97Dpi : kPageFontFrom97Dpi;
    LOGFONTW description {};
    description.lfHeight = PrimaryLanguage(m_language) == kChinese ? size.chinese : size.other;
    description.lfWeight = FW_BOLD;
    constexpr WCHAR kFace[] = u"Microsoft Sans Serif";
    std::copy(std::begin(kFace), std::end(kFace), description.lfFaceName);
    auto font = std::make_unique<CFont>();
    if (!font->CreatePointFontIndirect(&description)) {
        return;
    }
    m_pageFont = std::move(font);
    if (m_config) {
        m_config->ApplyPageFont();
    }
}
