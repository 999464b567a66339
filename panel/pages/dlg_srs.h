#pragma once
// The SRS page (template 426).
#include "widgets/rgn_dlg.h"

class CEchomereMain;

class CDlgSRS : public CRGNDlg {
public:
    static constexpr UINT IDD = 426;

    explicit CDlgSRS(CEchomereMain* main);
    ~CDlgSRS() override;

protected:
    CEchomereMain* m_main;
};
