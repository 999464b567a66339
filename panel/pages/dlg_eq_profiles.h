#pragma once
// The equalizer preset page (template 471): the preset buttons over the driver's profile word.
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

    // Puts the preset into the link's profile word and sends it; always 1.
    virtual int ApplyPreset(OVEQProfile profile);
    virtual void ClearOffButtons();
    virtual void UpdatePresetButtons();
    virtual void RefreshTexts();

protected:
    CEchomereMain* m_main;
};
