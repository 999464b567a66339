// The main window's hot keys: the notebook's preset and Dolby keys read from the registry, registered as
// hot keys or watched through raw keyboard input, and what each does: an equalizer preset with its pop-up
// above the taskbar, the Dolby tab, or the Dolby Control Center program.
#include <cstring>
#include <string>
#include <vector>

#include "app/echomere_main.h"
#include "app/hot_key_table.h"
#include "app/maker_key.h"
#include "pages/dlg_dolby.h"
#include "pages/dlg_eq_profiles.h"
#include "user/core/win_process.h"
#include "user/core/win_device_io.h"
#include "user/window/window_api.h"

using namespace orv;

namespace {

constexpr WCHAR kHotKeysKey[] = u"SOFTWARE\\Quintora\\Echomere\\OrvenzaHotKeys";
constexpr WCHAR kEqKeysKey[] = u"SOFTWARE\\Quintora\\Echomere\\OrvenzaEQKeys";
constexpr WCHAR kDolbyKey[] = u"SOFTWARE\\Dolby\\Dolby Control Center";
constexpr size_t kInstallPathBytes = 255;
// Indexes both kHotKeys and m_hotKeys, so the two must keep the same order; the equalizer keys
// take the slots below kEqKeyCount.
constexpr size_t kDolbyKeyIndex = size_t(HotKey::Dolby);

// A number stored in up to 4 bytes; false when the value is missing, empty or larger.
bool ReadNumber(HKEY key, LPCWSTR name, DWORD& value)
{
    // Starts at zero because a value shorter than four bytes fills only the low bytes. A longer
    // one makes the query fail, and the caller's variable is left untouched.
    DWORD number = 0;
    DWORD size = sizeof number;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS ||
        size == 0) {
        return false;
    }
    value = number;
    return true;
}

template <class T>
void ReadNumberOr(HKEY key, LPCWSTR name, T fallback, T& out)
{
    DWORD value = 0;
    out = ReadNumber(key, name, value) ? T(value) : fallback;
}

// The high byte of a stored code is its scan code prefix: 0xE022 has prefix 0xE0 and is extended,
// 0x0022 has prefix 0 and is not.
bool IsExtended(WORD code)
{
    const BYTE prefix = BYTE(code >> 8);
    return prefix == 0xE0 || prefix == 0xE1;
}

}  // namespace

// Depends on m_eqHotKeysFlag and m_dolbyHotKeyFlag, so the feature mask must be read first. Keys
// that are disabled or have no value stay at kNoKey, which RegisterHotKeyOrWatch skips.
bool CEchomereMain::ReadHotKeySettings()
{
    m_hotKeys.fill(kNoKey);
    HKEY key = nullptr;
    // The second key is opened only if the first cannot be; values from the two are not mixed.
    if (OpenPanelKey(HKEY_LOCAL_MACHINE, kHotKeysKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS &&
        OpenPanelKey(HKEY_LOCAL_MACHINE, kEqKeysKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool read = false;
    if (m_eqHotKeysFlag) {
        for (size_t i = 0; i < kEqKeyCount; ++i) {
            DWORD code = 0;
            if (ReadNumber(key, kHotKeys[i].valueName, code)) {
                m_hotKeys[i] = WORD(code);
            }
        }
        ReadNumberOr(key, u"EQTaskbarTimeToShow", kDefaultPopupShowMs, m_popupShowMs);
        ReadNumberOr(key, u"EQTaskbarTimeToLive", kDefaultPopupStayMs, m_popupStayMs);
        ReadNumberOr(key, u"EQTaskbarTimeToHide", kDefaultPopupHideMs, m_popupHideMs);
        ReadNumberOr(key, u"EQTaskbarIncrement", kDefaultPopupStep, m_popupStep);
        DWORD margin = 0;
        read = ReadNumber(key, u"EQTaskbarMargin", margin);
        m_popupMargin = read ? WORD(margin) : kDefaultPopupMargin;
    }
    DWORD dolby = 0;
    if (m_dolbyHotKeyFlag && ReadNumber(key, kHotKeys[kDolbyKeyIndex].valueName, dolby)) {
        m_hotKeys[kDolbyKeyIndex] = WORD(dolby);
        read = true;
    }
    RegCloseKey(key);
    return read;
}

void CEchomereMain::RegisterHotKeyOrWatch(size_t key)
{
    const WORD code = m_hotKeys[key];
    if (code == kNoKey) {
        return;
    }
    const UINT vk = MapVirtualKeyW(code, MAPVK_VSC_TO_VK_EX);
    // Registration fails when another program already holds the key, and some scan codes map to no
    // virtual key at all. Both cases fall through to the watched list, which OnRawInput compares
    // with raw input.
    if (vk != 0 && RegisterHotKey(m_hWnd, kHotKeys[key].id, 0, vk)) {
        return;
    }
    // Codes beyond the array's size are dropped. The list is filled from the front, so
    // m_watchedCount marks the end of the used slots.
    if (m_watchedCount < m_watchedKeys.size()) {
        m_watchedKeys[m_watchedCount++] = code;
    }
}

void CEchomereMain::RegisterEqHotKeys()
{
    for (size_t i = 0; i < kEqKeyCount; ++i) {
        RegisterHotKeyOrWatch(i);
    }
}

void CEchomereMain::RegisterDolbyHotKey() { RegisterHotKeyOrWatch(kDolbyKeyIndex); }

void CEchomereMain::WatchRawKeyboard()
{
    // Usage page 1 with usage 6 selects keyboards. RIDEV_INPUTSINK delivers their input even when
    // the panel is not in the foreground, and it requires a target window.
    m_rawKeyboard = { .usUsagePage = 1, .usUsage = 6, .dwFlags = RIDEV_INPUTSINK, .hwndTarget = m_hWnd };
    if (!RegisterRawInputDevices(&m_rawKeyboard, 1, sizeof m_rawKeyboard)) {
        const std::string text = "GetLastError returned = " + std::to_string(GetLastError()) + "\n";
        AfxMessageBox(CString(std::u16string(text.begin(), text.end()).c_str()), MB_OK);
    }
}

bool CEchomereMain::FileExistsBesideProgram(std::u16string& name)
{
    // The caller's name is changed to the full path, so LoadPopupSkin can load exactly the file
    // that was tested. Without a program folder the name is looked up in the current folder.
    if (!m_programFolder.empty()) {
        name = m_programFolder + u"\\" + name;
    }
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

// A picture file beside the program takes precedence over the built-in bitmap. If the file exists
// but cannot be loaded, the result is false and the bitmap is not tried.
bool CEchomereMain::LoadPopupSkin(size_t key)
{
    std::u16string picture = kHotKeys[key].pictureFile;
    if (FileExistsBesideProgram(picture)) {
        return m_notifier.LoadSkinFile(picture.c_str(), -1, -1, -1) != FALSE;
    }
    return m_notifier.LoadSkinBitmap(kHotKeys[key].bitmapId, -1, -1, -1) != FALSE;
}

void CEchomereMain::ShowPresetPopup()
{
    // Shows whichever skin was loaded last, so LoadPopupSkin must have succeeded for this key just
    // before.
    m_notifier.Popup(u"", m_popupShowMs, m_popupStayMs, m_popupHideMs, int(m_popupStep), m_popupMargin);
    ::SetForegroundWindow(m_notifier.GetSafeHwnd());
}

// Off is preset 0: every other preset releases the Off buttons first, or the page would show both.
void CEchomereMain::ApplyEqPreset(ULONG preset)
{
    if (preset != 0) {
        m_eq->ClearOffButtons();
    }
    m_eq->ApplyPreset({ .value = preset, .group = CDlgEQProfiles::kBothNibbles });
    m_eq->UpdatePresetButtons();
}

LRESULT CEchomereMain::OnHotKey(WPARAM id, LPARAM)
{
    // Turns the ID back into a table index, which works only while the IDs in kHotKeys run
    // consecutively from kFirstHotKeyId in table order.
    const int key = int(id) - kFirstHotKeyId;
    if (key >= 0 && size_t(key) < kEqKeyCount) {
        if (m_eq && LoadPopupSkin(size_t(key))) {
            ShowPresetPopup();
            ApplyEqPreset(kHotKeys[size_t(key)].preset);
        }
    } else if (size_t(key) == kDolbyKeyIndex && m_dolby) {
        ShowWindow(SW_SHOW);
        // TCM_SETCURSEL moves the selection without sending the tab's change notification, so
        // SelectPage has to switch the page itself.
        m_tabStrip.SendMessage(TCM_SETCURSEL, WPARAM(m_dolbyTabIndex), 0);
        m_tabStrip.SelectPage(m_dolbyTabIndex);
    }
    return 0;
}

// Only the slots in use are compared: an empty slot's 0xFFFF would otherwise match make code 0xFF, and
// its action would fire every key that has no code.
LRESULT CEchomereMain::OnRawInput(WPARAM, LPARAM input)
{
    HRAWINPUT handle = reinterpret_cast<HRAWINPUT>(input);
    UINT size = 0;
    // With no buffer the call returns 0 and reports the size needed; the second call must then
    // deliver exactly that many bytes.
    if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 || size == 0) {
        return 0;
    }
    std::vector<BYTE> data(size);
    UINT read = size;
    if (GetRawInputData(handle, RID_INPUT, data.data(), &read, sizeof(RAWINPUTHEADER)) != size) {
        OutputDebugStringW(u"GetRawInputData doesn't return correct size !\n");
        return 0;
    }
    // Guards the two copies below, which read a full header and a full keyboard record.
    if (size < sizeof(RAWINPUTHEADER) + sizeof(RAWKEYBOARD)) {
        return 0;
    }
    RAWINPUTHEADER header {};
    RAWKEYBOARD keyboard {};
    // Copied out because a byte buffer need not have the alignment the structures require.
    std::memcpy(&header, data.data(), sizeof header);
    std::memcpy(&keyboard, data.data() + offsetof(RAWINPUT, data), sizeof keyboard);
    // Releases are ignored; otherwise one key press would run its action twice.
    if (header.dwType != RIM_TYPEKEYBOARD || (keyboard.Flags & RI_KEY_BREAK) != 0) {
        return 0;
    }
    const bool extendedInput = (keyboard.Flags & (RI_KEY_E0 | RI_KEY_E1)) != 0;
    for (size_t slot = 0; slot < m_watchedCount; ++slot) {
        const WORD code = m_watchedKeys[slot];
        // Only a stored prefix demands an extended key. 0xE022 matches make code 0x22 only with an
        // E0 or E1 flag, while 0x0022 matches it with or without one.
        if ((code & 0xFF) == keyboard.MakeCode && (!IsExtended(code) || extendedInput)) {
            RunHotKeyAction(code);
        }
    }
    return 0;
}

// Goes through the whole table, since several keys may share a code. Among equalizer keys the last
// match decides both picture and preset; a Dolby match starts the program and suppresses the
// preset.
void CEchomereMain::RunHotKeyAction(WORD code)
{
    bool skin = false;
    bool dolby = false;
    ULONG preset = 0;
    for (size_t i = 0; i < m_hotKeys.size(); ++i) {
        if (m_hotKeys[i] != code) {
            continue;
        }
        if (i == kDolbyKeyIndex) {
            LaunchDolbyProgram();
            dolby = true;
        } else if (m_eq) {
            skin = LoadPopupSkin(i);
            preset = kHotKeys[i].preset;
        }
    }
    if (skin && !dolby) {
        ShowPresetPopup();
        ApplyEqPreset(preset);
    }
}

// Reached through watched keys only: a Dolby key that could be registered goes to OnHotKey, which
// opens the Dolby tab instead.
void CEchomereMain::LaunchDolbyProgram()
{
    HKEY key = nullptr;
    if (OpenPanelKey(HKEY_LOCAL_MACHINE, kDolbyKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return;
    }
    WCHAR path[kInstallPathBytes / sizeof(WCHAR)] {};
    const bool read = ReadBoundedString(key, u"InstallPath", path, std::size(path));
    RegCloseKey(key);
    // An empty path is skipped, so nothing is opened when the value exists but holds no text.
    if (read && path[0] != 0) {
        ShellExecuteW(m_hWnd, u"open", path, nullptr, nullptr, SW_SHOWNORMAL);
    }
}
