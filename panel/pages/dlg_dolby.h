#pragma once
// The Dolby page (template 428).
#include "widgets/rgn_dlg.h"

class CEchomereMain;

class CDlgDolby : public CRGNDlg {
public:
    static constexpr UINT IDD = 428;

    explicit CDlgDolby(CEchomereMain* main);
    ~CDlgDolby() override;

    virtual bool ReadDolbySetting();
    virtual void UpdateControls();
    virtual void RefreshTexts();

protected:
    CEchomereMain* m_main;
};
