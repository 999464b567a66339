#pragma once
// The languages the control panel has a library for, and the mapping of any user-interface language onto
// one of them. A library is "res%04x.dll" with the mapped id, in the program folder's dll\ subfolder.
#include <array>
#include <string>

#include "user/resources/resource_types.h"

namespace orv {

inline constexpr LANGID kNoLanguage = 0xFFFF;

// Primary language ids with a library, in the order they are searched.
inline constexpr std::array<WORD, 23> kLibraryPrimaryLanguages = {
    0x01, 0x04, 0x05, 0x06, 0x13, 0x09, 0x0B, 0x0C, 0x07, 0x08, 0x0D, 0x0E,
    0x10, 0x11, 0x12, 0x14, 0x15, 0x16, 0x19, 0x0A, 0x1D, 0x1E, 0x1F,
};

constexpr WORD PrimaryLanguage(LANGID id) { return WORD(id & 0x3FF); }
constexpr WORD SubLanguage(LANGID id) { return WORD((id >> 10) & 0x3F); }

constexpr LANGID MapUiLanguage(LANGID id)
{
    constexpr WORD kChinese = 0x04;
    constexpr WORD kPortuguese = 0x16;
    const WORD primary = PrimaryLanguage(id);
    bool known = false;
    for (WORD p : kLibraryPrimaryLanguages) {
        known = known || p == primary;
    }
    if (!known) {
        // Catalan, Basque and Galician read Spanish; everything else English.
        return primary == 0x03 || primary == 0x2D || primary == 0x56 ? LANGID(0x040A) : LANGID(0x0409);
    }
    const WORD sub = SubLanguage(id);
    if ((primary == kChinese || primary == kPortuguese) && (sub == 1 || sub == 2)) {
        return id;
    }
    return LANGID(primary | 0x400);
}

// Every id MapUiLanguage gives: one per primary language, and the second sub-language of Chinese
// (Simplified) and Portuguese (Brazilian keeps 0x0416, European 0x0816). The package ships one library each.
inline constexpr std::array<LANGID, 25> kLibraryLanguages = [] {
    std::array<LANGID, 25> ids {};
    size_t n = 0;
    for (WORD p : kLibraryPrimaryLanguages) {
        ids[n++] = LANGID(p | 0x400);
        if (p == 0x04 || p == 0x16) {
            ids[n++] = LANGID(p | 0x800);
        }
    }
    return ids;
}();

// "res%04x.dll", the id in four lower-case hexadecimal digits.
std::u16string LanguageLibraryName(LANGID language);

}  // namespace orv
