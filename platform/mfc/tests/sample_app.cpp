#include "sample_app.h"

#include "sample_ids.h"

namespace {

constexpr COLORREF kFace = 0x00008000;
constexpr COLORREF kLight = 0x00FFFFFF;
constexpr COLORREF kDark = 0x00000000;

void Log(LPCWSTR text)
{
    CString line(text);
    line += u'\n';
    OutputDebugStringW(line);
}

// What one instance counts of itself; shared statics would make the second instance count two starts.
struct SampleStatics {
    int starts = 0;
};

class CPlayButton : public CButton {
public:
    void PreSubclassWindow() override { Log(u"play subclassed"); }
    void DrawItem(LPDRAWITEMSTRUCT dis) override
    {
        CDC* dc = CDC::FromHandle(dis->hDC);
        CRect r(dis->rcItem);
        dc->FillSolidRect(&r, kFace);
        dc->Draw3dRect(&r, kLight, kDark);
        m_draws++;
    }
    int m_draws = 0;

protected:
    afx_msg BOOL OnReflectedClick()
    {
        Log(u"play reflected");
        return FALSE;                            // the dialog hears the click too
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPlayButton, CButton)
    ON_CONTROL_REFLECT_EX(BN_CLICKED, OnReflectedClick)
END_MESSAGE_MAP()

class CMuteButton : public CButton {
public:
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if (msg->message == WM_LBUTTONDOWN) {
            Log(u"mute pretranslate");
        }
        return CButton::PreTranslateMessage(msg);
    }
    bool m_muted = false;

protected:
    afx_msg void OnClicked()
    {
        m_muted = !m_muted;
        Log(m_muted ? u"mute on" : u"mute off");
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMuteButton, CButton)
    ON_CONTROL_REFLECT(BN_CLICKED, OnClicked)
END_MESSAGE_MAP()

class CLevelLabel : public CStatic {
public:
    CBrush m_brush { 0x00C0C0C0 };

protected:
    afx_msg HBRUSH CtlColor(CDC* dc, UINT)
    {
        dc->SetTextColor(0x000000FF);
        return m_brush;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CLevelLabel, CStatic)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class CSampleDlg : public CDialog {
public:
    CSampleDlg() : CDialog(IDD_SAMPLE) {}
    int m_playClicks = 0;
    int m_tab = 0;
    int m_mode = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, IDC_TABS, m_tabs);
        DDX_Control(dx, IDC_PLAY, m_play);
        DDX_Control(dx, IDC_MUTE, m_mute);
        DDX_Control(dx, IDC_MODE, m_mode_box);
        DDX_Control(dx, IDC_LABEL, m_label);
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        m_tabs.InsertItem(0, u"General");
        m_tabs.InsertItem(1, u"Effects");
        for (LPCWSTR mode : { u"Rock", u"Jazz", u"Pop" }) {
            m_mode_box.AddString(mode);
        }
        m_mode_box.SetCurSel(0);
        CString pattern;
        pattern.LoadString(IDS_TITLE);
        CString title;
        title.Format(pattern, AfxStatics<SampleStatics>().starts, AfxGetApp()->m_pszExeName);
        SetWindowText(title);
        return TRUE;
    }
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if (msg->message == WM_KEYDOWN && msg->wParam == kRefreshKey) {
            Log(u"refresh");
            return TRUE;
        }
        return CDialog::PreTranslateMessage(msg);
    }
    void OnOK() override
    {
        const int code = 1000 + m_tab * 100 + m_mode * 10 + m_playClicks + (m_mute.m_muted ? 5 : 0);
        Log(m_play.m_draws > 0 ? u"play drawn" : u"play never drawn");
        EndDialog(code);
    }
    afx_msg void OnTabChange(NMHDR*, LRESULT* result)
    {
        m_tab = m_tabs.GetCurSel();
        CString line;
        line.Format(u"tab %d", m_tab);
        Log(line);
        *result = 0;
    }
    afx_msg void OnModeChange()
    {
        m_mode = m_mode_box.GetCurSel();
        CString text;
        m_mode_box.GetLBText(m_mode, text);
        CString line;
        line.Format(u"mode %s", text.GetString());
        Log(line);
    }
    afx_msg void OnPlay()
    {
        m_playClicks++;
        Log(u"play clicked");
    }
    afx_msg void OnMuteSeenByParent() { Log(u"mute reached the dialog"); }
    DECLARE_MESSAGE_MAP()

private:
    CTabCtrl m_tabs;
    CPlayButton m_play;
    CMuteButton m_mute;
    CComboBox m_mode_box;
    CLevelLabel m_label;
};

BEGIN_MESSAGE_MAP(CSampleDlg, CDialog)
    ON_NOTIFY(TCN_SELCHANGE, IDC_TABS, OnTabChange)
    ON_CBN_SELCHANGE(IDC_MODE, OnModeChange)
    ON_BN_CLICKED(IDC_PLAY, OnPlay)
    ON_BN_CLICKED(IDC_MUTE, OnMuteSeenByParent)
END_MESSAGE_MAP()

class CSampleApp : public CWinApp {
public:
    CSampleApp() : CWinApp(u"Sample") {}
    BOOL InitInstance() override
    {
        AfxStatics<SampleStatics>().starts++;
        CSampleDlg dlg;
        m_pMainWnd = &dlg;
        m_result = int(dlg.DoModal());
        return FALSE;
    }
    int ExitInstance() override { return m_result * 10 + AfxStatics<SampleStatics>().starts; }

private:
    int m_result = 0;
};

}  // namespace

DWORD RunSampleProgram(HINSTANCE instance) { return DWORD(AfxRunApp<CSampleApp>(instance)); }
