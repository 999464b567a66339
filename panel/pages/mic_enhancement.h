#pragma once
// The microphone page: template 343, or 472 for the branded panel. It holds the beam-forming state and
// reads the driver's microphone settings.
#include "widgets/rgn_dlg.h"

class CEchomereMain;

class CMicEnhancement : public CRGNDlg {
public:
    static constexpr UINT IDD = 343;
    static constexpr UINT IDD_BRANDED = 472;

    // The page of template 343 with the mask's flags 0x8 and 0x10.
    CMicEnhancement(ULONG flag8, ULONG flag10, CEchomereMain* main);
    // The branded page of template 472.
    explicit CMicEnhancement(CEchomereMain* main);
    ~CMicEnhancement() override;

    UINT TemplateId() const { return m_templateId; }

    virtual bool IsBeamFormingOn();
    // Sends the switch; on failure the page keeps its state and the result is false.
    virtual bool SetBeamForming(int on);
    virtual void ReadDriverState();
    virtual void RefreshTexts();

protected:
    UINT m_templateId;
    ULONG m_flag8 = 0;
    ULONG m_flag10 = 0;
    CEchomereMain* m_main;
    bool m_beamForming = false;
};
