#pragma once
// The information page (template 255): the codec model, driver and product versions; the user-interface
// language; box 3203 that puts the panel's icon in the taskbar and its autostart command in the user's Run
// key; and, where the model has it, the headphone volume-limit box, confirmed before the limit is lifted.
#include <array>
#include <memory>
#include <string>

#include "pages/page_tooltip.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/disabled_item_combo_box.h"
#include "widgets/disabled_item_owner.h"
#include "widgets/hyper_link.h"
#include "widgets/rgn_dlg.h"
#include "widgets/transparent_static.h"

class CEchomereMain;
class CDlgGSMark;

class CHelp : public CRGNDlg, public ILanguageOwner {
public:
    static constexpr UINT IDD = 255;

    // `languageFlag` 0 hides the language group and list.
    CHelp(int languageFlag, CEchomereMain* main);
    ~CHelp() override;

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnInitDialog() override;

    // Selects every entry whose language is `language` (the last stays selected); the number of entries.
    virtual int SelectLanguageItem(LANGID language);
    // Whether dll\res%04x.dll exists beside the program for that language.
    BOOL IsLanguageAvailable(DWORD_PTR language) override;
    // Puts the autostart command in the Run key (check 1) or takes it out (0), with the tray icon and box
    // 3203; `savePreference` first records whether the command is there now as "RunInTaskBar"; `lockBox`
    // greys the box while the command is forced in. A user who chose the icon keeps it when a forced
    // command is let go.
    virtual void SetAutostart(int check, int savePreference, int lockBox);
    virtual void RefreshTexts();

    // Whether the Run key's command starts the program of the main window's folder. Quoted commands and
    // the older unquoted ones both count.
    bool AutostartRegistered();
    // The command the Run key holds while the taskbar icon is on.
    std::u16string AutostartCommand() const;

    std::u16string m_versionText;                // the main window copies the driver version here

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    afx_msg void OnTaskbarIconClicked();
    afx_msg void OnTaskbarToggle();
    afx_msg void OnVolumeLimitClicked();
    afx_msg void OnLanguageChanged();
    afx_msg void OnResetClicked();

    CEchomereMain* m_main;

private:
    void SetTexts();
    void FillLanguageList(bool clear);
    bool WriteAutostartCommand();
    void DeleteAutostartCommand();
    bool RunInTaskBarChosen();
    std::u16string ProgramFolder() const;

    CButton m_taskbarIcon;
    CButton m_volumeLimit;
    CDisabledItemComboBox m_languages;
    std::array<CTransparentStatic, 3> m_labels;
    std::array<CStatic, 2> m_groups;
    CHyperLink m_link;
    int m_languageFlag;
    std::unique_ptr<CDlgGSMark> m_confirmation;  // the last one shown
    DialogFontScaler m_fontScaler;
    std::array<CTransparentStatic, 3> m_values;
    CButton m_reset;
    orv::PageTooltip m_tooltip;
    int m_registryWarningShown = 0;
    bool m_bound = false;
};
