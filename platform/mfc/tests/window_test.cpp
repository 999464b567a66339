// Windows as C++ objects: message maps chained to the base class, reflection to the control's object,
// creation through AfxWndProc classes, subclassing, PostNcDestroy, PreTranslateMessage along the parents.
#include "mfc_fixture.h"
#include "sample_ids.h"
#include "user/window/menu.h"
#include "user/window/tooltip.h"

namespace {

struct Journal {
    std::vector<std::string> lines;
    void Add(std::string s) { lines.push_back(std::move(s)); }
};

constexpr UINT kPing = WM_APP + 1;
constexpr UINT kBaseOnly = WM_APP + 2;

class CBaseWnd : public CWnd {
public:
    explicit CBaseWnd(Journal& j) : m_journal(j) {}
    Journal& m_journal;

protected:
    afx_msg int OnCreate(LPCREATESTRUCTW) { m_journal.Add("base create"); return 0; }
    afx_msg LRESULT OnPing(WPARAM, LPARAM) { m_journal.Add("base ping"); return 1; }
    afx_msg LRESULT OnBaseOnly(WPARAM w, LPARAM) { m_journal.Add("base only"); return LRESULT(w * 2); }
    afx_msg void OnTimer(UINT_PTR id) { m_journal.Add("timer " + std::to_string(id)); KillTimer(id); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
    ON_WM_CREATE()
    ON_MESSAGE(kPing, OnPing)
    ON_MESSAGE(kBaseOnly, OnBaseOnly)
    ON_WM_TIMER()
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd {
public:
    using CBaseWnd::CBaseWnd;
    void PostNcDestroy() override
    {
        m_journal.Add("post nc destroy");
        delete this;
    }

protected:
    afx_msg LRESULT OnPing(WPARAM, LPARAM) { m_journal.Add("derived ping"); return 2; }
    afx_msg LRESULT OnNamed(WPARAM, LPARAM) { m_journal.Add("named"); return 3; }
    afx_msg void OnCommandRange(UINT id) { m_journal.Add("command " + std::to_string(id)); }
    afx_msg void OnDestroy() { m_journal.Add("destroy"); CBaseWnd::OnDestroy(); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
    ON_MESSAGE(kPing, OnPing)
    ON_REGISTERED_MESSAGE(AfxRegisteredMessage(u"SampleNamedMessage"), OnNamed)
    ON_COMMAND_RANGE(500, 502, OnCommandRange)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

class WindowMapTest : public MfcTest {
protected:
    sim::Process& process = NewProcess();
    sim::ProcessScope scope { process };
    Journal journal;
};

TEST_F(WindowMapTest, MapsChainToTheBaseAndTheMostDerivedEntryWins)
{
    auto* wnd = new CDerivedWnd(journal);
    LPCWSTR cls = AfxRegisterWndClass(CS_DBLCLKS);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(AfxRegisterWndClass(CS_DBLCLKS), cls);   // the same attributes, the same class
    ASSERT_TRUE(wnd->CreateEx(0, cls, u"Test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr));
    HWND hwnd = wnd->m_hWnd;
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), wnd);

    struct Case { UINT message; WPARAM wParam; LRESULT result; const char* line; };
    const Case cases[] = {
        { kPing, 0, 2, "derived ping" },
        { kBaseOnly, 21, 42, "base only" },
        { AfxRegisteredMessage(u"SampleNamedMessage"), 0, 3, "named" },
        { WM_COMMAND, 501, 1, "command 501" },
    };
    for (const Case& c : cases) {
        journal.lines.clear();
        EXPECT_EQ(SendMessageW(hwnd, c.message, c.wParam, 0), c.result) << c.line;
        EXPECT_EQ(journal.lines, std::vector<std::string> { c.line });
    }
    journal.lines.clear();
    EXPECT_EQ(SendMessageW(hwnd, WM_COMMAND, 503, 0), 0);   // outside the range: nobody
    EXPECT_TRUE(journal.lines.empty());

    wnd->SetTimer(7, 100);
    ui.Pump();
    ctx.Scheduler().Advance(sim::Milliseconds(150));
    ui.Pump();
    EXPECT_EQ(journal.lines, std::vector<std::string> { "timer 7" });

    journal.lines.clear();
    ::DestroyWindow(hwnd);                       // the object deletes itself after WM_NCDESTROY
    EXPECT_EQ(journal.lines, (std::vector<std::string> { "destroy", "post nc destroy" }));
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
}

TEST_F(WindowMapTest, CreationThroughAnAfxClassReachesOnCreate)
{
    CBaseWnd wnd(journal);
    ASSERT_TRUE(wnd.CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    EXPECT_EQ(journal.lines, std::vector<std::string> { "base create" });
    EXPECT_TRUE(wnd.DestroyWindow());
    EXPECT_EQ(wnd.m_hWnd, nullptr);              // detached at WM_NCDESTROY
}

// A static that answers WM_CTLCOLORSTATIC for itself and a button that keeps or passes on its clicks.
class CColourStatic : public CStatic {
public:
    HBRUSH m_brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    int m_subclassed = 0;
    void PreSubclassWindow() override { m_subclassed++; }

protected:
    afx_msg HBRUSH CtlColor(CDC*, UINT) { return m_brush; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CColourStatic, CStatic)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class CPassingButton : public CButton {
public:
    explicit CPassingButton(Journal& j, BOOL keep) : m_journal(j), m_keep(keep) {}

protected:
    afx_msg BOOL OnClicked() { m_journal.Add("button"); return m_keep; }
    afx_msg void OnNotifyClick(NMHDR*, LRESULT* result) { m_journal.Add("button notify"); *result = 9; }
    DECLARE_MESSAGE_MAP()
    Journal& m_journal;
    BOOL m_keep;
};

BEGIN_MESSAGE_MAP(CPassingButton, CButton)
    ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClicked)
    ON_NOTIFY_REFLECT(NM_CLICK, OnNotifyClick)
END_MESSAGE_MAP()

class CParentWnd : public CWnd {
public:
    explicit CParentWnd(Journal& j) : m_journal(j) {}

protected:
    afx_msg void OnClicked() { m_journal.Add("parent"); }
    afx_msg void OnNotifyClick(NMHDR*, LRESULT* result) { m_journal.Add("parent notify"); *result = 4; }
    DECLARE_MESSAGE_MAP()
    Journal& m_journal;
};

BEGIN_MESSAGE_MAP(CParentWnd, CWnd)
    ON_BN_CLICKED(10, OnClicked)
    ON_NOTIFY(NM_CLICK, 10, OnNotifyClick)
    ON_NOTIFY(NM_CLICK, 11, OnNotifyClick)
END_MESSAGE_MAP()

TEST_F(WindowMapTest, ReflectionOffersTheNotificationToTheControlFirst)
{
    CParentWnd parent(journal);
    ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                nullptr, nullptr));
    CPassingButton passing(journal, FALSE);
    CPassingButton keeping(journal, TRUE);
    ASSERT_TRUE(passing.Create(u"Pass", WS_VISIBLE | BS_PUSHBUTTON, CRect(0, 0, 50, 20), &parent, 10));
    ASSERT_TRUE(keeping.Create(u"Keep", WS_VISIBLE | BS_PUSHBUTTON, CRect(60, 0, 110, 20), &parent, 11));

    struct Case { CButton* button; std::vector<std::string> lines; };
    const Case clicks[] = {
        { &passing, { "button", "parent" } },    // _EX answering FALSE passes it on
        { &keeping, { "button" } },
    };
    for (const Case& c : clicks) {
        journal.lines.clear();
        ui.Click(c.button->m_hWnd);
        ui.Pump();
        EXPECT_EQ(journal.lines, c.lines) << c.button->GetDlgCtrlID();
    }

    // WM_NOTIFY: the control's ON_NOTIFY_REFLECT takes it and sets the answer; the parent's entry never runs.
    journal.lines.clear();
    NMHDR nm { passing.m_hWnd, 10, UINT(NM_CLICK) };
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 10, LPARAM(reinterpret_cast<ULONG_PTR>(&nm))), 9);
    EXPECT_EQ(journal.lines, std::vector<std::string> { "button notify" });

    // A notification from a window without an object goes to the parent's own map.
    CWnd plain;
    ASSERT_TRUE(plain.CreateEx(0, u"Static", u"", WS_CHILD, CRect(0, 30, 10, 40), &parent, 12));
    HWND bare = plain.Detach();
    journal.lines.clear();
    NMHDR fromBare { bare, 11, UINT(NM_CLICK) };
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 11, LPARAM(reinterpret_cast<ULONG_PTR>(&fromBare))), 4);
    EXPECT_EQ(journal.lines, std::vector<std::string> { "parent notify" });
}

TEST_F(WindowMapTest, SubclassedStaticAnswersItsOwnCtlColor)
{
    CParentWnd parent(journal);
    ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), u"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr));
    HWND label = CreateWindowExW(0, u"Static", u"Level", WS_CHILD | WS_VISIBLE, 0, 0, 60, 12, parent.m_hWnd,
                                 reinterpret_cast<HMENU>(ULONG_PTR(20)), nullptr, nullptr);
    HDC hdc = GetDC(label);
    const LRESULT before = SendMessageW(parent.m_hWnd, WM_CTLCOLORSTATIC, WPARAM(reinterpret_cast<ULONG_PTR>(hdc)),
                                        LPARAM(reinterpret_cast<ULONG_PTR>(label)));
    CColourStatic colour;
    ASSERT_TRUE(colour.SubclassDlgItem(20, &parent));
    EXPECT_EQ(colour.m_subclassed, 1);
    EXPECT_FALSE(colour.SubclassWindow(label));  // one object per window
    const LRESULT after = SendMessageW(parent.m_hWnd, WM_CTLCOLORSTATIC, WPARAM(reinterpret_cast<ULONG_PTR>(hdc)),
                                       LPARAM(reinterpret_cast<ULONG_PTR>(label)));
    ReleaseDC(label, hdc);
    EXPECT_EQ(reinterpret_cast<HBRUSH>(after), colour.m_brush);
    EXPECT_NE(before, after);
    // The control's own procedure still runs under the object: its text comes from the static class.
    CString text;
    colour.GetWindowText(text);
    EXPECT_EQ(text, u"Level");
    EXPECT_EQ(colour.UnsubclassWindow(), label);
    EXPECT_EQ(CWnd::FromHandlePermanent(label), nullptr);
}

class CWatcher : public CWnd {
public:
    CWatcher(Journal& j, std::string name, BOOL eat) : m_journal(j), m_name(std::move(name)), m_eat(eat) {}
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if (msg->message == WM_KEYDOWN) {
            m_journal.Add(m_name);
            return m_eat;
        }
        return FALSE;
    }
    Journal& m_journal;
    std::string m_name;
    BOOL m_eat;
};

TEST_F(WindowMapTest, PreTranslateMessageWalksFromTheTargetUpToTheStop)
{
    CWatcher top(journal, "top", TRUE);
    CWatcher middle(journal, "middle", FALSE);
    CWatcher leaf(journal, "leaf", FALSE);
    ASSERT_TRUE(top.CreateEx(0, AfxRegisterWndClass(0), u"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr));
    ASSERT_TRUE(middle.CreateEx(0, AfxRegisterWndClass(0), u"", WS_CHILD, CRect(0, 0, 100, 100), &top, 1));
    ASSERT_TRUE(leaf.CreateEx(0, AfxRegisterWndClass(0), u"", WS_CHILD, CRect(0, 0, 10, 10), &middle, 2));
    MSG msg { leaf.m_hWnd, WM_KEYDOWN, 'A', 0, 0, {} };
    EXPECT_TRUE(AfxWalkPreTranslateTree(top.m_hWnd, &msg));
    EXPECT_EQ(journal.lines, (std::vector<std::string> { "leaf", "middle", "top" }));
    journal.lines.clear();
    EXPECT_FALSE(AfxWalkPreTranslateTree(middle.m_hWnd, &msg));   // stops before the window that eats it
    EXPECT_EQ(journal.lines, (std::vector<std::string> { "leaf", "middle" }));
}

TEST_F(WindowMapTest, ToolTipsNameTheirToolsAsTheParentSeesThem)
{
    CParentWnd parent(journal);
    ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), u"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr));
    CButton play;
    ASSERT_TRUE(play.Create(u"Play", WS_VISIBLE | BS_PUSHBUTTON, CRect(0, 0, 50, 20), &parent, 10));
    CToolTipCtrl tips;
    ASSERT_TRUE(tips.Create(&parent));
    ASSERT_TRUE(tips.AddTool(&play, u"Start playback"));
    ASSERT_TRUE(tips.AddTool(&parent, u"Area", CRect(0, 100, 50, 150), 7));
    tips.UpdateTipText(u"Stop playback", &play);
    const std::vector<sim::ToolRecord> tools = sim::TooltipTools(tips.m_hWnd);
    ASSERT_EQ(tools.size(), 2u);
    // A window tool is named by its handle under its parent; a rectangle tool by its id under its window.
    EXPECT_EQ(tools[0].hwnd, parent.m_hWnd);
    EXPECT_EQ(tools[0].id, reinterpret_cast<UINT_PTR>(play.m_hWnd));
    EXPECT_TRUE(tools[0].flags & TTF_IDISHWND);
    EXPECT_EQ(tools[0].text, u"Stop playback");
    EXPECT_EQ(tools[1].id, 7u);
    EXPECT_EQ(tools[1].text, u"Area");
    MSG move { play.m_hWnd, WM_MOUSEMOVE, 0, 0, 0, {} };
    tips.RelayEvent(&move);
    EXPECT_EQ(sim::TooltipRelayCount(tips.m_hWnd), 1u);
    tips.DelTool(&play);
    EXPECT_EQ(tips.GetToolCount(), 1);
}

class CTrayOwner : public CWnd {
public:
    explicit CTrayOwner(Journal& j) : m_journal(j) {}

protected:
    afx_msg void OnOpen() { m_journal.Add("open"); }
    afx_msg void OnExit() { m_journal.Add("exit"); }
    DECLARE_MESSAGE_MAP()
    Journal& m_journal;
};

BEGIN_MESSAGE_MAP(CTrayOwner, CWnd)
    ON_COMMAND(ID_OPEN, OnOpen)
    ON_COMMAND(ID_EXIT, OnExit)
END_MESSAGE_MAP()

TEST_F(WindowMapTest, APopupMenuFromTheResourcesSendsItsChoiceToTheOwnersMap)
{
    sim::Afx().instance = module;
    CTrayOwner owner(journal);
    ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    HMENU loaded = nullptr;
    {
        CMenu menu;
        ASSERT_TRUE(menu.LoadMenu(IDM_TRAY));
        loaded = menu.m_hMenu;
        CMenu* popup = menu.GetSubMenu(0);       // a wrapper that does not own the submenu
        ASSERT_NE(popup, nullptr);
        CString text;
        EXPECT_EQ(popup->GetMenuString(ID_EXIT, text, MF_BYCOMMAND), 5);
        EXPECT_EQ(text, u"E&xit");
        popup->EnableMenuItem(ID_EXIT, MF_BYCOMMAND | MF_GRAYED);
        EXPECT_TRUE(popup->GetMenuState(ID_EXIT, MF_BYCOMMAND) & MF_GRAYED);
        wm.Machine().Service<sim::MenuTable>().ChooseNext(ID_OPEN);
        EXPECT_TRUE(popup->TrackPopupMenu(TPM_RIGHTBUTTON, 10, 10, &owner));
        ui.Pump();
    }
    EXPECT_EQ(journal.lines, std::vector<std::string> { "open" });
    EXPECT_FALSE(IsMenu(loaded));                // the loaded menu went with its owner object
}

}  // namespace
