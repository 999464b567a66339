#pragma once
// The Dolby page (template 428): Virtual Speaker, Headphone and Digital Live switched through the three low
// bits of the driver's effect-state word, each with its logo and a sample button. Which switches are usable
// follows the headphone plug and the redirection word's Classic Mode bit.
#include <array>
#include <memory>

#include "pages/page_tooltip.h"
#include "widgets/button_st.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/picture_ex.h"
#include "widgets/rgn_dlg.h"

class CEchomereMain;

class CDlgDolby : public CRGNDlg {
public:
    static constexpr UINT IDD = 428;
    static constexpr UINT kPlayMs = 9500;        // a sample button stays busy this long
    // The switches in word-bit order: Virtual Speaker (bit 0), Headphone (bit 1), Digital Live (bit 2).
    enum Switch : size_t { kSpeaker = 0, kHeadphone = 1, kLive = 2, kSwitches = 3 };

    explicit CDlgDolby(CEchomereMain* main);
    ~CDlgDolby() override;

    // Reads the effect-state word; the switch flags change only when the read succeeds.
    virtual bool ReadDolbySetting();
    // Sends the word the switch flags make (only bits 0-2); false when the driver is too old or refuses.
    bool WriteDolbySetting();
    // Shows the flags and enables what the headphone plug and Classic Mode allow.
    virtual void UpdateControls();
    virtual void RefreshTexts();

    // State, for tests.
    bool SwitchOn(Switch which) const { return m_switches[which] != 0; }
    bool Playing(Switch which) const { return m_playing[which] != 0; }
    // The resource id of the logo picture control `control` shows; 0 while none was loaded.
    UINT LogoShown(int control) const;
    const CString& SamplePath(Switch which) const { return m_samplePaths[which]; }

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;
    afx_msg void OnSwitchClicked(UINT id);
    afx_msg void OnSpeakerPlay();
    afx_msg void OnHeadphonePlay();
    afx_msg void OnLivePlay();
    afx_msg void OnTimer(UINT_PTR id);

    CEchomereMain* m_main;

private:
    void ShowLogo(size_t logo, UINT pictureId);
    void StartPlayTimer(Switch which);
    // The play button's enabled state follows the others only while the main window is not in the tray.
    void EnablePlay(Switch which, bool enable);
    void SetTooltips(bool update);

    DialogFontScaler m_fontScaler;
    std::array<CPictureEx, 4> m_logos;           // Virtual Speaker, Headphone, Digital Live, Pro Logic II
    std::array<UINT, 4> m_logoIds {};
    std::array<CButtonST, kSwitches> m_playButtons;
    std::array<CButton, kSwitches> m_boxes;
    CButtonST m_notice;
    CString m_sampleFolder;
    std::array<CString, kSwitches> m_samplePaths;
    std::array<int, kSwitches> m_switches {};
    std::array<int, kSwitches> m_playing {};
    std::array<UINT_PTR, kSwitches> m_timers {};
    orv::PageTooltip m_tooltip;
    bool m_bound = false;
};
