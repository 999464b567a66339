#pragma once
// A menu template read from its resource bytes: the classic form (version 0: flags, id unless a pop-up, text;
// MF_END closes a level) or the extended one (version 1: type, state, id, flags, text, a help id before a
// pop-up's items). LoadMenuW builds the menu objects from this; a template that ends early is refused.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "user/resources/resource_types.h"

namespace sim {

struct MenuItem {
    DWORD flags = 0;                             // classic MF_* flags, or the extended form's type
    DWORD state = 0;                             // extended form only
    DWORD id = 0;
    std::u16string text;                         // empty with MF_SEPARATOR
    std::vector<MenuItem> items;                 // a pop-up's entries
    bool popup = false;
};

struct MenuTemplate {
    bool extended = false;
    std::vector<MenuItem> items;

    static std::optional<MenuTemplate> Parse(std::span<const BYTE> bytes);
};

}  // namespace sim
