#pragma once
// A dialog template read from its resource bytes: the extended form (DLGTEMPLATEEX, version 1, signature
// 0xFFFF) or the classic one. The window manager builds dialogs from this; every field is read within the
// resource's size, and a template that ends early is refused.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "user/resources/resource_types.h"

namespace sim {

// A class, title or menu given as a 16-bit ordinal or a string; neither when absent.
struct SzOrOrd {
    std::optional<WORD> ordinal;
    std::u16string text;
};

struct DialogItem {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    SHORT x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    SzOrOrd windowClass;                         // ordinals 0x80 button .. 0x85 combo box
    SzOrOrd title;
    std::vector<BYTE> creationData;
};

struct DialogTemplate {
    bool extended = false;
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    SHORT x = 0, y = 0, cx = 0, cy = 0;
    SzOrOrd menu;
    SzOrOrd windowClass;
    std::u16string title;
    bool hasFont = false;                        // DS_SETFONT
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charSet = 0;
    std::u16string typeface;
    std::vector<DialogItem> items;

    static std::optional<DialogTemplate> Parse(std::span<const BYTE> bytes);
};

}  // namespace sim
