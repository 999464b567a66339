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
    // Called by the audio redirector dialog as it ends.
    void ClearRedirector();

protected:
    CEchomereMain* m_main;
};
