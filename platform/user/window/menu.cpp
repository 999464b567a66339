#include "user/window/menu.h"

#include <cstring>

#include "user/window/window_constants.h"

namespace sim {

HMENU MenuTable::Create(bool popup)
{
    std::lock_guard lock(m_mutex);
    HMENU h = reinterpret_cast<HMENU>(m_next);
    m_next += 2;
    auto menu = std::make_unique<Menu>();
    menu->popup = popup;
    m_menus.emplace(h, std::move(menu));
    return h;
}

bool MenuTable::Destroy(HMENU menu)
{
    std::lock_guard lock(m_mutex);
    auto it = m_menus.find(menu);
    if (it == m_menus.end()) {
        return false;
    }
    std::vector<HMENU> subs;
    for (const MenuItem& item : it->second->items) {
        if (item.submenu) {
            subs.push_back(item.submenu);
        }
    }
    m_menus.erase(it);
    for (HMENU s : subs) {
        Destroy(s);
    }
    return true;
}

bool MenuTable::IsMenu(HMENU menu) const
{
    std::lock_guard lock(m_mutex);
    return m_menus.count(menu) != 0;
}

HMENU MenuTable::Locate(HMENU menu, UINT item, bool byPosition, size_t& index) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_menus.find(menu);
    if (it == m_menus.end()) {
        return nullptr;
    }
    const auto& items = it->second->items;
    if (byPosition) {
        if (item >= items.size()) {
            return nullptr;
        }
        index = item;
        return menu;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].submenu && items[i].id == item && !(items[i].type & MF_SEPARATOR)) {
            index = i;
            return menu;
        }
    }
    for (const MenuItem& m : items) {
        if (m.submenu) {
            if (HMENU found = Locate(m.submenu, item, false, index)) {
                return found;
            }
        }
    }
    return nullptr;
}

namespace {

template <class T>
bool Read(std::span<const BYTE> b, size_t& at, T& out)
{
    if (at > b.size() || b.size() - at < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, b.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
}

bool ReadString(std::span<const BYTE> b, size_t& at, std::u16string& out)
{
    for (;;) {
        WCHAR c = 0;
        if (!Read(b, at, c)) {
            return false;
        }
        if (c == 0) {
            return true;
        }
        out.push_back(c);
    }
}

constexpr WORD kMenuExPopup = 0x01;
constexpr WORD kMenuExEnd = 0x80;

}  // namespace

HMENU MenuTable::LoadItems(std::span<const BYTE> b, size_t& at, bool extended, bool popup, bool& ok)
{
    HMENU menu = Create(popup);
    for (;;) {
        MenuItem item;
        bool last = false;
        bool hasSub = false;
        if (extended) {
            DWORD type = 0, state = 0, id = 0;
            WORD flags = 0;
            if (!Read(b, at, type) || !Read(b, at, state) || !Read(b, at, id) || !Read(b, at, flags) ||
                !ReadString(b, at, item.text)) {
                ok = false;
                return menu;
            }
            at = (at + 3) & ~size_t(3);
            item.type = type;
            item.state = state;
            item.id = id;
            last = flags & kMenuExEnd;
            hasSub = flags & kMenuExPopup;
            if (hasSub) {
                DWORD helpId = 0;
                if (!Read(b, at, helpId)) {
                    ok = false;
                    return menu;
                }
            }
        } else {
            WORD flags = 0;
            if (!Read(b, at, flags)) {
                ok = false;
                return menu;
            }
            last = flags & MF_END;
            hasSub = flags & MF_POPUP;
            if (!hasSub) {
                WORD id = 0;
                if (!Read(b, at, id)) {
                    ok = false;
                    return menu;
                }
                item.id = id;
            }
            if (!ReadString(b, at, item.text)) {
                ok = false;
                return menu;
            }
            item.type = flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBREAK | MF_MENUBARBREAK);
            item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
            if (item.id == 0 && item.text.empty() && !hasSub) {
                item.type |= MF_SEPARATOR;      // MENUITEM SEPARATOR is an empty item with id 0
            }
        }
        if (hasSub) {
            item.submenu = LoadItems(b, at, extended, true, ok);
            item.id = reinterpret_cast<UINT_PTR>(item.submenu);
            if (!ok) {
                return menu;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_menus[menu]->items.push_back(std::move(item));
        }
        if (last) {
            return menu;
        }
    }
}

HMENU MenuTable::Load(std::span<const BYTE> b)
{
    size_t at = 0;
    WORD version = 0, offset = 0;
    if (!Read(b, at, version) || !Read(b, at, offset) || version > 1) {
        return nullptr;
    }
    const bool extended = version == 1;
    if (extended) {
        at = 4 + size_t(offset);
    } else {
        at += offset;
    }
    bool ok = true;
    HMENU menu = LoadItems(b, at, extended, false, ok);
    if (!ok) {
        Destroy(menu);
        return nullptr;
    }
    return menu;
}

void MenuTable::ChooseNext(UINT command)
{
    std::lock_guard lock(m_mutex);
    m_choices.push_back(command);
}

std::optional<UINT> MenuTable::TakeChoice()
{
    std::lock_guard lock(m_mutex);
    if (m_choices.empty()) {
        return std::nullopt;
    }
    const UINT c = m_choices.front();
    m_choices.pop_front();
    return c;
}

void MenuTable::RecordTrack(TrackedMenu tracked)
{
    std::lock_guard lock(m_mutex);
    m_tracked.push_back(std::move(tracked));
}

std::vector<TrackedMenu> MenuTable::Tracked() const
{
    std::lock_guard lock(m_mutex);
    return m_tracked;
}

}  // namespace sim
