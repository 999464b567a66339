#pragma once
// The equalizer preset page (template 471): a row of preset buttons for the headphones and one for the
// speakers, each with its Off button, and the night-mode box. The presets live in the driver link's EQ
// profile word (bits 0-3 headphones, 4-7 speakers); the page shows the word and sends it whole.
#include <array>
#include <memory>
#include <vector>

#include "pages/page_tooltip.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/rgn_dlg.h"

class CEchomereMain;

// A preset and the nibble it goes to: group 16 the high nibble, 80 the low one, -1 both.
struct OVEQProfile {
    ULONG value;
    LONG group;
};

class CDlgEQProfiles : public CRGNDlg {
public:
    static constexpr UINT IDD = 471;
    static constexpr LONG kHighNibble = 16;
    static constexpr LONG kLowNibble = 80;
    static constexpr LONG kBothNibbles = -1;

    explicit CDlgEQProfiles(CEchomereMain* main);
    ~CDlgEQProfiles() override;

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;

    // Puts the preset's value (modulo 16) into its group's nibble of the link's word and sends the word;
    // bits 8-31 travel unchanged. Always 1; a failed send is logged and the word stays.
    virtual int ApplyPreset(OVEQProfile profile);
    // Shows the link's profile and night-mode words. An Off button is checked when its row's masked word is
    // off or out of range, and never unchecked here.
    virtual void UpdatePresetButtons();
    virtual void ClearOffButtons();
    virtual void RefreshTexts();
    // Reads the profile word, then the night-mode word; true when both reads succeeded.
    bool ReadEqState();

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    afx_msg void OnPresetClicked(UINT id);
    afx_msg void OnHeadphoneJazzClicked();
    afx_msg void OnHeadphoneOffClicked() { OnOffClicked(kLowNibble); }
    afx_msg void OnSpeakerOffClicked() { OnOffClicked(kHighNibble); }
    afx_msg void OnNightModeClicked();

    CEchomereMain* m_main;

private:
    void OnOffClicked(LONG group);
    void SetTexts();
    CButton& OffButton(LONG group) { return group == kLowNibble ? m_headphoneOff : m_speakerOff; }

    orv::PageTooltip m_tooltip;
    std::vector<std::unique_ptr<CButton>> m_presetButtons;   // in the order of the preset table
    std::vector<OVEQProfile> m_presets;                      // parallel to the buttons
    CButton m_nightMode;
    CButton m_headphoneOff;
    CButton m_speakerOff;
    std::array<CStatic, 5> m_labels;
    DialogFontScaler m_fontScaler;
};
