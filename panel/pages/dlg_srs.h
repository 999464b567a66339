#pragma once
// The SRS page (template 426): one button, "Test SRS", which opens the SRS parameter dialog when the
// driver's EQ version is 40 or more and otherwise tells the user the driver cannot do it.
#include "mfc/controls.h"
#include "widgets/dialog_font_scaler.h"
#include "widgets/rgn_dlg.h"

class CEchomereMain;

class CDlgSRS : public CRGNDlg {
public:
    static constexpr UINT IDD = 426;
    static constexpr int IDC_TEST_SRS = 3271;
    static constexpr ULONG kMinimumEqVersion = 40;

    explicit CDlgSRS(CEchomereMain* main);
    ~CDlgSRS() override;

    BOOL OnInitDialog() override;
    // The button's work: the refusal or a modal run of the parameter dialog.
    void OnTestSrs();
    CEchomereMain* Main() const { return m_main; }

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;

    CEchomereMain* m_main;
    CButton m_testButton;
    DialogFontScaler m_fontScaler;
};
