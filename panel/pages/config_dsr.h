#pragma once
// The audio redirector dialog (template 417), run modally from the stream redirection page's Configure
// button: the two redirections of Advanced multi-streaming, each sent to the driver at its click, and a
// voice or music sample on the headphone and on the speaker output with the routing picture they make.
#include <array>

#include "pages/page_tooltip.h"
#include "widgets/button_st.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/disabled_item_combo_box.h"
#include "widgets/picture_ex.h"
#include "widgets/rgn_dlg.h"
#include "widgets/transparent_static.h"

class CDSRDlg;
class CEchomereMain;

class CConfigDSR : public CRGNDlg {
    DECLARE_DYNAMIC(CConfigDSR)
public:
    static constexpr UINT IDD = 417;

    explicit CConfigDSR(CDSRDlg* owner);
    ~CConfigDSR() override;

    // The mutex the page holds while the dialog runs; the dialog waits on it and releases it once as it ends.
    void SetMutex(HANDLE mutex) { m_mutex = mutex; }
    // Shows the routing picture of the redirections, the headphone plug and the samples playing.
    void UpdatePictures();
    void RefreshTexts();
    // Bit 2 of the device status; false when the driver is too old to ask or the request fails.
    bool IsHeadphonePlugged();

    // State, for tests.
    bool SpeakerToHeadphone() const { return m_speakerToHeadphone != 0; }
    bool HeadphoneToSpeakers() const { return m_headphoneToSpeakers != 0; }
    bool HeadphonePlaying() const { return m_headphonePlaying != 0; }
    bool SpeakerPlaying() const { return m_speakerPlaying != 0; }
    // The routing picture last chosen (0 before the first), and whether its resource loaded.
    UINT PictureShown() const { return m_pictureId; }
    bool PictureLoaded() const { return m_pictureLoaded; }
    const CString& HeadphoneSamplePath(bool music) const { return music ? m_headphoneMusic : m_headphoneVoice; }
    const CString& SpeakerSamplePath(bool music) const { return music ? m_speakerMusic : m_speakerVoice; }

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnSpeakerToHeadphone();
    afx_msg void OnHeadphoneToSpeakers();
    afx_msg void OnSpeakerPlay();
    afx_msg void OnSpeakerStop();
    afx_msg void OnHeadphonePlay();
    afx_msg void OnHeadphoneStop();
    afx_msg LRESULT OnUpdatePictures(WPARAM, LPARAM);

private:
    void ReadState();
    void FillSampleList(CDisabledItemComboBox& list, int selected);
    // A sample row while its sample plays (play button and list disabled, stop enabled) or not.
    void SwitchRow(CButtonST& play, CButtonST& stop, CDisabledItemComboBox& list, bool playing);
    void StopSamples();
    void SendRedirection();
    void WriteModeValue();
    void UpdatePlayingPicture();
    void ShowPicture(UINT pictureId);
    void SetTexts();
    void SetButtonTips();
    // Waits on and releases the page's mutex, clears the page's reference, stops the samples and keeps the
    // mode value; then the dialog may end.
    void Finish();

    CEchomereMain* m_main;
    CDSRDlg* m_owner;
    HANDLE m_mutex = nullptr;
    CPictureEx m_picture;
    CButtonST m_speakerPlay;
    CButtonST m_speakerStop;
    CButtonST m_headphonePlay;
    CButtonST m_headphoneStop;
    CDisabledItemComboBox m_speakerList;
    CDisabledItemComboBox m_headphoneList;
    CButton m_speakerToHeadphoneBox;
    CButton m_headphoneToSpeakersBox;
    CTransparentStatic m_speakerLabel;
    CTransparentStatic m_headphoneLabel;
    int m_speakerToHeadphone = 0;
    int m_headphoneToSpeakers = 0;
    orv::PageTooltip m_tooltip;
    CString m_sampleFolder;
    CString m_headphoneMusic;
    CString m_headphoneVoice;
    CString m_speakerMusic;
    CString m_speakerVoice;
    DialogFontScaler m_fontScaler;
    int m_headphonePlaying = 0;
    int m_speakerPlaying = 0;
    UINT m_pictureId = 0;
    bool m_pictureLoaded = false;
    bool m_bound = false;
};
