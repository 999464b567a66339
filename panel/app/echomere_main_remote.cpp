// The main window's remote control: other programs find the window of class "Orvenza" and step or set the
// equalizer preset, ask or switch beam forming, open or close the panel. Answers are posted to the window
// the caller names, so the panel never waits for it; a window that is gone gets nothing.
#include "app/echomere_main.h"
#include "app/eq_preset_table.h"
#include "app/maker_key.h"
#include "pages/dlg_eq_profiles.h"
#include "pages/mic_enhancement.h"
#include "private_codes.h"

using namespace orv;

namespace {

constexpr WCHAR kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr WPARAM kDone = 0;
constexpr WPARAM kFailed = 1;

void Reply(WPARAM window, UINT message, WPARAM value)
{
    if (window != 0) {
        PostMessageW(reinterpret_cast<HWND>(window), message, value, 0);
    }
}

ULONG PresetIndexOfWord(ULONG word)
{
    for (size_t i = 0; i < kEqPresets.size(); ++i) {
        if (kEqPresets[i].profileWord == word) {
            return ULONG(i);
        }
    }
    return 0;
}

}  // namespace

LRESULT CEchomereMain::OnCycleEqPreset(WPARAM replyWindow, LPARAM)
{
    if (!m_eq) {
        return 0;
    }
    if (m_eqPresetIndex == kNoPresetIndex) {
        if (!m_link.SendRequest(qhda::IOCTL_ECHOMERE_GET_EQ_PROFILE)) {
            LogDriverError();
        }
        m_eqPresetIndex = PresetIndexOfWord(m_link.EqProfileWord);
    }
    m_eqPresetIndex = m_eqPresetIndex + 1 < kEqPresets.size() ? m_eqPresetIndex + 1 : 0;
    ApplyEqPreset(kEqPresets[m_eqPresetIndex].preset);
    Reply(replyWindow, WM_PANEL_EQ_CHANGED, m_eqPresetIndex);
    return 0;
}

LRESULT CEchomereMain::OnSetEqPreset(WPARAM index, LPARAM replyWindow)
{
    if (!m_eq) {
        return 0;
    }
    WPARAM result = kFailed;
    if (index < kEqPresets.size()) {
        ApplyEqPreset(kEqPresets[index].preset);
        result = kDone;
    }
    Reply(WPARAM(replyWindow), WM_PANEL_RESULT, result);
    return 0;
}

LRESULT CEchomereMain::OnQueryBeamForming(WPARAM replyWindow, LPARAM)
{
    if (m_mic) {
        Reply(replyWindow, WM_PANEL_BEAMFORMING_STATE, m_mic->IsBeamFormingOn() ? 1 : 0);
    } else {
        Reply(replyWindow, WM_PANEL_RESULT, kFailed);
    }
    return 0;
}

LRESULT CEchomereMain::OnSetBeamForming(WPARAM on, LPARAM replyWindow)
{
    if (!m_mic) {
        return 0;
    }
    const bool switched = m_mic->SetBeamForming(int(on));
    Reply(WPARAM(replyWindow), WM_PANEL_RESULT, switched ? kDone : kFailed);
    return 0;
}

// Closing from outside also takes the panel out of the user's autostart when its icon is shown.
LRESULT CEchomereMain::OnClosePanel(WPARAM, LPARAM)
{
    if (IsTrayIconShown()) {
        HKEY key = nullptr;
        if (OpenPanelKey(HKEY_CURRENT_USER, kRunKey, KEY_WRITE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, u"OrvPanel");
            HideTrayIcon();
            RegCloseKey(key);
        }
    }
    if (m_hWnd != nullptr && m_timerId != 0) {
        KillTimer(m_timerId);
        m_timerId = 0;
    }
    OnExit();
    return 0;
}
