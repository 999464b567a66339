#pragma once
// The stream-redirection page (template 406).
#include "widgets/rgn_dlg.h"

class CEchomereMain;

class CDSRDlg : public CRGNDlg {
public:
    static constexpr UINT IDD = 406;

    explicit CDSRDlg(CEchomereMain* main);
    ~CDSRDlg() override;

    virtual void ReadSettings();
    virtual void UpdateControls();
    virtual void UpdateRedirectorPictures();
    virtual void RefreshTexts();

protected:
    CEchomereMain* m_main;
};
