/*
 * Turns a language id into its file name, highest digit first: 0x0409 gives res0409.dll.
 */
#include "app/ui_language_map.h"

namespace orv {

std::u16string LanguageLibraryName(LANGID language)
{
    constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string name = u"res";
    for (int shift = 12; shift >= 0; shift -= 4) {
        name.push_back(kHex[(language >> shift) & 0xF]);
    }
    return name + u".dll";
}

}  // namespace orv
