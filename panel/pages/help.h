#pragma once
// The information page (template 255): the driver version, the language list, and box 3203 that puts the
// panel's icon in the taskbar and its autostart value in the Run key.
#include <string>

#include "widgets/rgn_dlg.h"

class CEchomereMain;

class CHelp : public CRGNDlg {
public:
    static constexpr UINT IDD = 255;

    CHelp(int flag, CEchomereMain* main);
    ~CHelp() override;

    BOOL OnInitDialog() override;

    // The language entry with that id selected; the number of entries.
    virtual int SelectLanguageItem(LANGID language);
    virtual BOOL IsLanguageAvailable(ULONG language);

    std::u16string m_versionText;                // the main window copies the driver version here

protected:
    int m_flag;
    CEchomereMain* m_main;
};
