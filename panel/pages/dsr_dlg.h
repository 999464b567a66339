#pragma once
// The stream redirection page (template 406): Classic Mode, or Basic or Advanced multi-streaming with the
// redirections the audio redirector dialog sets; the redirection word travels to the driver, the routing
// picture follows it and the headphone plug, and two buttons play a test sample on each output.
#include "pages/page_tooltip.h"
#include "widgets/button_st.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/picture_ex.h"
#include "widgets/rgn_dlg.h"
#include "widgets/t_group_box.h"

class CConfigDSR;
class CEchomereMain;

class CDSRDlg : public CRGNDlg {
public:
    static constexpr UINT IDD = 406;
    static constexpr UINT kHeadphonePlayMs = 2400;   // the sample buttons' timers
    static constexpr UINT kSpeakerPlayMs = 2200;
    static constexpr UINT kStopAfterMs = 1000;       // a tick before this much time has passed does nothing
    static constexpr WCHAR kMutexName[] = u"Orvenza";

    explicit CDSRDlg(CEchomereMain* main);
    ~CDSRDlg() override;

    // The redirection flags from the driver (or, when it cannot be asked, HKLM "DSR") and the multi-stream
    // mode from HKCU.
    virtual void ReadSettings();
    // The idle routing picture, the Classic Mode box, the mode buttons and Configure.
    virtual void UpdateControls();
    virtual void UpdateRedirectorPictures();
    virtual void RefreshTexts();
    // Called by the audio redirector dialog as it ends.
    void ClearRedirector();

    // Sends the word of the three flags (nothing else) when the driver is new enough; then UpdateControls.
    void SendRedirection(bool showWaitCursor);
    // Bit 2 of the device status; false below version 10 or when the request fails.
    bool IsHeadphonePlugged();

    // State, for tests.
    bool SpeakerToHeadphone() const { return m_speakerToHeadphone != 0; }
    bool HeadphoneToSpeakers() const { return m_headphoneToSpeakers != 0; }
    bool Classic() const { return m_classic != 0; }
    ULONG MultiStreamMode() const { return m_multiStreamMode; }
    bool HeadphonePlaying() const { return m_headphonePlaying != 0; }
    bool SpeakerPlaying() const { return m_speakerPlaying != 0; }
    // The routing picture shown; 0 while none was loaded.
    UINT PictureShown() const { return m_pictureId; }
    const CString& HeadphoneSamplePath() const { return m_headphoneSample; }
    const CString& SpeakerSamplePath() const { return m_speakerSample; }
    CConfigDSR* Redirector() const { return m_redirector; }
    // The mutex the first Configure created and this page keeps; null before.
    HANDLE Mutex() const { return m_mutex; }

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;
    afx_msg void OnClassic();
    afx_msg void OnBasic();
    afx_msg void OnAdvanced();
    afx_msg void OnConfigure();
    afx_msg void OnReset();
    afx_msg void OnHeadphonePlay();
    afx_msg void OnSpeakerPlay();
    afx_msg void OnTimer(UINT_PTR id);

    CEchomereMain* m_main;

private:
    void ShowPicture(UINT pictureId);
    void UpdatePlayingPicture();
    void SetTexts();
    void WriteMode(ULONG mode, DWORD access);

    CConfigDSR* m_redirector = nullptr;
    orv::PageTooltip m_tooltip;
    DialogFontScaler m_fontScaler;
    CPictureEx m_picture;
    CTGroupBox m_group;
    CButton m_classicBox;
    CButton m_basic;
    CButton m_configure;
    CButton m_advanced;
    int m_speakerToHeadphone = 0;
    int m_headphoneToSpeakers = 0;
    int m_classic = 0;
    ULONG m_multiStreamMode = 0;
    CButtonST m_headphonePlay;
    CButtonST m_speakerPlay;
    CButton m_reset;
    int m_headphonePlaying = 0;
    int m_speakerPlaying = 0;
    CString m_sampleFolder;
    CString m_headphoneSample;
    CString m_speakerSample;
    ULONG m_headphoneStop = 0;
    ULONG m_speakerStop = 0;
    UINT m_pictureId = 0;
    HANDLE m_mutex = nullptr;
    bool m_bound = false;
};
