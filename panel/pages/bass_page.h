#pragma once
// The bass page (template 254): bass management and the high-pass filter as push-like switches, a Large or
// Small choice for the front, rear and center speakers, and the crossover and gain levels. Its settings come
// from the driver's AudioConfig key and go to the driver in one pass.
#include <array>
#include <optional>

#include "pages/level_control.h"
#include "widgets/rgn_dlg.h"

class CEchomereMain;

class BassPage : public CRGNDlg {
public:
    static constexpr UINT IDD = 254;
    static constexpr WCHAR kAudioConfigKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Quintora\\Echomere\\AudioConfig";

    // The speaker groups set to Small: front, rear, center.
    using SmallGroups = std::array<bool, 3>;
    // 0 none, 1 front, 2 rear, 3 center, 4 front and rear, 5 front and center, 6 rear and center, 7 all three.
    static ULONG SpeakerSizeCode(const SmallGroups& small);
    // The groups of a code; none for a code outside 0-7.
    static std::optional<SmallGroups> GroupsOf(ULONG code);

    // The words the page sends, in the order it sends them.
    struct Settings {
        ULONG onOff = 0;
        ULONG crossover = 0;
        ULONG highPass = 0;
        ULONG gain = 0;
        ULONG speakerSize = 0;
    };

    explicit BassPage(CEchomereMain* main);

    BOOL OnInitDialog() override;
    // Reads each AudioConfig value that can be read into its control, then applies.
    void LoadSettings();
    // Sends on/off, crossover, high pass, gain and speaker size; each failure is logged.
    void ApplySettings();
    void ApplyPageFont() {}
    const Settings& Sent() const { return m_settings; }

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg void OnSwitchClicked();
    afx_msg void OnResetClicked();

private:
    void ShowDefaults();
    void ShowSwitch(int id, bool on);
    SmallGroups Groups() const;
    void ShowGroups(const SmallGroups& small);

    CEchomereMain* m_main;
    LevelControl m_crossover;
    LevelControl m_gain;
    Settings m_settings;
};
