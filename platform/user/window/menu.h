#pragma once
// Menus of a machine (ctx.Service<sim::MenuTable>()): items with ids, texts, states and submenus, loaded from
// MENU and MENUEX resource templates or built with the Append/Insert/Modify calls. TrackPopupMenu never
// shows anything: it records the menu as it was and answers with the command the test chose (or none); a
// disabled or missing item cannot be chosen, exactly as a user could not.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "user/window/window_types.h"

namespace sim {

class Context;

struct MenuItem {
    UINT type = 0;                               // MF_STRING, MF_SEPARATOR, MF_BITMAP, MF_OWNERDRAW
    UINT state = 0;                              // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_DEFAULT
    UINT_PTR id = 0;
    HMENU submenu = nullptr;
    std::u16string text;
    ULONG_PTR data = 0;
};

struct Menu {
    bool popup = false;
    std::vector<MenuItem> items;
};

struct TrackedMenu {
    HMENU menu = nullptr;
    HWND owner = nullptr;
    UINT flags = 0;
    POINT at {};
    std::vector<MenuItem> items;                 // as they were when the menu opened
    UINT chosen = 0;
};

class MenuTable {
public:
    explicit MenuTable(Context&) {}

    HMENU Create(bool popup);
    bool Destroy(HMENU menu);                    // and its submenus
    bool IsMenu(HMENU menu) const;
    // A MENU (version 0) or MENUEX (version 1) template; null for a malformed one.
    HMENU Load(std::span<const BYTE> bytes);

    // Finds an item by command (searching submenus) or position; returns the menu that holds it.
    HMENU Locate(HMENU menu, UINT item, bool byPosition, size_t& index) const;
    template <class F>
    auto With(HMENU menu, F f)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_menus.find(menu);
        return f(it == m_menus.end() ? nullptr : it->second.get());
    }

    // Test side: the commands TrackPopupMenu answers with, in order (0: dismissed).
    void ChooseNext(UINT command);
    std::optional<UINT> TakeChoice();
    void RecordTrack(TrackedMenu tracked);
    std::vector<TrackedMenu> Tracked() const;

private:
    HMENU LoadItems(std::span<const BYTE> bytes, size_t& at, bool extended, bool popup, bool& ok);

    mutable std::recursive_mutex m_mutex;
    std::map<HMENU, std::unique_ptr<Menu>> m_menus;
    ULONG_PTR m_next = 0x00200010;
    std::deque<UINT> m_choices;
    std::vector<TrackedMenu> m_tracked;
};

}  // namespace sim
