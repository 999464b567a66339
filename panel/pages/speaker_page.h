#pragma once
// The speaker-layout page: the machine's speaker configuration set through DirectSound, and ten pictures,
// two for each of the front, rear, center, subwoofer and side speakers, shown by the function of a port.
#include <memory>
#include <span>

#include "pages/speaker_config_helper.h"
#include "widgets/rgn_dlg.h"

class CEchomereMain;

class SpeakerPage : public CRGNDlg {
public:
    static constexpr UINT IDD = 256;
    static constexpr char16_t kDeviceText[] = u"High Definition Audio";

    explicit SpeakerPage(CEchomereMain* main);
    ~SpeakerPage() override;

    BOOL OnInitDialog() override;

    void CreateSpeakerHelper();
    void ReleaseSpeakerHelper();
    // Opens the device for the window (the page's own when null), only when the search found a device.
    void OpenSpeakerDevice(HWND window = nullptr);
    void CloseSpeakerDevice();
    // 1 quad, 3 5.1, any other stereo; applied only while the device is open.
    void SetLayoutType(int layoutType);
    void HideLayoutPictures();
    void ShowLayoutPictures(int portFunction);

    SpeakerConfigHelper* Helper() const { return m_helper.get(); }
    // The picture controls a port function shows; empty for a function that shows none.
    static std::span<const int> PicturesOf(int portFunction);
    static DWORD SpeakerConfigOf(int layoutType);

private:
    std::unique_ptr<SpeakerConfigHelper> m_helper;
};
