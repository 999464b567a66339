#pragma once
// The microphone enhancement page ("Voice Enhancements"): the driver's four microphone switches, noise
// reduction, echo cancellation, speaker noise reduction and beam forming, each one bit of its feature word.
// The standard form (template 343) offers three modes, each a combination of the first three switches, and
// the direction (beam forming on or off); the alternate form (template 472) has check boxes for beam
// forming and echo cancellation, with noise reduction following them, and the vendor's logo and about box.
// The driver keeps the switches; the page reads them at start and after a console reconnect.
#include <array>

#include "pages/page_tooltip.h"
#include "widgets/button_st.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/hyper_link.h"
#include "widgets/rgn_dlg.h"
#include "widgets/trans_bitmap.h"
#include "widgets/transparent_static.h"

class CEchomereMain;

class CMicEnhancement : public CRGNDlg {
public:
    static constexpr UINT IDD = 343;
    static constexpr UINT IDD_BRANDED = 472;

    // The page's own switches, each 0 or 1.
    struct Switches {
        int noiseReduction = 1;
        int echoCancellation = 0;
        int speakerNoiseReduction = 0;
        int beamForming = 0;
        int echoCheck = 0;                       // the alternate form's echo-cancellation box
    };

    // The standard page with the feature mask's flags 0x8 (beam forming offered) and 0x10 (modes offered).
    CMicEnhancement(ULONG flag8, ULONG flag10, CEchomereMain* main);
    // The alternate page; both flags come from the main window.
    explicit CMicEnhancement(CEchomereMain* main);
    ~CMicEnhancement() override;

    UINT TemplateId() const { return m_templateId; }

    virtual bool IsBeamFormingOn();
    // Sends the switch; on failure the page's switch goes back (the link's word keeps the new value) and
    // the result is false.
    virtual bool SetBeamForming(int on);
    // The four switches from the driver onto the controls.
    virtual void ReadDriverState();
    virtual void RefreshTexts();

    // State, for tests.
    bool Alternate() const { return m_alternate; }
    const Switches& PageSwitches() const { return m_switches; }
    // The picture control's bitmap: 400 beam forming on, 401 off, 0 none yet.
    UINT PictureShown() const { return m_pictureShown; }

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;
    afx_msg void OnNoEnhancement();
    afx_msg void OnVoiceRecognition();
    afx_msg void OnSpeakerphone();
    afx_msg void OnUnidirectional();
    afx_msg void OnOmnidirectional();
    afx_msg void OnBeamFormingBox();
    afx_msg void OnEchoBox();
    afx_msg void OnAbout();
    afx_msg void OnReset();

    CEchomereMain* m_main;

private:
    void InitStandardForm();
    void InitAlternateForm();
    void SetTexts();
    void SetTooltips(bool update);
    void ResetStandardForm(ULONG defaults);
    void ResetAlternateForm(ULONG defaults);
    // The standard form's switches to the driver link and, from version 10 on, to the driver.
    void ApplySettings();
    // The alternate form: noise reduction on while echo cancellation or beam forming is, and the mode word.
    void FollowNoiseReduction();
    void ShowMode(int radio);
    // Unidirectional or Omnidirectional checked, with the picture; Unidirectional enabled when on.
    void ShowDirection(bool on);
    void ShowPicture(bool on);
    void Check(int id, bool on);
    void Enable(int id, bool on);
    void Show(int id, bool on);
    void Redraw(int id);

    UINT m_templateId;
    bool m_alternate;
    CTransBitmap m_picture;
    CHyperLink m_link;                           // standard form
    CButtonST m_vendorLogo;                      // alternate form
    std::array<CStatic, 3> m_hintPictures;       // standard form, hidden
    std::array<CTransparentStatic, 3> m_hintLabels;
    orv::PageTooltip m_tooltip;
    DialogFontScaler m_fontScaler;
    Switches m_switches;
    int m_beamFormingOffered;                    // feature mask 0x8
    int m_modesOffered;                          // feature mask 0x10
    UINT m_pictureShown = 0;
    bool m_bound = false;
};
