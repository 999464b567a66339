#pragma once
// The jack configuration page (template 252): the three port lists, the jack state the driver reports, and
// the lists the main window opens when a plug goes in.
#include "widgets/rgn_dlg.h"

class CEchomereMain;

class CConfig : public CRGNDlg {
public:
    static constexpr UINT IDD = 252;

    explicit CConfig(CEchomereMain* main);
    ~CConfig() override;

    virtual void FillPortLists(int mode);
    virtual void ReadJackState();
    virtual void OpenPortAList();
    virtual void OpenPortBList();
    virtual void OpenPortCList();
    virtual void ApplyPageFont();
    // Whether a port may be set to that device kind now.
    virtual BOOL IsJackTypeAllowed(ULONG deviceKind);
    virtual void RefreshTexts();

protected:
    CEchomereMain* m_main;
};
