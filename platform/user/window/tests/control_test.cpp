// The built-in controls driven by injected input, with the notifications their parents receive.
#include "window_fixture.h"

#include "user/window/tooltip.h"

namespace {

// WM_COMMAND notifications a parent received, as (control id, code).
std::vector<std::pair<int, int>> Commands(Recorder& rec)
{
    std::vector<std::pair<int, int>> out;
    for (const MSG& m : rec.Of(WM_COMMAND)) {
        out.emplace_back(LOWORD(m.wParam), HIWORD(m.wParam));
    }
    return out;
}

TEST_F(WindowTest, AutoRadioClearsItsGroupBeforeTheParentHearsTheClick)
{
    HWND parent = TopLevel();
    HWND r1 = Child(parent, u"Button", u"One", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, { 10, 10, 110, 30 }, 1);
    HWND r2 = Child(parent, u"Button", u"Two", BS_AUTORADIOBUTTON, { 10, 40, 110, 60 }, 2);
    HWND r3 = Child(parent, u"Button", u"Three", BS_AUTORADIOBUTTON, { 10, 70, 110, 90 }, 3);
    HWND other = Child(parent, u"Button", u"Other group", BS_AUTORADIOBUTTON | WS_GROUP, { 10, 100, 110, 120 }, 4);
    SendMessageW(r1, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(other, BM_SETCHECK, BST_CHECKED, 0);
    std::vector<LRESULT> statesAtClick;
    rec.handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED && LOWORD(w) == 2) {
            for (HWND b : { r1, r2, r3, other }) {
                statesAtClick.push_back(SendMessageW(b, BM_GETCHECK, 0, 0));
            }
        }
        return std::nullopt;
    };
    ui.Click(r2);
    ui.Pump();
    EXPECT_EQ(statesAtClick, (std::vector<LRESULT> { BST_UNCHECKED, BST_CHECKED, BST_UNCHECKED, BST_CHECKED }));
    EXPECT_EQ(GetFocus(), r2);
    CheckRadioButton(parent, 1, 3, 3);
    EXPECT_EQ(IsDlgButtonChecked(parent, 3), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(parent, 2), BST_UNCHECKED);
}

TEST_F(WindowTest, CheckBoxesCycleThroughTheirStatesOnClicks)
{
    struct Case { DWORD type; std::vector<LRESULT> afterClicks; };
    const Case kCases[] = {
        { BS_AUTOCHECKBOX, { BST_CHECKED, BST_UNCHECKED, BST_CHECKED } },
        { BS_AUTO3STATE, { BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED } },
        { BS_CHECKBOX, { BST_UNCHECKED, BST_UNCHECKED, BST_UNCHECKED } },   // the program checks it, not the click
    };
    HWND parent = TopLevel();
    int id = 10;
    for (const Case& c : kCases) {
        HWND box = Child(parent, u"Button", u"Box", c.type, { 10, 10, 110, 30 }, ++id);
        std::vector<LRESULT> seen;
        for (size_t i = 0; i < c.afterClicks.size(); ++i) {
            ui.Click(box);
            ui.Pump();
            seen.push_back(SendMessageW(box, BM_GETCHECK, 0, 0));
        }
        EXPECT_EQ(seen, c.afterClicks) << "type " << c.type;
        DestroyWindow(box);
    }
    // Every click was reported, whatever the type.
    EXPECT_EQ(rec.Of(WM_COMMAND).size(), 9u);
}

TEST_F(WindowTest, SortedComboOrdersByCaseInsensitiveOrdinalComparison)
{
    HWND parent = TopLevel();
    HWND combo = Child(parent, u"ComboBox", u"", CBS_DROPDOWNLIST | CBS_SORT, { 10, 10, 150, 30 }, 5);
    const char16_t* added[] = { u"beta", u"Alpha", u"_under", u"2 Band", u"alpha2", u"Zeta", u"10 Band", u"BETA" };
    for (const char16_t* s : added) {
        EXPECT_GE(SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(reinterpret_cast<ULONG_PTR>(s))), 0);
    }
    // '1' < '2' < letters < '_' (0x5F comes after 'Z'); equal texts keep their insertion order.
    const std::vector<std::u16string> expected = { u"10 Band", u"2 Band", u"Alpha", u"alpha2", u"beta", u"BETA", u"Zeta", u"_under" };
    std::vector<std::u16string> order;
    for (LRESULT i = 0; i < SendMessageW(combo, CB_GETCOUNT, 0, 0); ++i) {
        WCHAR text[64] = {};
        SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(reinterpret_cast<ULONG_PTR>(text)));
        order.emplace_back(text);
    }
    EXPECT_EQ(order, expected);
    // Item data follows its item, and an insertion before the selection moves the selection.
    SendMessageW(combo, CB_SETITEMDATA, 2, 0xA1);
    SendMessageW(combo, CB_SETCURSEL, 2, 0);
    SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(reinterpret_cast<ULONG_PTR>(u"0")));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 3, 0), 0xA1);
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(reinterpret_cast<ULONG_PTR>(u"zeta"))), 7);
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 99, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
}

// Sizing a drop-down box, as a dialog's layout does with its template rectangle, sets the dropped list's
// height; the field keeps its own. A simple box takes the size it is given.
TEST_F(WindowTest, ADropDownComboKeepsItsFieldHeightWhenSized)
{
    HWND parent = TopLevel();
    for (DWORD kind : { DWORD(CBS_DROPDOWN), DWORD(CBS_DROPDOWNLIST), DWORD(CBS_SIMPLE) }) {
        HWND combo = Child(parent, u"ComboBox", u"", kind, { 10, 10, 150, 40 }, 6);
        for (int i = 0; i < 20; ++i) {
            SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(reinterpret_cast<ULONG_PTR>(u"item")));
        }
        RECT created {};
        GetWindowRect(combo, &created);
        MoveWindow(combo, 10, 10, 160, 200, TRUE);
        RECT sized {};
        GetWindowRect(combo, &sized);
        EXPECT_EQ(sized.right - sized.left, 160) << "kind " << kind;
        if (kind == CBS_SIMPLE) {
            EXPECT_EQ(sized.bottom - sized.top, 200);
        } else {
            EXPECT_EQ(sized.bottom - sized.top, created.bottom - created.top) << "kind " << kind;
            RECT dropped {};
            SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, LPARAM(&dropped));
            EXPECT_GT(dropped.bottom - sized.bottom, 100) << "kind " << kind;   // the list has the room it was given
        }
        DestroyWindow(combo);
    }
}

TEST_F(WindowTest, ComboDropDownChoiceNotifiesInOrderAndProgramChangesDoNot)
{
    HWND parent = TopLevel();
    HWND combo = Child(parent, u"ComboBox", u"", CBS_DROPDOWNLIST, { 10, 10, 150, 110 }, 5);
    for (const char16_t* s : { u"Low", u"Mid", u"High" }) {
        SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(reinterpret_cast<ULONG_PTR>(s)));
    }
    RECT closed;
    GetWindowRect(combo, &closed);
    EXPECT_EQ(closed.bottom - closed.top, 16 + 6) << "closed, the box is its selection field";
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    ui.Pump();
    rec.Clear();
    ui.Click(combo);
    ui.Pump();
    EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
    COMBOBOXINFO info { sizeof info };
    SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&info)));
    ASSERT_NE(info.hwndList, nullptr);
    EXPECT_TRUE(IsWindowVisible(info.hwndList));
    // The second row of the dropped list (16 pixels per item), whose three items fit the created height.
    RECT list;
    GetWindowRect(info.hwndList, &list);
    EXPECT_EQ(list.bottom - list.top, 3 * 16 + 2);
    POINT item { list.left + 20, list.top + 1 + 16 + 8 };
    ui.Input().Click(item);
    ui.Pump();
    EXPECT_EQ(Commands(rec), (std::vector<std::pair<int, int>> { { 5, CBN_SETFOCUS }, { 5, CBN_DROPDOWN }, { 5, CBN_SELCHANGE },
                                                                  { 5, CBN_SELENDOK }, { 5, CBN_CLOSEUP } }));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
    rec.Clear();
    SendMessageW(combo, CB_SETCURSEL, 2, 0);
    EXPECT_TRUE(Commands(rec).empty());

    // Typing into an editable combo leaves no item selected.
    HWND edit = Child(parent, u"ComboBox", u"", CBS_DROPDOWN, { 10, 50, 150, 70 }, 6);
    SendMessageW(edit, CB_ADDSTRING, 0, LPARAM(reinterpret_cast<ULONG_PTR>(u"Preset")));
    SendMessageW(edit, CB_SETCURSEL, 0, 0);
    SetFocus(edit);
    rec.Clear();
    ui.Input().Type(u"x");
    ui.Pump();
    EXPECT_EQ(SendMessageW(edit, CB_GETCURSEL, 0, 0), CB_ERR);
    WCHAR text[32] = {};
    GetWindowTextW(edit, text, 32);
    EXPECT_EQ(std::u16string(text), u"Presetx");
    EXPECT_EQ(Commands(rec), (std::vector<std::pair<int, int>> { { 6, CBN_EDITUPDATE }, { 6, CBN_EDITCHANGE } }));
}

// A click on the item already selected is a choice like any other: CBN_SELCHANGE comes with it. Keys only
// notify when the selection moves, so Down on the last item and Up on the first say nothing.
TEST_F(WindowTest, ComboClickOnTheSelectedItemStillNotifiesAChangeButAKeyThatMovesNothingDoesNot)
{
    HWND parent = TopLevel();
    HWND combo = Child(parent, u"ComboBox", u"", CBS_DROPDOWNLIST, { 10, 10, 150, 110 }, 5);
    for (const char16_t* s : { u"Low", u"Mid", u"High" }) {
        SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(reinterpret_cast<ULONG_PTR>(s)));
    }
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    ui.Pump();
    ui.Click(combo);
    ui.Pump();
    rec.Clear();
    COMBOBOXINFO info { sizeof info };
    SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&info)));
    ASSERT_NE(info.hwndList, nullptr);
    RECT list;
    GetWindowRect(info.hwndList, &list);
    ui.Input().Click(POINT { list.left + 20, list.top + 1 + 16 + 8 });   // "Mid", the selection
    ui.Pump();
    EXPECT_EQ(Commands(rec), (std::vector<std::pair<int, int>> { { 5, CBN_SELCHANGE }, { 5, CBN_SELENDOK }, { 5, CBN_CLOSEUP } }));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);

    struct Key {
        LONG_PTR from;
        WPARAM key;
        bool notifies;
    };
    for (const Key& k : { Key { 2, VK_DOWN, false }, Key { 0, VK_UP, false }, Key { 0, VK_DOWN, true } }) {
        SendMessageW(combo, CB_SETCURSEL, WPARAM(k.from), 0);
        rec.Clear();
        SendMessageW(combo, WM_KEYDOWN, k.key, 0);
        EXPECT_EQ(Commands(rec).size(), k.notifies ? 1u : 0u) << k.from << " " << k.key;
    }
}

// Resizing a drop-down box (a dialog's font scaling does) keeps its field; the new height is the room for
// the list.
TEST_F(WindowTest, ResizedDropDownComboKeepsItsFieldAndTakesTheHeightForItsList)
{
    HWND parent = TopLevel();
    HWND combo = Child(parent, u"ComboBox", u"", CBS_DROPDOWNLIST, { 10, 10, 150, 40 }, 5);
    for (const char16_t* s : { u"A", u"B", u"C", u"D", u"E", u"F" }) {
        SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(reinterpret_cast<ULONG_PTR>(s)));
    }
    SetWindowPos(combo, nullptr, 0, 0, 160, 130, SWP_NOMOVE | SWP_NOZORDER);
    RECT closed;
    GetWindowRect(combo, &closed);
    EXPECT_EQ(closed.bottom - closed.top, 16 + 6);
    EXPECT_EQ(closed.right - closed.left, 160);
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    COMBOBOXINFO info { sizeof info };
    SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&info)));
    ASSERT_NE(info.hwndList, nullptr);
    RECT list;
    GetWindowRect(info.hwndList, &list);
    EXPECT_EQ(list.bottom - list.top, 6 * 16 + 2) << "the six items fit below the field in the new height";
}

TEST_F(WindowTest, TrackBarClampsItsPositionAndReportsKeysAsScrolls)
{
    HWND parent = TopLevel();
    HWND bar = Child(parent, u"msctls_trackbar32", u"", TBS_HORZ | WS_TABSTOP, { 10, 10, 210, 40 }, 8);
    SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
    struct Case { LPARAM set; LRESULT got; };
    for (const Case c : { Case { 15, 10 }, Case { -3, 0 }, Case { 4, 4 } }) {
        SendMessageW(bar, TBM_SETPOS, TRUE, c.set);
        EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), c.got) << c.set;
    }
    RECT channel {}, thumb {};
    SendMessageW(bar, TBM_GETCHANNELRECT, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&channel)));
    SendMessageW(bar, TBM_GETTHUMBRECT, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&thumb)));
    EXPECT_EQ(channel, (RECT { 8, 8, 192, 12 }));
    EXPECT_EQ((thumb.left + thumb.right) / 2, 8 + 184 * 4 / 10);   // the thumb's centre at 4/10 of the channel
    SendMessageW(bar, TBM_SETRANGEMAX, TRUE, 2);
    EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 2);

    SetFocus(bar);
    ui.Pump();
    rec.Clear();
    SendMessageW(bar, TBM_SETPOS, TRUE, 0);
    ui.Input().Press(VK_RIGHT);
    ui.Pump();
    std::vector<int> codes;
    for (const MSG& m : rec.Of(WM_HSCROLL)) {
        EXPECT_EQ(reinterpret_cast<HWND>(m.lParam), bar);
        codes.push_back(LOWORD(m.wParam));
    }
    EXPECT_EQ(codes, (std::vector<int> { TB_LINEDOWN, TB_ENDTRACK }));
    EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 1);
}

TEST_F(WindowTest, TrackBarCustomDrawAsksForEachPartWhenTheParentWantsItems)
{
    HWND parent = TopLevel();
    HWND bar = Child(parent, u"msctls_trackbar32", u"", TBS_HORZ, { 10, 10, 210, 40 }, 8);
    ui.Pump();
    std::vector<std::pair<DWORD, DWORD_PTR>> stages;
    rec.handler = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(l)->code == NM_CUSTOMDRAW) {
            const auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(l);
            stages.emplace_back(cd->dwDrawStage, cd->dwItemSpec);
            if (cd->dwDrawStage == CDDS_PREPAINT) {
                return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
            }
            return cd->dwItemSpec == TBCD_THUMB ? CDRF_SKIPDEFAULT : CDRF_DODEFAULT;
        }
        return std::nullopt;
    };
    InvalidateRect(bar, nullptr, TRUE);
    UpdateWindow(bar);
    const std::vector<std::pair<DWORD, DWORD_PTR>> expected = {
        { CDDS_PREPAINT, 0 }, { CDDS_ITEMPREPAINT, TBCD_TICS }, { CDDS_ITEMPREPAINT, TBCD_CHANNEL },
        { CDDS_ITEMPREPAINT, TBCD_THUMB }, { CDDS_POSTPAINT, 0 },
    };
    EXPECT_EQ(stages, expected);
}

TEST_F(WindowTest, ProgressStepsByTenAndStartsOverPastTheEnd)
{
    HWND parent = TopLevel();
    HWND bar = Child(parent, u"msctls_progress32", u"", 0, { 10, 10, 110, 30 }, 9);
    SendMessageW(bar, PBM_SETRANGE32, 0, 25);
    std::vector<LRESULT> positions;
    for (int i = 0; i < 3; ++i) {
        SendMessageW(bar, PBM_STEPIT, 0, 0);
        positions.push_back(SendMessageW(bar, PBM_GETPOS, 0, 0));
    }
    EXPECT_EQ(positions, (std::vector<LRESULT> { 10, 20, 5 }));
    EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 99, 0), 5);     // returns the previous position
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 25);
    EXPECT_EQ(SendMessageW(bar, PBM_SETSTEP, 3, 0), 10);
}

TEST_F(WindowTest, StaticClicksNotifyOnlyWithSsNotifyAndOtherwiseReachTheParent)
{
    HWND parent = TopLevel();
    HWND notify = Child(parent, u"Static", u"Link", SS_NOTIFY, { 10, 10, 110, 30 }, 21);
    HWND plain = Child(parent, u"Static", u"Label", SS_LEFT, { 10, 40, 110, 60 }, 22);
    ui.Pump();
    rec.Clear();
    ui.Click(notify);
    ui.Click(plain);
    ui.Pump();
    EXPECT_EQ(Commands(rec), (std::vector<std::pair<int, int>> { { 21, STN_CLICKED } }));
    const auto downs = rec.Of(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);                 // the plain label let the press through to the parent
    EXPECT_EQ(downs[0].hwnd, parent);
    POINT p { GET_X_LPARAM(downs[0].lParam), GET_Y_LPARAM(downs[0].lParam) };
    EXPECT_EQ(p.x, 60);
    EXPECT_EQ(p.y, 50);
}

TEST_F(WindowTest, TheDefaultPushButtonHasADarkLineAroundItsFace)
{
    HWND parent = TopLevel();
    HWND plain = Child(parent, u"Button", u"Cancel", BS_PUSHBUTTON, { 10, 10, 85, 33 }, 2);
    HWND preferred = Child(parent, u"Button", u"OK", BS_DEFPUSHBUTTON, { 100, 10, 175, 33 }, 1);
    ui.Pump();
    UpdateWindow(plain);
    UpdateWindow(preferred);
    const std::shared_ptr<sim::Surface> s = wm.SurfaceOf(parent);
    const POINT origin = wm.ClientOrigin(parent);
    const RECT frame = wm.WindowRectScreen(parent);
    auto at = [&](LONG x, LONG y) { return s->ColorAt(origin.x - frame.left + x, origin.y - frame.top + y); };
    EXPECT_EQ(at(10, 10), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(at(100, 10), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(at(174, 32), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(at(101, 11), GetSysColor(COLOR_3DLIGHT));
}

TEST_F(WindowTest, OwnerDrawnButtonAsksItsParentToDrawWithItsState)
{
    HWND parent = TopLevel();
    HWND button = Child(parent, u"Button", u"", BS_OWNERDRAW, { 10, 10, 60, 40 }, 31);
    ui.Pump();
    rec.Clear();
    std::vector<UINT> states;
    rec.handler = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_DRAWITEM) {
            const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
            EXPECT_EQ(dis->CtlType, ODT_BUTTON);
            EXPECT_EQ(dis->hwndItem, button);
            EXPECT_EQ(dis->rcItem, (RECT { 0, 0, 50, 30 }));
            states.push_back(dis->itemState & (ODS_SELECTED | ODS_FOCUS));
            return TRUE;
        }
        return std::nullopt;
    };
    SendMessageW(button, BM_SETSTATE, TRUE, 0);
    UpdateWindow(button);
    SendMessageW(button, BM_SETSTATE, FALSE, 0);
    SetFocus(button);
    UpdateWindow(button);
    EXPECT_EQ(states, (std::vector<UINT> { ODS_SELECTED, ODS_FOCUS }));
}

TEST_F(WindowTest, ToolTipKeepsItsToolsAndCountsRelayedMessages)
{
    HWND parent = TopLevel();
    HWND tip = CreateWindowExW(0, u"tooltips_class32", nullptr, WS_POPUP, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
    HWND button = Child(parent, u"Button", u"Play", BS_PUSHBUTTON, { 10, 10, 60, 40 }, 41);
    TTTOOLINFOW a { sizeof(TTTOOLINFOW), TTF_IDISHWND | TTF_SUBCLASS, parent, reinterpret_cast<UINT_PTR>(button), {},
                    nullptr, const_cast<LPWSTR>(u"Play the test tone"), 0, nullptr };
    TTTOOLINFOW b { sizeof(TTTOOLINFOW), 0, parent, 7, { 0, 50, 100, 70 }, nullptr, LPSTR_TEXTCALLBACKW, 0, nullptr };
    EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&a))));
    EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&b))));
    a.lpszText = const_cast<LPWSTR>(u"Stop");
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&a)));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 2);
    const auto tools = sim::TooltipTools(tip);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].text, u"Stop");
    EXPECT_TRUE(tools[1].callback);
    MSG move { button, WM_MOUSEMOVE, 0, 0, 0, {} };
    SendMessageW(tip, TTM_RELAYEVENT, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&move)));
    SendMessageW(tip, TTM_RELAYEVENT, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&move)));
    EXPECT_EQ(sim::TooltipRelayCount(tip), 2u);
    SendMessageW(tip, TTM_DELTOOLW, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&b)));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
}

TEST_F(WindowTest, ToolTipShowsAfterTheInitialDelayAndGoesOnLeaveClickOrDeactivation)
{
    HWND parent = TopLevel();
    HWND tip = CreateWindowExW(0, u"tooltips_class32", nullptr, WS_POPUP, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
    HWND button = Child(parent, u"Button", u"Play", BS_PUSHBUTTON, { 10, 10, 60, 40 }, 41);
    const char16_t* text = u"Play the red audio sample through the speakers";
    TTTOOLINFOW a { sizeof(TTTOOLINFOW), TTF_IDISHWND, parent, reinterpret_cast<UINT_PTR>(button), {}, nullptr,
                    const_cast<LPWSTR>(text), 0, nullptr };
    ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&a))));
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 120);
    RECT onScreen;
    GetWindowRect(button, &onScreen);
    auto hover = [&](POINT at) {                  // the pointer moves there and the button relays its move
        ui.Input().MoveMouse(at);
        POINT client = at;
        ScreenToClient(button, &client);
        MSG move { button, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y), 0, at };
        SendMessageW(tip, TTM_RELAYEVENT, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&move)));
    };
    auto wait = [&](int ms) {
        ctx.Scheduler().Advance(sim::Milliseconds(ms));
        ui.Pump();
    };
    const POINT over { onScreen.left + 5, onScreen.top + 5 };
    hover(over);
    wait(GetDoubleClickTime() - 10);
    EXPECT_FALSE(IsWindowVisible(tip)) << "not before the initial delay";
    wait(20);
    ASSERT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(sim::TooltipShownText(tip), text);
    RECT shown;
    GetWindowRect(tip, &shown);
    EXPECT_GT(shown.top, over.y) << "below the pointer";
    EXPECT_LE(shown.right - shown.left, 120 + 12) << "wrapped at the maximum width";
    EXPECT_GT(shown.bottom - shown.top, 30) << "on more than one line";
    EXPECT_NE(GetWindowLongW(tip, GWL_EXSTYLE) & LONG(WS_EX_TOPMOST), 0);
    auto surface = wm.SurfaceOf(tip);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->ColorAt(2, 2), GetSysColor(COLOR_INFOBK));
    EXPECT_EQ(surface->ColorAt(0, 0), GetSysColor(COLOR_WINDOWFRAME));

    // Leaving the tool, with no message relayed any more, takes it away within the check period.
    ui.Input().MoveMouse({ onScreen.right + 40, onScreen.bottom + 40 });
    wait(110);
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_EQ(sim::TooltipShownText(tip), u"");

    // A click hides it, and it stays away while the pointer stays on the tool.
    hover(over);
    wait(GetDoubleClickTime());
    ASSERT_TRUE(IsWindowVisible(tip));
    MSG press { button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5), 0, over };
    SendMessageW(tip, TTM_RELAYEVENT, 0, LPARAM(reinterpret_cast<ULONG_PTR>(&press)));
    EXPECT_FALSE(IsWindowVisible(tip));
    hover({ over.x + 1, over.y });
    wait(GetDoubleClickTime() + 10);
    EXPECT_FALSE(IsWindowVisible(tip));

    // Deactivating hides it and keeps it from showing; the automatic pop ends a tip left alone.
    ui.Input().MoveMouse({ onScreen.right + 40, onScreen.bottom + 40 });
    wait(110);
    hover(over);
    wait(GetDoubleClickTime());
    ASSERT_TRUE(IsWindowVisible(tip));
    SendMessageW(tip, TTM_ACTIVATE, FALSE, 0);
    EXPECT_FALSE(IsWindowVisible(tip));
    hover({ over.x + 2, over.y });
    wait(GetDoubleClickTime() + 10);
    EXPECT_FALSE(IsWindowVisible(tip));
    SendMessageW(tip, TTM_ACTIVATE, TRUE, 0);
    hover(over);
    wait(GetDoubleClickTime());
    ASSERT_TRUE(IsWindowVisible(tip));
    wait(int(GetDoubleClickTime()) * 10 + 10);
    EXPECT_FALSE(IsWindowVisible(tip));
    DestroyWindow(parent);                       // the owned tip and its leave check go with it
    EXPECT_FALSE(IsWindow(tip));
}

TEST_F(WindowTest, TabClickAsksBeforeChangingAndAParentMayRefuse)
{
    HWND parent = TopLevel();
    HWND tabs = Child(parent, u"SysTabControl32", u"", 0, { 0, 0, 300, 200 }, 50);
    for (const char16_t* name : { u"General", u"Effects", u"About" }) {
        TCITEMW item { TCIF_TEXT, 0, 0, const_cast<LPWSTR>(name), 0, -1, 0 };
        SendMessageW(tabs, TCM_INSERTITEMW, WPARAM(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0)),
                     LPARAM(reinterpret_cast<ULONG_PTR>(&item)));
    }
    ui.Pump();
    bool refuse = true;
    std::vector<UINT> codes;
    rec.handler = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_NOTIFY) {
            codes.push_back(reinterpret_cast<NMHDR*>(l)->code);
            return reinterpret_cast<NMHDR*>(l)->code == TCN_SELCHANGING && refuse ? TRUE : FALSE;
        }
        return std::nullopt;
    };
    RECT second {};
    SendMessageW(tabs, TCM_GETITEMRECT, 1, LPARAM(reinterpret_cast<ULONG_PTR>(&second)));
    POINT at { second.left + 5, second.top + 5 };
    ClientToScreen(tabs, &at);
    ui.Input().Click(at);
    ui.Pump();
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0);
    refuse = false;
    ui.Input().Click(at);
    ui.Pump();
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(codes, (std::vector<UINT> { TCN_SELCHANGING, TCN_SELCHANGING, TCN_SELCHANGE }));
}

TEST_F(WindowTest, TabsAreAsWideAsTheirTextInTheControlsFontAndSitSideBySide)
{
    HWND parent = TopLevel();
    HWND tabs = Child(parent, u"SysTabControl32", u"", 0, { 0, 0, 300, 200 }, 50);
    const char16_t* names[] = { u"Jacks", u"Microphone and line input", u"I" };
    for (const char16_t* name : names) {
        TCITEMW item { TCIF_TEXT, 0, 0, const_cast<LPWSTR>(name), 0, -1, 0 };
        SendMessageW(tabs, TCM_INSERTITEMW, WPARAM(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0)),
                     LPARAM(reinterpret_cast<ULONG_PTR>(&item)));
    }
    HDC dc = GetDC(tabs);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    LONG right = 2;
    for (int i = 0; i < 3; ++i) {
        RECT r {};
        ASSERT_TRUE(SendMessageW(tabs, TCM_GETITEMRECT, WPARAM(i), LPARAM(reinterpret_cast<ULONG_PTR>(&r))));
        SIZE text {};
        GetTextExtentPoint32W(dc, names[i], int(std::u16string_view(names[i]).size()), &text);
        EXPECT_EQ(r.left, right) << i;
        EXPECT_GE(r.right - r.left, text.cx + 12) << "the text fits, with room on each side: " << i;
        EXPECT_GE(r.right - r.left, 42) << i;
        right = r.right;
    }
    ReleaseDC(tabs, dc);
    EXPECT_GT(right, 180) << "the long title widens its tab beyond a fixed width";
}

}  // namespace
