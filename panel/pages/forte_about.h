#pragma once
// The microphone-processing vendor's about box (template 522): its logo on a disabled picture button, its
// product texts, a link to its site and Close. Its texts are the template's own in every language.
#include "mfc/afxwin.h"
#include "widgets/button_st.h"
#include "widgets/hyper_link.h"

class CForteAbout : public CDialog {
    DECLARE_DYNAMIC(CForteAbout)

public:
    static constexpr UINT IDD = 522;

    explicit CForteAbout(CWnd* parent = nullptr);
    ~CForteAbout() override;

    BOOL OnInitDialog() override;

    // For tests.
    CButtonST& Logo() { return m_logo; }
    CHyperLink& Link() { return m_link; }

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    CButtonST m_logo;
    CHyperLink m_link;
};
