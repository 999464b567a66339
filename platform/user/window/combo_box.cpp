// The ComboBox class: drop-down lists and editable drop-downs, CBS_SORT, item data, owner-drawn items, and a
// real drop-down list window (class ComboLBox) while the list is dropped. Notifications follow the user's
// actions only: a choice in the dropped list sends CBN_SELCHANGE (also for the item already selected), then
// CBN_SELENDOK, then CBN_CLOSEUP; a key sends CBN_SELCHANGE only when the selection moves.
// A drop-down combo box is as high as its selection field; the height it was created with (a template's)
// is the room of the selection field and the dropped list together.
#include <algorithm>

#include "user/gdi/gdi_api.h"
#include "user/window/control_classes.h"
#include "user/window/item_list.h"

namespace sim {
namespace {

constexpr UINT kListChose = WM_USER + 0x7F01;    // from the drop-down list: wParam = the item clicked

struct ComboState final : ControlState {
    ItemList items;
    LONG_PTR cursel = -1;
    bool dropped = false;
    HWND list = nullptr;
    UINT itemHeight = 16;
    HFONT font = nullptr;
    int createdHeight = 0;                       // the field and the dropped list
};

// Above and below the item in the selection field: the sunken edge and a pixel of margin.
constexpr int kFieldFrame = 6;

struct ComboListState final : ControlState {
    HWND combo = nullptr;
};

DWORD Kind(DWORD style) { return style & 0x3; }
bool OwnerDraw(DWORD style) { return (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0; }
bool HasStrings(DWORD style) { return !OwnerDraw(style) || (style & CBS_HASSTRINGS); }

void SetEditText(HWND hwnd, const std::u16string& text)
{
    WindowManager& wm = CurrentWindowManager("ComboBox");
    std::lock_guard lock(wm.Mutex());
    if (Window* w = wm.GetLocked(hwnd)) {
        w->text = text;
    }
}

void Select(HWND hwnd, LONG_PTR index)
{
    ComboState& s = ControlData<ComboState>(hwnd);
    s.cursel = s.items.Valid(index) ? index : -1;
    if (Kind(StyleOf(hwnd)) != CBS_DROPDOWNLIST && HasStrings(StyleOf(hwnd))) {
        SetEditText(hwnd, s.cursel >= 0 ? s.items.At(size_t(s.cursel)).text : std::u16string());
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    if (s.list) {
        InvalidateRect(s.list, nullptr, TRUE);
    }
}

int FieldHeight(const ComboState& s) { return int(s.itemHeight) + kFieldFrame; }

// Whole items, as many as there are and the created height leaves room for below the field, at least one.
int ListHeight(const ComboState& s)
{
    const int room = std::max(1, (s.createdHeight - FieldHeight(s) - 2) / int(s.itemHeight));
    return std::clamp<int>(int(s.items.Count()), 1, std::min(room, 30)) * int(s.itemHeight) + 2;
}

void FitToField(HWND hwnd)
{
    RECT wr;
    GetWindowRect(hwnd, &wr);
    SetWindowPos(hwnd, nullptr, 0, 0, wr.right - wr.left, FieldHeight(ControlData<ComboState>(hwnd)),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DropDown(HWND hwnd)
{
    ComboState& s = ControlData<ComboState>(hwnd);
    if (s.dropped) {
        return;
    }
    NotifyParent(hwnd, CBN_DROPDOWN);
    RECT wr;
    GetWindowRect(hwnd, &wr);
    const int height = ListHeight(s);
    if (!s.list) {
        s.list = CreateWindowExW(WS_EX_TOOLWINDOW, u"ComboLBox", nullptr, WS_POPUP | WS_BORDER, wr.left, wr.bottom,
                                 wr.right - wr.left, height, hwnd, nullptr, nullptr, hwnd);
    } else {
        MoveWindow(s.list, wr.left, wr.bottom, wr.right - wr.left, height, FALSE);
    }
    ControlData<ComboState>(hwnd).dropped = true;
    ShowWindow(ControlData<ComboState>(hwnd).list, SW_SHOWNA);
}

void CloseUp(HWND hwnd, bool ok)
{
    ComboState& s = ControlData<ComboState>(hwnd);
    if (!s.dropped) {
        return;
    }
    NotifyParent(hwnd, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
    ControlData<ComboState>(hwnd).dropped = false;
    if (HWND list = ControlData<ComboState>(hwnd).list) {
        ShowWindow(list, SW_HIDE);
    }
    NotifyParent(hwnd, CBN_CLOSEUP);
}

// The user picked an item: with the keyboard CBN_SELCHANGE only when the selection moved; a click in the
// dropped list sends it for whichever item it lands on, the selected one too, as Windows does.
void UserSelect(HWND hwnd, LONG_PTR index, bool clicked = false)
{
    ComboState& s = ControlData<ComboState>(hwnd);
    if (!s.items.Valid(index) || (index == s.cursel && !clicked)) {
        return;
    }
    Select(hwnd, index);
    NotifyParent(hwnd, CBN_SELCHANGE);
}

void DrawItem(HWND combo, HDC hdc, LONG_PTR index, RECT rc, UINT state)
{
    ComboState& s = ControlData<ComboState>(combo);
    const DWORD style = StyleOf(combo);
    if (OwnerDraw(style)) {
        DRAWITEMSTRUCT dis { ODT_COMBOBOX, UINT(GetDlgCtrlID(combo)), UINT(index), ODA_DRAWENTIRE, state, combo, hdc, rc,
                             s.items.Valid(index) ? s.items.At(size_t(index)).data : 0 };
        HGDIOBJ oldFont = s.font ? SelectObject(hdc, s.font) : nullptr;   // the owner draws in the box's font
        SendMessageW(GetParent(combo), WM_DRAWITEM, WPARAM(dis.CtlID), LPARAM(reinterpret_cast<ULONG_PTR>(&dis)));
        if (oldFont) {
            SelectObject(hdc, oldFont);
        }
        return;
    }
    if (state & ODS_SELECTED) {
        FillRect(hdc, &rc, GetSysColorBrush(COLOR_HIGHLIGHT));
    }
    if (s.items.Valid(index)) {
        SetBkMode(hdc, TRANSPARENT);
        const COLORREF oldColor = SetTextColor(hdc, GetSysColor(state & ODS_SELECTED ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        HGDIOBJ oldFont = s.font ? SelectObject(hdc, s.font) : nullptr;
        const std::u16string& t = s.items.At(size_t(index)).text;
        DrawTextW(hdc, reinterpret_cast<LPCWSTR>(t.c_str()), int(t.size()), &rc, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        if (oldFont) {
            SelectObject(hdc, oldFont);
        }
        SetTextColor(hdc, oldColor);
    }
}

LRESULT AddItem(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    ComboState& s = ControlData<ComboState>(hwnd);
    const DWORD style = StyleOf(hwnd);
    ListItem item = HasStrings(style) ? ListItem { WideFromPointer(reinterpret_cast<LPCWSTR>(lParam)), 0 }
                                      : ListItem { {}, ULONG_PTR(lParam) };
    LONG_PTR at = -1;
    if (message == CB_ADDSTRING && (style & CBS_SORT)) {
        if (HasStrings(style)) {
            at = LONG_PTR(s.items.InsertSorted(std::move(item), ItemList::TextLess));
        } else {
            // Owner-drawn items without strings are ordered by the parent (WM_COMPAREITEM).
            HWND parent = GetParent(hwnd);
            const UINT id = UINT(GetDlgCtrlID(hwnd));
            at = LONG_PTR(s.items.InsertSorted(std::move(item), [&](const ListItem& a, const ListItem& b) {
                COMPAREITEMSTRUCT cis { ODT_COMBOBOX, id, hwnd, UINT(-1), a.data, 0, b.data, 0 };
                return SendMessageW(parent, WM_COMPAREITEM, WPARAM(id), LPARAM(reinterpret_cast<ULONG_PTR>(&cis))) < 0;
            }));
        }
    } else {
        at = ControlData<ComboState>(hwnd).items.Insert(message == CB_ADDSTRING ? -1 : LONG_PTR(INT(wParam)), std::move(item));
    }
    ComboState& after = ControlData<ComboState>(hwnd);
    if (at >= 0 && after.cursel >= at) {
        after.cursel++;
    }
    return at < 0 ? CB_ERR : at;
}

}  // namespace

LRESULT ComboBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const DWORD style = StyleOf(hwnd);
    switch (message) {
    case WM_CREATE:
        ControlData<ComboState>(hwnd).createdHeight = reinterpret_cast<const CREATESTRUCTW*>(lParam)->cy;
        if (Kind(style) != CBS_SIMPLE) {
            FitToField(hwnd);
        }
        return 0;
    case WM_WINDOWPOSCHANGING: {
        // A drop-down box keeps its field's height; the height it is given is that of the dropped list.
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        ComboState& s = ControlData<ComboState>(hwnd);
        if (Kind(style) != CBS_SIMPLE && pos && !(pos->flags & SWP_NOSIZE) && pos->cy != FieldHeight(s)) {
            s.createdHeight = pos->cy;
            pos->cy = FieldHeight(s);
        }
        return 0;
    }
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
        return AddItem(hwnd, message, wParam, lParam);
    case CB_DELETESTRING: {
        ComboState& s = ControlData<ComboState>(hwnd);
        const LONG_PTR i = LONG_PTR(INT(wParam));
        if (!s.items.Valid(i)) {
            return CB_ERR;
        }
        const ULONG_PTR data = s.items.At(size_t(i)).data;
        s.items.Erase(i);
        if (s.cursel == i) {
            s.cursel = -1;
        } else if (s.cursel > i) {
            s.cursel--;
        }
        const LRESULT left = LRESULT(s.items.Count());
        if (OwnerDraw(style)) {
            DELETEITEMSTRUCT dis { ODT_COMBOBOX, UINT(GetDlgCtrlID(hwnd)), UINT(i), hwnd, data };
            SendMessageW(GetParent(hwnd), WM_DELETEITEM, WPARAM(dis.CtlID), LPARAM(reinterpret_cast<ULONG_PTR>(&dis)));
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return left;
    }
    case CB_RESETCONTENT: {
        ComboState& s = ControlData<ComboState>(hwnd);
        s.items.Clear();
        s.cursel = -1;
        if (Kind(style) != CBS_DROPDOWNLIST) {
            SetEditText(hwnd, {});
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return CB_OKAY;
    }
    case CB_GETCOUNT:
        return LRESULT(ControlData<ComboState>(hwnd).items.Count());
    case CB_GETCURSEL:
        return ControlData<ComboState>(hwnd).cursel;
    case CB_SETCURSEL: {
        const LONG_PTR i = LONG_PTR(INT(wParam));
        Select(hwnd, i);
        return ControlData<ComboState>(hwnd).items.Valid(i) ? i : CB_ERR;
    }
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: {
        const ComboState& s = ControlData<ComboState>(hwnd);
        const LONG_PTR i = LONG_PTR(INT(wParam));
        if (!s.items.Valid(i)) {
            return CB_ERR;
        }
        if (!HasStrings(style)) {
            if (message == CB_GETLBTEXT && lParam) {
                *reinterpret_cast<ULONG_PTR*>(lParam) = s.items.At(size_t(i)).data;
            }
            return LRESULT(sizeof(ULONG_PTR));
        }
        const std::u16string& t = s.items.At(size_t(i)).text;
        if (message == CB_GETLBTEXT && lParam) {
            auto* out = reinterpret_cast<WCHAR*>(lParam);
            std::copy(t.begin(), t.end(), out);
            out[t.size()] = 0;
        }
        return LRESULT(t.size());
    }
    case CB_GETITEMDATA: {
        const ComboState& s = ControlData<ComboState>(hwnd);
        const LONG_PTR i = LONG_PTR(INT(wParam));
        return s.items.Valid(i) ? LRESULT(s.items.At(size_t(i)).data) : CB_ERR;
    }
    case CB_SETITEMDATA: {
        ComboState& s = ControlData<ComboState>(hwnd);
        const LONG_PTR i = LONG_PTR(INT(wParam));
        if (!s.items.Valid(i)) {
            return CB_ERR;
        }
        s.items.At(size_t(i)).data = ULONG_PTR(lParam);
        return CB_OKAY;
    }
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: {
        ComboState& s = ControlData<ComboState>(hwnd);
        const LONG_PTR at = s.items.Find(LONG_PTR(INT(wParam)), WideFromPointer(reinterpret_cast<LPCWSTR>(lParam)),
                                         message == CB_FINDSTRINGEXACT);
        if (message == CB_SELECTSTRING && at >= 0) {
            Select(hwnd, at);
        }
        return at < 0 ? CB_ERR : at;
    }
    case CB_SHOWDROPDOWN:
        if (Kind(style) == CBS_SIMPLE) {
            return TRUE;
        }
        if (wParam) {
            DropDown(hwnd);
        } else {
            CloseUp(hwnd, false);
        }
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return ControlData<ComboState>(hwnd).dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT: {
        RECT wr;
        GetWindowRect(hwnd, &wr);
        *reinterpret_cast<RECT*>(lParam) = { wr.left, wr.top, wr.right, wr.bottom + ListHeight(ControlData<ComboState>(hwnd)) };
        return TRUE;
    }
    case CB_SETITEMHEIGHT:
        ControlData<ComboState>(hwnd).itemHeight = std::max<UINT>(1, UINT(lParam));
        if (Kind(style) != CBS_SIMPLE) {
            FitToField(hwnd);
        }
        return CB_OKAY;
    case CB_GETITEMHEIGHT:
        return ControlData<ComboState>(hwnd).itemHeight;
    case CB_GETCOMBOBOXINFO: {
        auto* info = reinterpret_cast<COMBOBOXINFO*>(lParam);
        if (!info || info->cbSize != sizeof(COMBOBOXINFO)) {
            return FALSE;
        }
        RECT rc;
        GetClientRect(hwnd, &rc);
        info->rcItem = { 3, 3, rc.right - 20, rc.bottom - 3 };
        info->rcButton = { rc.right - 18, 1, rc.right - 1, rc.bottom - 1 };
        info->stateButton = 0;
        info->hwndCombo = hwnd;
        info->hwndItem = Kind(style) == CBS_DROPDOWNLIST ? hwnd : nullptr;
        info->hwndList = ControlData<ComboState>(hwnd).list;
        return TRUE;
    }
    case kListChose:
        UserSelect(hwnd, LONG_PTR(wParam), true);
        CloseUp(hwnd, true);
        return 0;
    case WM_SETTEXT: {
        if (Kind(style) == CBS_DROPDOWNLIST) {
            ComboState& s = ControlData<ComboState>(hwnd);
            const LONG_PTR at = s.items.Find(-1, WideFromPointer(reinterpret_cast<LPCWSTR>(lParam)), true);
            if (at < 0) {
                return CB_ERR;
            }
            Select(hwnd, at);
            return TRUE;
        }
        DefWindowProcW(hwnd, message, wParam, lParam);
        ControlData<ComboState>(hwnd).cursel = -1;   // the edit text is no item's until one is chosen
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        if (Kind(style) == CBS_DROPDOWNLIST) {
            const ComboState& s = ControlData<ComboState>(hwnd);
            const std::u16string t = s.items.Valid(s.cursel) ? s.items.At(size_t(s.cursel)).text : std::u16string();
            if (message == WM_GETTEXTLENGTH) {
                return LRESULT(t.size());
            }
            auto* out = reinterpret_cast<WCHAR*>(lParam);
            const size_t n = std::min<size_t>(t.size(), wParam ? wParam - 1 : 0);
            if (out && wParam) {
                std::copy_n(t.begin(), n, out);
                out[n] = 0;
            }
            return LRESULT(n);
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CHAR: {
        const WCHAR c = WCHAR(wParam);
        if (Kind(style) == CBS_DROPDOWNLIST) {
            ComboState& s = ControlData<ComboState>(hwnd);
            const LONG_PTR at = s.items.Find(s.cursel, std::u16string(1, c), false);
            if (at >= 0) {
                UserSelect(hwnd, at);
            }
            return 0;
        }
        if (c < 0x20 && c != 0x08) {
            return 0;
        }
        WCHAR buffer[1024] = {};
        GetWindowTextW(hwnd, buffer, 1024);
        std::u16string text(buffer);
        if (c == 0x08) {
            if (!text.empty()) {
                text.pop_back();
            }
        } else {
            text.push_back(c);
        }
        SetEditText(hwnd, text);
        ControlData<ComboState>(hwnd).cursel = -1;
        NotifyParent(hwnd, CBN_EDITUPDATE);
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyParent(hwnd, CBN_EDITCHANGE);
        return 0;
    }
    case WM_KEYDOWN: {
        ComboState& s = ControlData<ComboState>(hwnd);
        if (wParam == WPARAM(VK_F4)) {
            s.dropped ? CloseUp(hwnd, true) : DropDown(hwnd);
        } else if (wParam == WPARAM(VK_DOWN) || wParam == WPARAM(VK_UP)) {
            const LONG_PTR next = wParam == WPARAM(VK_DOWN) ? s.cursel + 1 : std::max<LONG_PTR>(s.cursel - 1, 0);
            UserSelect(hwnd, next);
        } else if ((wParam == WPARAM(VK_RETURN) || wParam == WPARAM(VK_ESCAPE)) && s.dropped) {
            CloseUp(hwnd, wParam == WPARAM(VK_RETURN));
        }
        return 0;
    }
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS;
        const MSG* msg = reinterpret_cast<const MSG*>(lParam);
        if (msg && msg->message == WM_KEYDOWN && ControlData<ComboState>(hwnd).dropped &&
            (msg->wParam == WPARAM(VK_RETURN) || msg->wParam == WPARAM(VK_ESCAPE))) {
            code |= DLGC_WANTMESSAGE;            // a dropped list takes Enter and Esc for itself
        }
        return code;
    }
    case WM_LBUTTONDOWN: {
        SetFocus(hwnd);
        ComboState& s = ControlData<ComboState>(hwnd);
        if (s.dropped) {
            CloseUp(hwnd, false);
        } else if (Kind(style) != CBS_SIMPLE) {
            DropDown(hwnd);
        }
        return 0;
    }
    case WM_SETFOCUS:
        NotifyParent(hwnd, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        CloseUp(hwnd, false);
        NotifyParent(hwnd, CBN_KILLFOCUS);
        return 0;
    case WM_SETFONT:
        ControlData<ComboState>(hwnd).font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return LRESULT(reinterpret_cast<ULONG_PTR>(ControlData<ComboState>(hwnd).font));
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(hdc, &rc, ControlColor(hwnd, hdc, WM_CTLCOLOREDIT));
        // The field's own sunken edge, with the drop button inside it.
        DrawEdge(hdc, &rc, EDGE_SUNKEN, BF_RECT);
        RECT button { rc.right - 18, 2, rc.right - 2, rc.bottom - 2 };
        DrawFrameControl(hdc, &button, DFC_SCROLL, DFCS_SCROLLCOMBOBOX | (IsWindowEnabled(hwnd) ? 0 : DFCS_INACTIVE));
        RECT item { 3, 3, rc.right - 20, rc.bottom - 3 };
        const ComboState& s = ControlData<ComboState>(hwnd);
        if (Kind(style) == CBS_DROPDOWNLIST || OwnerDraw(style)) {
            DrawItem(hwnd, hdc, s.cursel, item, ODS_COMBOBOXEDIT | (GetFocus() == hwnd ? ODS_SELECTED | ODS_FOCUS : 0u));
        } else {
            WCHAR text[1024] = {};
            GetWindowTextW(hwnd, text, 1024);
            SetBkMode(hdc, TRANSPARENT);
            if (s.font) {
                SelectObject(hdc, s.font);               // the paint DC goes with EndPaint
            }
            DrawTextW(hdc, text, -1, &item, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_DESTROY: {
        ComboState& s = ControlData<ComboState>(hwnd);
        if (s.list) {
            DestroyWindow(s.list);
            ControlData<ComboState>(hwnd).list = nullptr;
        }
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LRESULT ComboListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        ControlData<ComboListState>(hwnd).combo =
            static_cast<HWND>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        return 0;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_LBUTTONUP: {
        HWND combo = ControlData<ComboListState>(hwnd).combo;
        const UINT height = UINT(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
        const LONG y = GET_Y_LPARAM(lParam);
        if (y >= 0 && height) {
            SendMessageW(combo, kListChose, WPARAM(y / LONG(height)), 0);
        }
        return 0;
    }
    case LB_ITEMFROMPOINT: {
        // The item under a client point in the low word; the high word 1 when the point is past the items.
        HWND combo = ControlData<ComboListState>(hwnd).combo;
        const LONG height = LONG(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
        const LONG count = LONG(SendMessageW(combo, CB_GETCOUNT, 0, 0));
        const LONG y = GET_Y_LPARAM(lParam);
        const LONG index = height > 0 && y >= 0 ? y / height : 0;
        const bool outside = y < 0 || index >= count;
        return MAKELONG(WORD(outside ? std::max<LONG>(count - 1, 0) : index), outside ? 1 : 0);
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        HWND combo = ControlData<ComboListState>(hwnd).combo;
        RECT rc;
        GetClientRect(hwnd, &rc);
        // The list asks its combo box for its colours (WM_CTLCOLORLISTBOX naming the list), which is where
        // combo boxes that take over their list find it.
        const LRESULT brush = SendMessageW(combo, WM_CTLCOLORLISTBOX, WPARAM(reinterpret_cast<ULONG_PTR>(hdc)),
                                           LPARAM(reinterpret_cast<ULONG_PTR>(hwnd)));
        FillRect(hdc, &rc, brush ? reinterpret_cast<HBRUSH>(brush) : GetSysColorBrush(COLOR_WINDOW));
        const ComboState& s = ControlData<ComboState>(combo);
        for (size_t i = 0; i < s.items.Count(); ++i) {
            const RECT item { 0, LONG(i * s.itemHeight), rc.right, LONG((i + 1) * s.itemHeight) };
            DrawItem(combo, hdc, LONG_PTR(i), item, LONG_PTR(i) == s.cursel ? ODS_SELECTED : 0u);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace sim
