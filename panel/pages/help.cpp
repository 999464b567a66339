/*
 * Shows version details and lets the user change language, autostart and the volume limit.
 * OnInitDialog fills the controls from the driver link, the registry and the program file; the
 * click handlers then write changes back. The user's Run key is the record of whether autostart is
 * on, while "RunInTaskBar" holds a remembered preference that decides whether a forced command
 * stays once it is released. SetAutostart keeps the Run key, the tray icon and the box in
 * agreement, and language changes load the new strings before any text is set again.
 */
#include "pages/help.h"

#include <cstdio>

#include "app/echomere_main.h"
#include "app/maker_key.h"
#include "pages/codec_model_table.h"
#include "pages/dlg_gs_mark.h"
#include "pages/file_version_info.h"
#include "pages/page_support.h"
#include "private_codes.h"
#include "res/eq_mic_resource_ids.h"
#include "res/info_resource_ids.h"
#include "res/panel_resource_ids.h"
#include "user/core/win_system_info.h"
#include "user/files/win_files.h"
#include "user/process/win_modules.h"

namespace {

constexpr WCHAR kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr WCHAR kRunValue[] = u"OrvPanel";
constexpr WCHAR kPanelKey[] = u"SOFTWARE\\Quintora\\Echomere\\Orvenza";
constexpr WCHAR kVersionKey[] = u"SOFTWARE\\Quintora\\Echomere\\Version";
constexpr WCHAR kProgramFile[] = u"OrvPanel.exe";
constexpr char16_t kBrandedTaskbarText[] = u"Add Quintora HD Audio Manager icon to the taskbar";
constexpr char16_t kBrandedVersionText[] = u"Quintora HD Audio Manager Version :";
constexpr char16_t kBrandedVolumeLimitText[] = u"Enable Ear Protection";
// With a two-byte WCHAR this is 127 units.
constexpr size_t kStringChars = 255 / sizeof(WCHAR);   // string values are read with a 255-byte limit
// The low ten bits of a LANGID are its primary language: 0x0804 and 0x0404 both give 4, so
// simplified and traditional Chinese count as one.
constexpr LANGID kPrimaryLanguageMask = 0x3FF;
constexpr LANGID kChinese = 4;

struct LanguageRow {
    UINT text;
    LANGID language;
};

constexpr LanguageRow kLanguages[] = {
    { IDS_LANGUAGE_ARABIC, 0x0401 },          { IDS_LANGUAGE_CHINESE_SIMPLIFIED, 0x0804 },
    { IDS_LANGUAGE_CHINESE_TRADITIONAL, 0x0404 }, { IDS_LANGUAGE_CZECH, 0x0405 },
    { IDS_LANGUAGE_DANISH, 0x0406 },          { IDS_LANGUAGE_DUTCH, 0x0413 },
    { IDS_LANGUAGE_ENGLISH, 0x0409 },         { IDS_LANGUAGE_FINNISH, 0x040B },
    { IDS_LANGUAGE_FRENCH, 0x040C },          { IDS_LANGUAGE_GERMAN, 0x0407 },
    { IDS_LANGUAGE_GREEK, 0x0408 },           { IDS_LANGUAGE_HEBREW, 0x040D },
    { IDS_LANGUAGE_HUNGARIAN, 0x040E },       { IDS_LANGUAGE_ITALIAN, 0x0410 },
    { IDS_LANGUAGE_JAPANESE, 0x0411 },        { IDS_LANGUAGE_KOREAN, 0x0412 },
    { IDS_LANGUAGE_NORWEGIAN, 0x0414 },       { IDS_LANGUAGE_POLISH, 0x0415 },
    { IDS_LANGUAGE_PORTUGUESE_BRAZIL, 0x0416 }, { IDS_LANGUAGE_PORTUGUESE_EUROPE, 0x0816 },
    { IDS_LANGUAGE_RUSSIAN, 0x0419 },         { IDS_LANGUAGE_SPANISH, 0x040A },
    { IDS_LANGUAGE_SWEDISH, 0x041D },         { IDS_LANGUAGE_THAI, 0x041E },
    { IDS_LANGUAGE_TURKISH, 0x041F },
};

// The controls whose texts follow the language, with their strings.
struct TextRow {
    int id;
    UINT text;
};

constexpr TextRow kTexts[] = {
    { IDC_INFO_CODEC_MODEL_LABEL, IDS_INFO_CODEC_MODEL },
    { IDC_INFO_DRIVER_VERSION_LABEL, IDS_INFO_DRIVER_VERSION },
    { IDC_INFO_SYSTEM_GROUP, IDS_INFO_SYSTEM },
    { IDC_INFO_PRODUCT_VERSION_LABEL, IDS_INFO_PRODUCT_VERSION },
    { IDC_INFO_LANGUAGE_GROUP, IDS_INFO_LANGUAGE },
    { IDC_TASKBAR_ICON_BOX, IDS_INFO_TASKBAR_ICON },
    { IDC_INFO_RESET, IDS_RESET },
    { IDC_INFO_MAKER_LINK, IDS_INFO_MAKER_NOTICE },
};

// The folder comes back without a trailing backslash. A path that fills the buffer was cut short,
// so it gives an empty string and not a wrong folder.
std::u16string ModuleFolder()
{
    WCHAR path[MAX_PATH] {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::u16string folder(path, length < MAX_PATH ? length : 0);
    const size_t slash = folder.find_last_of(u'\\');
    return slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
}

bool ReadDword(HKEY root, LPCWSTR path, LPCWSTR name, DWORD& value)
{
    HKEY key = nullptr;
    if (orv::OpenPanelKey(root, path, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = sizeof(value);
    // A value of another type or size counts as unreadable. The buffer may have been written even
    // then, so callers must test the result before they use the value.
    const bool read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                      type == REG_DWORD && size == sizeof(value);
    RegCloseKey(key);
    return read;
}

// A missing key, a failed read and an empty value all come back as an empty string, so callers
// can't tell them apart.
std::u16string ReadString(HKEY root, LPCWSTR path, LPCWSTR name)
{
    HKEY key = nullptr;
    if (orv::OpenPanelKey(root, path, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return {};
    }
    WCHAR buffer[kStringChars] {};
    const bool read = orv::ReadBoundedString(key, name, buffer, kStringChars);
    RegCloseKey(key);
    return read ? std::u16string(buffer) : std::u16string();
}

// Creates the panel's key when it is absent, so false means that the user's registry refused the
// write; SetAutostart bases its warning on that.
bool WriteDword(LPCWSTR name, DWORD value)
{
    HKEY key = nullptr;
    if (orv::CreatePanelKey(HKEY_CURRENT_USER, kPanelKey, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    const bool written = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

bool RunKeyWritable()
{
    HKEY key = nullptr;
    // Opening with KEY_SET_VALUE is the whole test; nothing is written. SetAutostart and the box's
    // click handler ask this first, so that the tray icon does not change when the Run key can't.
    if (orv::OpenPanelKey(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace

BEGIN_MESSAGE_MAP(CHelp, CRGNDlg)
    ON_WM_CTLCOLOR()
    ON_BN_CLICKED(IDC_TASKBAR_ICON_BOX, OnTaskbarIconClicked)
    ON_BN_CLICKED(IDC_INFO_TASKBAR_TOGGLE, OnTaskbarToggle)
    ON_BN_CLICKED(IDC_INFO_VOLUME_LIMIT, OnVolumeLimitClicked)
    ON_BN_CLICKED(IDC_INFO_RESET, OnResetClicked)
    ON_CBN_SELCHANGE(IDC_INFO_LANGUAGE_LIST, OnLanguageChanged)
END_MESSAGE_MAP()

CHelp::CHelp(int languageFlag, CEchomereMain* main) : CRGNDlg(IDD, main), m_main(main), m_languageFlag(languageFlag)
{
    m_languages.SetPort(CDisabledItemComboBox::kLanguageOwner);
}

CHelp::~CHelp() = default;

void CHelp::DoDataExchange(CDataExchange* dx)
{
    CRGNDlg::DoDataExchange(dx);
    // The controls are attached on the first pass; a later data exchange returns here and does not
    // bind them again.
    if (m_bound) {
        return;
    }
    m_bound = true;
    DDX_Control(dx, IDC_TASKBAR_ICON_BOX, m_taskbarIcon);
    DDX_Control(dx, IDC_INFO_VOLUME_LIMIT, m_volumeLimit);
    DDX_Control(dx, IDC_INFO_LANGUAGE_LIST, m_languages);
    DDX_Control(dx, IDC_INFO_CODEC_MODEL_LABEL, m_labels[0]);
    DDX_Control(dx, IDC_INFO_DRIVER_VERSION_LABEL, m_labels[1]);
    DDX_Control(dx, IDC_INFO_PRODUCT_VERSION_LABEL, m_labels[2]);
    DDX_Control(dx, IDC_INFO_SYSTEM_GROUP, m_groups[0]);
    DDX_Control(dx, IDC_INFO_LANGUAGE_GROUP, m_groups[1]);
    DDX_Control(dx, IDC_INFO_MAKER_LINK, m_link);
    DDX_Control(dx, IDC_INFO_DRIVER_VERSION, m_values[0]);
    DDX_Control(dx, IDC_INFO_CODEC_MODEL, m_values[1]);
    DDX_Control(dx, IDC_INFO_PRODUCT_VERSION, m_values[2]);
    DDX_Control(dx, IDC_INFO_RESET, m_reset);
}

BOOL CHelp::OnInitDialog()
{
    CRGNDlg::OnInitDialog();
    // The template is the program's even while a language library supplies the texts.
    m_fontScaler.Apply(AfxFindResourceHandle(MAKEINTRESOURCEW(IDD), MAKEINTRESOURCEW(RT_DIALOG)), m_hWnd, IDD, 96.0);
    // Hidden until SetTexts finds that the model has the limit and shows it.
    m_volumeLimit.ShowWindow(SW_HIDE);
    SetBackgroundMode(4);
    orv::SetItemString(*this, IDC_INFO_RESET, *m_main, IDS_RESET);

    // The query has to come first: the model text is looked up from the id in the link that the
    // driver's answer fills.
    orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_QUERY_CODEC_MODEL);
    const std::u16string model(orv::CodecModelText(m_main->Link().CodecModelId));

    std::u16string product = ReadString(HKEY_LOCAL_MACHINE, kVersionKey, u"OrvenzaVersion");
    // The registry's version wins. Without one, the version resource of the program file is read,
    // and if that fails too the field stays empty.
    if (product.empty()) {
        const std::u16string folder = ProgramFolder();
        orv::FileVersionInfo info;
        if (info.Load(folder.empty() ? std::u16string(kProgramFile) : folder + u"\\" + kProgramFile)) {
            product = info.FileVersionText();
        }
    }
    SetDlgItemText(IDC_INFO_CODEC_MODEL, model.c_str());
    SetDlgItemText(IDC_INFO_PRODUCT_VERSION, product.c_str());
    // Copied once here, so this line shows a version only if m_versionText was set before the
    // dialog was initialised.
    SetDlgItemText(IDC_INFO_DRIVER_VERSION, m_versionText.c_str());

    SetTexts();
    if (m_languageFlag) {
        FillLanguageList(false);
    } else {
        GetDlgItem(IDC_INFO_LANGUAGE_GROUP)->ShowWindow(SW_HIDE);
        m_languages.ShowWindow(SW_HIDE);
    }

    // While exit is locked the command is forced in and the box is ticked and greyed. Otherwise
    // the page writes nothing to the Run key and the box and tray preference follow what is found
    // there.
    if (m_main->IsExitLocked()) {
        SetAutostart(1, 0, 1);
    } else {
        const bool registered = AutostartRegistered();
        m_taskbarIcon.SetCheck(registered ? BST_CHECKED : BST_UNCHECKED);
        m_main->SetTrayIconPreference(registered);
    }
    if (m_main->InfoFlag8000()) {
        DWORD limiter = 0;
        // A missing or unreadable value counts as off.
        const bool on = ReadDword(HKEY_CURRENT_USER, kPanelKey, u"GSMarkLimiter", limiter) && limiter != 0;
        m_volumeLimit.SetCheck(on ? BST_CHECKED : BST_UNCHECKED);
    }

    m_link.SetLinkUrl(orv::kMakerWebAddress);
    m_tooltip.Ensure(this);
    m_tooltip.Add(&m_reset, orv::PageString(*m_main, IDS_RESET_TIP));
    return TRUE;
}

BOOL CHelp::PreTranslateMessage(MSG* msg)
{
    // The tooltip sees the message before the base class, which may consume it.
    m_tooltip.Relay(msg);
    return CRGNDlg::PreTranslateMessage(msg);
}

// The fixed texts; the volume-limit box shows itself here when the model has the limit.
void CHelp::SetTexts()
{
    for (const TextRow& row : kTexts) {
        orv::SetItemString(*this, row.id, *m_main, row.text);
    }
    const bool branded = m_main->BrandingFlag() != 0;
    if (m_main->InfoFlag8000()) {
        if (branded) {
            m_volumeLimit.SetWindowText(kBrandedVolumeLimitText);
        } else {
            orv::SetItemString(*this, IDC_INFO_VOLUME_LIMIT, *m_main, IDS_INFO_VOLUME_LIMIT);
        }
        m_volumeLimit.ShowWindow(SW_SHOW);
    }
    // This must follow the loop over kTexts, which sets the same two controls; the other way
    // round, the table's strings would replace the branded ones.
    if (branded) {
        SetDlgItemText(IDC_TASKBAR_ICON_BOX, kBrandedTaskbarText);
        SetDlgItemText(IDC_INFO_PRODUCT_VERSION_LABEL, kBrandedVersionText);
    }
}

void CHelp::RefreshTexts()
{
    // Hidden while the text changes, so no control paints a half-set text.
    for (const TextRow& row : kTexts) {
        // Each id in kTexts must be a control of this dialog, because the pointer is used without
        // a test.
        CWnd* control = GetDlgItem(row.id);
        control->ShowWindow(SW_HIDE);
        orv::SetItemString(*this, row.id, *m_main, row.text);
        control->ShowWindow(SW_SHOW);
    }
    m_tooltip.Update(&m_reset, orv::PageString(*m_main, IDS_RESET_TIP));
    if (m_main->InfoFlag8000()) {
        // SetTexts shows the box again once its text is set.
        m_volumeLimit.ShowWindow(SW_HIDE);
    }
    SetTexts();
    if (m_languageFlag) {
        // FillLanguageList ends with entry 0 selected, so the user's choice is saved before the
        // refill and put back after it.
        const int selected = m_languages.GetCurSel();
        FillLanguageList(true);
        m_languages.SetCurSel(selected);
    }
}

void CHelp::FillLanguageList(bool clear)
{
    if (clear) {
        m_languages.ResetContent();
    }
    for (const LanguageRow& row : kLanguages) {
        // The index comes from AddString and not from a counter, so the language is attached to
        // the right entry even if the list places it elsewhere.
        const int index = m_languages.AddString(orv::PageString(*m_main, row.text));
        m_languages.SetItemData(index, row.language);
    }
    m_languages.SetCurSel(0);
}

int CHelp::SelectLanguageItem(LANGID language)
{
    const int count = m_languages.GetCount();
    for (int i = 0; i < count; ++i) {
        // With no match the selection stays as it was, and the count is returned all the same.
        if (m_languages.GetItemData(i) == language) {
            m_languages.SetCurSel(i);
        }
    }
    return count;
}

// The folder the installer named, or, while it named none, the folder of the program's own file (never the
// current directory).
std::u16string CHelp::ProgramFolder() const
{
    const std::u16string folder = m_main->ProgramFolder();
    return folder.empty() ? ModuleFolder() : folder;
}

BOOL CHelp::IsLanguageAvailable(DWORD_PTR language)
{
    const std::u16string folder = ProgramFolder();
    char name[16] {};
    // Language 0x0409 looks for res0409.dll. The mask keeps the number to four hex digits, so the
    // name fits the 16-character buffer.
    std::snprintf(name, sizeof(name), "res%04x.dll", unsigned(language & 0xFFFF));
    const std::u16string path = folder + u"\\dll\\" + std::u16string(name, name + std::char_traits<char>::length(name));
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}

// The program's path in quotes, so that a folder with spaces cannot be read as a shorter program.
std::u16string CHelp::AutostartCommand() const
{
    return u"\"" + ProgramFolder() + u"\\" + kProgramFile + u"\" -c";
}

bool CHelp::AutostartRegistered()
{
    std::u16string command = ReadString(HKEY_CURRENT_USER, kRunKey, kRunValue);
    if (command.empty()) {
        return false;
    }
    // Traced with "C:\Panel\OrvPanel.exe" -c, quotes included: the program name is found at 10,
    // the cut to 9 characters leaves "C:\Panel with its opening quote, and erasing through the
    // quote leaves C:\Panel. An unquoted command skips the last step. The comparison is exact, so
    // a difference in letter case counts as another folder.
    const size_t program = command.find(kProgramFile);
    // The test for a position above 0 keeps program - 1 from wrapping round to a huge size.
    if (program != std::u16string::npos && program > 0) {
        command.resize(program - 1);            // the folder, without its separator
    }
    const size_t quote = command.find(u'"');
    if (quote != std::u16string::npos) {
        command.erase(0, quote + 1);
    }
    return command == ProgramFolder();
}

bool CHelp::RunInTaskBarChosen()
{
    DWORD chosen = 0;
    return ReadDword(HKEY_CURRENT_USER, kPanelKey, u"RunInTaskBar", chosen) && chosen == 1;
}

bool CHelp::WriteAutostartCommand()
{
    HKEY key = nullptr;
    if (orv::OpenPanelKey(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    const std::u16string command = AutostartCommand();
    // The byte count of a REG_SZ value includes the terminating null, hence the + 1.
    RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   DWORD((command.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return true;
}

void CHelp::DeleteAutostartCommand()
{
    HKEY key = nullptr;
    if (orv::OpenPanelKey(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        return;
    }
    // If the value is already gone the call fails harmlessly; the result is the same.
    RegDeleteValueW(key, kRunValue);
    RegCloseKey(key);
}

void CHelp::SetAutostart(int check, int savePreference, int lockBox)
{
    // Worked out before the preference is written below, because that write can change what
    // RunInTaskBarChosen returns. With "RunInTaskBar" 1 and the command present, a call with check
    // 0 leaves command, icon and tick alone; with 0 stored, the same call removes them.
    const bool keep = RunInTaskBarChosen() && AutostartRegistered() && check == 0;
    // The write stands before the warning flag in the condition, so the preference is still saved
    // on later calls; the flag just limits the message to once per page object.
    if (savePreference && !WriteDword(u"RunInTaskBar", AutostartRegistered() ? 1 : 0) && !m_registryWarningShown) {
        m_registryWarningShown = 1;
        AfxMessageBox(orv::PageString(*m_main, IDS_NO_REGISTRY_PRIVILEGE), MB_OK);
    }
    // Without write access, the icon, the tick and the box's enabled state all stay as they are.
    if (!RunKeyWritable()) {
        return;
    }
    if (!keep) {
        if (check) {
            WriteAutostartCommand();
            m_main->ShowTrayIcon();
        } else {
            DeleteAutostartCommand();
            m_main->HideTrayIcon();
        }
        m_taskbarIcon.SetCheck(check ? BST_CHECKED : BST_UNCHECKED);
    }
    if (lockBox) {
        // Check 0 enables the box again even when the command was kept, so the user can then
        // remove it.
        m_taskbarIcon.EnableWindow(check == 0);
    }
    m_main->SetTrayMenuTexts();
}

void CHelp::OnTaskbarIconClicked()
{
    if (!RunKeyWritable()) {
        return;
    }
    if (m_taskbarIcon.GetCheck() == BST_CHECKED) {
        WriteAutostartCommand();
        SetAutostart(1, 0, 0);
        m_main->ShowTrayIcon();
    } else {
        // The command must be deleted before SetAutostart runs. AutostartRegistered is then false,
        // so a remembered "RunInTaskBar" of 1 can't keep what the user has just switched off.
        DeleteAutostartCommand();
        m_main->HideTrayIcon();
        SetAutostart(0, 0, 0);
    }
}

// A language library's template may carry a second control for the same choice.
void CHelp::OnTaskbarToggle()
{
    // The click landed on the other control, so the box is flipped by hand before its own handler
    // reads it.
    m_taskbarIcon.SetCheck(m_taskbarIcon.GetCheck() == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    m_taskbarIcon.SetFocus();
    OnTaskbarIconClicked();
}

void CHelp::OnVolumeLimitClicked()
{
    const bool checked = m_volumeLimit.GetCheck() == BST_CHECKED;
    ULONG value = checked ? 1 : 0;
    // Confirmation is asked only when the box becomes ticked and no branding is set. Any answer
    // but OK unticks it, and 0 is then sent and stored as for an ordinary untick.
    if (m_main->BrandingFlag() == 0 && checked) {
        m_confirmation = std::make_unique<CDlgGSMark>(this, m_main);
        if (m_confirmation->DoModal() != IDOK) {
            m_volumeLimit.SetCheck(BST_UNCHECKED);
            value = 0;
        }
    }
    // The value has to be in the link before the request is sent. The registry copy is what
    // OnInitDialog reads to restore the tick.
    m_main->Link().GsMarkLimiter = value;
    orv::SendOrLog(*m_main, qhda::IOCTL_ECHOMERE_SET_GSMARK_LIMITER);
    WriteDword(u"GSMarkLimiter", value);
}

void CHelp::OnLanguageChanged()
{
    const int selected = m_languages.GetCurSel();
    if (selected < 0) {
        return;
    }
    const LANGID language = LANGID(m_languages.GetItemData(selected));
    const LANGID newPrimary = language & kPrimaryLanguageMask;
    // Taken before LoadLanguage, so that the font test below compares with the language being
    // left.
    const LANGID oldPrimary = m_main->Language() & kPrimaryLanguageMask;
    m_main->LoadLanguage(language);
    RefreshTexts();
    m_main->SetTrayMenuTexts();
    m_main->RefreshTexts();
    // The page font is rebuilt on entering, leaving or moving within Chinese: 0x0409 to 0x0804 and
    // 0x0404 to 0x0409 rebuild it, 0x0407 to 0x0409 does not.
    if (newPrimary == kChinese || (oldPrimary == kChinese && oldPrimary != newPrimary)) {
        m_main->CreatePageFont();
    }
}

void CHelp::OnResetClicked()
{
    LANGID language = GetUserDefaultUILanguage();
    // A result of 0 means that no UI language was given, so the user's locale language is used.
    if (language == 0) {
        language = GetUserDefaultLangID();
    }
    if (language != m_main->Language()) {
        // Selecting an entry from code raises no selection-change message, so OnLanguageChanged
        // does not run and the texts are refreshed here. RefreshTexts carries the new selection
        // through its refill.
        SelectLanguageItem(m_main->LoadLanguage(0xFFFF));
        RefreshTexts();
        m_main->SetTrayMenuTexts();
        m_main->RefreshTexts();
    }
    // A greyed box belongs to a forced command and keeps its tick. An enabled one goes back to the
    // remembered preference.
    if (m_taskbarIcon.IsWindowEnabled()) {
        m_taskbarIcon.SetCheck(RunInTaskBarChosen() ? BST_CHECKED : BST_UNCHECKED);
    }
    // Run as if the box had been clicked, so that the Run key and the tray icon follow the state
    // just set.
    OnTaskbarIconClicked();
}

// Every control is drawn over the page's own background.
HBRUSH CHelp::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor)
{
    HBRUSH brush = CRGNDlg::OnCtlColor(dc, wnd, ctlColor);
    // Set after the base class call, so nothing done there can undo it; the brush is passed on
    // unchanged.
    dc->SetBkMode(TRANSPARENT);
    return brush;
}
