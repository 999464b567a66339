#pragma once
// The control panel's one top-level window: a modeless dialog (template 257, class "Orvenza") with the tab
// strip of the pages the feature mask allows, the logo and OK, and an icon in the notification area. It owns
// the driver link, the pages, the pop-up notifier, the queue of driver events and the two worker threads.
//
// Threads: everything here runs on the user-interface thread. The driver-event thread waits on its own copy
// of the link's event and sends WM_DRIVER_EVENT to the window by handle; the status-poll thread only posts
// WM_STATUS_POLL once a second. Neither thread touches this object, so either may outlive it safely.
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <span>
#include <string>

#include "app/dlg_main.h"
#include "app/driver_link.h"
#include "app/resource_manager.h"
#include "app/test_sample_player.h"
#include "mfc/afxwin.h"
#include "widgets/button_st.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/taskbar_notifier.h"
#include "widgets/tray_dialog.h"

class CConfig;
class CHelp;
class CMicEnhancement;
class CDSRDlg;
class CDlgSRS;
class CDlgDolby;
class CDlgEQProfiles;

namespace orv {

class PageFactory;

// What the driver-event thread shares with the window: its own copy of the event, the window's handle and
// its run flag. Window and thread each hold a share, so either may end first.
struct DriverEventThreadState {
    std::atomic<bool> run { true };
    HWND window = nullptr;
    HANDLE event = nullptr;
};

constexpr UINT WM_DRIVER_EVENT = WM_APP + 0x66;
constexpr UINT WM_STATUS_POLL = WM_APP + 0x67;

// Remote control: messages other programs send or post to the window of class "Orvenza", and the replies
// the panel posts to the window they name.
constexpr UINT WM_PANEL_CYCLE_EQ = WM_APP + 2000;          // wParam: reply window or 0
constexpr UINT WM_PANEL_EQ_CHANGED = WM_APP + 2001;        // reply; wParam: the new preset index
constexpr UINT WM_PANEL_SET_EQ = WM_APP + 2002;            // wParam: preset index 0 to 4; lParam: reply window
constexpr UINT WM_PANEL_QUERY_BEAMFORMING = WM_APP + 2010; // wParam: reply window
constexpr UINT WM_PANEL_BEAMFORMING_STATE = WM_APP + 2011; // reply; wParam: 1 on, 0 off
constexpr UINT WM_PANEL_SET_BEAMFORMING = WM_APP + 2012;   // wParam: 1 on, 0 off; lParam: reply window
constexpr UINT WM_PANEL_RESULT = WM_APP + 2100;            // reply; wParam: 0 done, 1 failed
constexpr UINT WM_PANEL_CLOSE = WM_APP + 2200;
constexpr UINT WM_PANEL_CLOSE_LEGACY = WM_USER + 777;
constexpr UINT WM_PANEL_OPEN = WM_USER + 778;

constexpr UINT_PTR kEventTimerId = 1;
constexpr UINT kEventTimerMs = 10;
constexpr DWORD kStatusPollMs = 1000;

// The maker's web address behind the logo, its page about the voice enhancements, and the site of the
// microphone-processing vendor behind the about box's link.
inline constexpr WCHAR kMakerWebAddress[] = u"http://www.quintora.example/";
inline constexpr WCHAR kVoiceEnhancementsWebAddress[] = u"http://www.quintora.example/voice-enhancements/";
inline constexpr WCHAR kMicVendorWebAddress[] = u"http://www.fortemedia.example/";

// FeatureMask bits.
enum FeatureBit : ULONG {
    kFeatureJackPage = 0x1,
    kFeatureMicFlag8 = 0x8,
    kFeatureMicFlag10 = 0x10,
    kFeatureMicFlag20 = 0x20,
    kFeatureDsrPage = 0x100,
    kFeatureSrsPage = 0x200,
    kFeatureEqHotKeys = 0x400,
    kFeatureDolbyPage = 0x800,
    kFeatureEqPage = 0x1000,
    kFeatureDolbyFeatures = 0x2000,
    kFeatureDolbyHotKey = 0x4000,
    kFeatureInfoFlag = 0x8000,
    kFeatureMicFlag10000 = 0x10000,
    kFeatureMicFlag40000000 = 0x40000000,
    kFeatureBranding = 0x80000000,
};

}  // namespace orv

class CEchomereMain : public CTrayDialog {
public:
    // `pages` makes the pages; it must outlive the window.
    CEchomereMain(CResourceManager* resources, CWnd* parent, orv::PageFactory& pages);
    ~CEchomereMain() override;

    BOOL OnInitDialog() override;
    void OnTrayDoubleClick(int x, int y) override;

    // Start-up (the application) and the driver.
    bool OpenDriver();
    bool OpenDriverQuietly();
    bool CloseDriver();
    void StartDriverEvents();
    void SetQuietStart() { m_quietStart = 1; }
    void Teardown();

    // Showing and hiding.
    void OnOpen();
    void HideToTray();
    void BringToFront();
    void ShowConfigPage();
    void StartWindowDrag(UINT flags, int x, int y);

    // Driver events.
    LRESULT OnDriverEvent(WPARAM, LPARAM);
    void HandleJackEvent(ULONG code);
    void PollStatus();
    bool RegisterDeviceNotify();
    bool UnregisterDeviceNotify();

    // Feature mask, reset defaults and the exit lock.
    void ReadFeatureMask();
    void QueryResetDefaults();
    void ReadOemFlags();
    bool IsExitLocked();

    // Language: `language` 0xFFFF takes the user's; the result is the language mapped to a library.
    LANGID LoadLanguage(LANGID language);
    void SetTrayMenuTexts();
    void RefreshTexts();
    void CreatePageFont();
    LANGID Language() const { return m_language; }
    // Where the library of `language` is looked for: the program folder's dll\, or beside the program's
    // file while that folder is not known; empty when neither is.
    std::u16string LanguageLibraryPath(LANGID language) const;

    // Hot keys: read from the registry, registered, or watched through raw input when they cannot be.
    bool ReadHotKeySettings();
    void RegisterEqHotKeys();
    void RegisterDolbyHotKey();
    void WatchRawKeyboard();
    void RunHotKeyAction(WORD code);
    // `name` becomes the path looked at: the program folder's file, or the name alone while the folder is
    // not known.
    bool FileExistsBesideProgram(std::u16string& name);
    void LaunchDolbyProgram();
    const std::array<WORD, 7>& HotKeyCodes() const { return m_hotKeys; }
    std::span<const WORD> WatchedKeys() const { return { m_watchedKeys.data(), m_watchedCount }; }
    ULONG EqPresetIndex() const { return m_eqPresetIndex; }

    void LogDriverError();

    // What the pages reach.
    orv::DriverLink& Link() { return m_link; }
    CResourceManager& Resources() { return *m_resources; }
    std::array<orv::TestSamplePlayer, 3>& Players() { return m_players; }
    void SetTrayIconPreference(bool on) { m_trayIconPreference = on ? 1 : 0; }
    void SetPendingDolbyRefresh() { m_pendingDolbyRefresh = 1; }
    const std::u16string& ProgramFolder() const { return m_programFolder; }
    const std::u16string& DeviceFriendlyName() const { return m_deviceFriendlyName; }
    CFont* PageFont() { return m_pageFont.get(); }
    ULONG BrandingFlag() const { return m_brandingFlag; }
    ULONG MicFlag8() const { return m_micFlag8; }
    ULONG MicFlag10() const { return m_micFlag10; }
    ULONG Flag40000000() const { return m_flag40000000; }
    ULONG Flag10000() const { return m_flag10000; }
    ULONG DolbyFeaturesFlag() const { return m_dolbyFeaturesFlag; }
    ULONG InfoFlag8000() const { return m_infoFlag8000; }

    // State, for tests and the pages.
    bool DriverOpen() const { return m_driverOpen != 0; }
    bool Hidden() const { return m_hidden != 0; }
    bool Held() const { return m_hold != 0; }
    bool DeviceLost() const { return m_deviceLost != 0; }
    bool TrayIconPreference() const { return m_trayIconPreference != 0; }
    ULONG FeatureMaskValue() const { return m_featureMask; }
    bool ResetDefaultsKnown() const { return m_resetDefaultsKnown != 0; }
    const std::deque<ULONG>& EventQueue() const { return m_eventQueue; }
    const std::u16string& DeviceName() const { return m_deviceName; }
    const std::u16string& DriverVersion() const { return m_driverVersion; }
    int JackTabIndex() const { return m_jackTabIndex; }
    int DolbyTabIndex() const { return m_dolbyTabIndex; }
    CDlgMain& TabStrip() { return m_tabStrip; }
    CTaskbarNotifier& Notifier() { return m_notifier; }
    const std::array<WORD, 20>& TabTitleIds() const { return m_tabTitleIds; }
    bool EventThreadRunning() const;
    bool PollThreadRunning() const { return m_pollThread != nullptr; }
    UINT_PTR TimerId() const { return m_timerId; }
    HDEVNOTIFY DeviceNotification() const { return m_deviceNotify; }

    CConfig* ConfigPage() const { return m_config.get(); }
    CHelp* HelpPage() const { return m_help.get(); }
    CMicEnhancement* MicPage() const { return m_mic.get(); }
    CDSRDlg* DsrPage() const { return m_dsr.get(); }
    CDlgSRS* SrsPage() const { return m_srs.get(); }
    CDlgDolby* DolbyPage() const { return m_dolby.get(); }
    CDlgEQProfiles* EqPage() const { return m_eq.get(); }

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;

    afx_msg void OnExit();
    afx_msg void OnTrayOpen() { OnOpen(); }
    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnPaint();
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg LRESULT OnStatusPoll(WPARAM, LPARAM);
    afx_msg LRESULT OnClosePanel(WPARAM, LPARAM);
    afx_msg LRESULT OnOpenPanel(WPARAM, LPARAM);
    afx_msg LRESULT OnHotKey(WPARAM id, LPARAM);
    afx_msg LRESULT OnRawInput(WPARAM, LPARAM input);
    afx_msg LRESULT OnCycleEqPreset(WPARAM replyWindow, LPARAM);
    afx_msg LRESULT OnSetEqPreset(WPARAM index, LPARAM replyWindow);
    afx_msg LRESULT OnQueryBeamForming(WPARAM replyWindow, LPARAM);
    afx_msg LRESULT OnSetBeamForming(WPARAM on, LPARAM replyWindow);
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnClose();
    afx_msg void OnMove(int x, int y);
    afx_msg void OnShowWindow(BOOL show, UINT status);
    afx_msg void OnOk() { HideToTray(); }
    afx_msg void OnHelpButton() {}

private:
    bool CreatePages();
    bool ReadSystemInfo();
    bool AddPage(CDialog* page, UINT templateId, WORD titleId);
    void ClearFeatureFlags();
    void SetFeatureFlags(ULONG mask);
    bool ReadProgramFolder(std::u16string& configPath);
    void LetGoOfDevice();
    void Reattach();
    void StartEventThread();
    void StopEventThread(DWORD waitMs);
    void StartPollThread();
    void StopPollThread();
    void RegisterSessionNotification();
    void RefreshDolbyPage();
    void RegisterHotKeyOrWatch(size_t key);
    bool LoadPopupSkin(size_t key);
    void ShowPresetPopup();
    void ApplyEqPreset(ULONG preset);

    orv::DriverLink m_link;
    std::array<orv::TestSamplePlayer, 3> m_players;
    CResourceManager* m_resources;
    orv::PageFactory& m_pageFactory;
    HDEVNOTIFY m_deviceNotify = nullptr;
    HMODULE m_sessionLibrary = nullptr;
    HWND m_window = nullptr;                     // kept for the teardown, which runs after WM_NCDESTROY
    ULONG m_driverOpen = 0;
    ULONG m_trayIconPreference = 0;
    ULONG m_pendingDolbyRefresh = 0;
    HANDLE m_eventThread = nullptr;
    std::shared_ptr<orv::DriverEventThreadState> m_eventState;
    ULONG m_hold = 0;
    ULONG m_quietStart = 0;
    std::u16string m_deviceFriendlyName;
    std::u16string m_programFolder;
    ULONG m_featureMask = 0;
    ULONG m_brandingFlag = 0;
    ULONG m_flag40000000 = 0;
    ULONG m_flag10000 = 0;
    ULONG m_dolbyFeaturesFlag = 0;
    ULONG m_eqHotKeysFlag = 0;
    ULONG m_dolbyHotKeyFlag = 0;
    int m_dolbyTabIndex = 0;
    ULONG m_resetDefaultsKnown = 0;
    int m_jackTabIndex = 0;
    ULONG m_infoFlag8000 = 0;
    LANGID m_language = 0xFFFF;
    std::unique_ptr<CFont> m_pageFont;
    UINT_PTR m_timerId = 0;
    ULONG m_hidden = 0;
    std::shared_ptr<std::atomic<bool>> m_pollStop;
    HANDLE m_pollThread = nullptr;
    HICON m_icon = nullptr;
    std::unique_ptr<CConfig> m_config;
    std::unique_ptr<CMicEnhancement> m_mic;
    std::unique_ptr<CHelp> m_help;
    std::unique_ptr<CDSRDlg> m_dsr;
    std::unique_ptr<CDlgSRS> m_srs;
    std::unique_ptr<CDlgDolby> m_dolby;
    std::unique_ptr<CDlgEQProfiles> m_eq;
    CTaskbarNotifier m_notifier;
    std::u16string m_driverVersion;
    ULONG m_deviceLost = 0;
    std::deque<ULONG> m_eventQueue;
    ULONG m_jackPageFlag = 0;
    ULONG m_dsrPageFlag = 0;
    ULONG m_srsPageFlag = 0;
    ULONG m_micFlag20 = 0;
    ULONG m_micFlag8 = 0;
    ULONG m_micFlag10 = 0;
    ULONG m_dolbyPageFlag = 0;
    ULONG m_eqPageFlag = 0;
    std::u16string m_deviceName;
    DialogFontScaler m_fontScaler;
    CButton m_okButton;
    CButton m_helpButton;
    std::array<WORD, 20> m_tabTitleIds {};
    CDlgMain m_tabStrip;
    CButtonST m_logo;
    ULONG m_lastStatusBit = 0;
    ULONG m_eqPresetIndex = 0xFFFF;
    std::array<WORD, 7> m_hotKeys { 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF };
    WORD m_popupShowMs = 500;
    WORD m_popupStayMs = 2000;
    WORD m_popupHideMs = 500;
    DWORD m_popupStep = 1;
    WORD m_popupMargin = 50;
    size_t m_watchedCount = 0;
    std::array<WORD, 20> m_watchedKeys { 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                         0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF };
    RAWINPUTDEVICE m_rawKeyboard {};
};
