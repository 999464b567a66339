#include "mfc/c_menu.h"

#include "mfc/afx_state.h"
#include "mfc/c_wnd.h"
#include "mfc/win_app.h"

namespace {
constexpr int kTempMenu = 4;
}

CMenu* CMenu::FromHandle(HMENU menu)
{
    if (!menu) {
        return nullptr;
    }
    sim::AfxState& afx = sim::Afx();
    if (CObject* t = afx.Temporary(menu, kTempMenu)) {
        return static_cast<CMenu*>(t);
    }
    auto temp = std::make_unique<CMenu>();
    temp->m_hMenu = menu;
    CMenu* raw = temp.get();
    afx.KeepTemporary(menu, kTempMenu, std::move(temp));
    return raw;
}

BOOL CMenu::LoadMenu(UINT id)
{
    m_owned = Attach(::LoadMenuW(AfxFindResourceHandle(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(RT_MENU)), MAKEINTRESOURCEW(id)));
    return m_owned;
}

int CMenu::GetMenuString(UINT id, CString& text, UINT flags) const
{
    const int n = ::GetMenuStringW(m_hMenu, id, nullptr, 0, flags);
    if (n <= 0) {
        text.Empty();
        return 0;
    }
    ::GetMenuStringW(m_hMenu, id, text.GetBufferSetLength(n), n + 1, flags);
    text.ReleaseBuffer();
    return text.GetLength();
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect)
{
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, AfxHwnd(owner), rect);
}
