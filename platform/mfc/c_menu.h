#pragma once
// A menu handle as a C++ object; a menu it created or loaded is destroyed with it.
#include "mfc/c_string.h"
#include "mfc/c_object.h"

class CWnd;

class CMenu : public CObject {
public:
    CMenu() = default;
    ~CMenu() override { if (m_owned) DestroyMenu(); }
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;
    static CMenu* FromHandle(HMENU menu);
    HMENU m_hMenu = nullptr;
    operator HMENU() const { return m_hMenu; }
    HMENU GetSafeHmenu() const { return m_hMenu; }
    BOOL Attach(HMENU menu) { if (m_hMenu || !menu) return FALSE; m_hMenu = menu; return TRUE; }
    HMENU Detach() { HMENU m = m_hMenu; m_hMenu = nullptr; m_owned = false; return m; }
    BOOL CreatePopupMenu() { m_owned = Attach(::CreatePopupMenu()); return m_owned; }
    BOOL CreateMenu() { m_owned = Attach(::CreateMenu()); return m_owned; }
    BOOL LoadMenu(UINT id);
    BOOL DestroyMenu() { m_owned = false; return m_hMenu ? ::DestroyMenu(Detach()) : FALSE; }
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr) { return ::AppendMenuW(m_hMenu, flags, id, text); }
    BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr) { return ::ModifyMenuW(m_hMenu, position, flags, id, text); }
    BOOL DeleteMenu(UINT position, UINT flags) { return ::DeleteMenu(m_hMenu, position, flags); }
    UINT EnableMenuItem(UINT id, UINT enable) { return UINT(::EnableMenuItem(m_hMenu, id, enable)); }
    UINT CheckMenuItem(UINT id, UINT check) { return UINT(::CheckMenuItem(m_hMenu, id, check)); }
    BOOL SetDefaultItem(UINT item, BOOL byPosition = FALSE) { return ::SetMenuDefaultItem(m_hMenu, item, byPosition); }
    CMenu* GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }
    int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
    UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
    UINT GetMenuState(UINT id, UINT flags) const { return ::GetMenuState(m_hMenu, id, flags); }
    int GetMenuString(UINT id, CString& text, UINT flags) const;
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect = nullptr);

private:
    bool m_owned = false;
};
