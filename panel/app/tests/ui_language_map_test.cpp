// The user-interface language mapped onto one the panel has a library for.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui_language_map.h"

namespace {

struct MapCase {
    LANGID ui;
    LANGID library;
};
constexpr MapCase kMapCases[] = {
    { 0x0407, 0x0407 },   // German
    { 0x0807, 0x0407 },   // Swiss German: the primary language's default
    { 0x0404, 0x0404 },   // Chinese Traditional and Simplified keep their ids
    { 0x0804, 0x0804 },
    { 0x0C04, 0x0404 },   // Hong Kong: sub-language 3
    { 0x0416, 0x0416 },   // Brazilian and European Portuguese keep theirs
    { 0x0816, 0x0816 },
    { 0x0C16, 0x0416 },
    { 0x0403, 0x040A },   // Catalan, Basque and Galician read Spanish
    { 0x042D, 0x040A },
    { 0x0456, 0x040A },
    { 0x042A, 0x0409 },   // Vietnamese: English
    { 0x0809, 0x0409 },   // British English
    { 0x0411, 0x0411 },
    { 0x081D, 0x041D },   // Finland Swedish
    { 0x0000, 0x0409 },
    { 0xFFFF, 0x0409 },   // primary 0x3FF is no language
};

TEST(MapUiLanguage, EachUserLanguageReachesALibraryLanguage)
{
    for (const MapCase& c : kMapCases) {
        EXPECT_EQ(orv::MapUiLanguage(c.ui), c.library) << std::hex << c.ui;
        EXPECT_NE(std::find(orv::kLibraryLanguages.begin(), orv::kLibraryLanguages.end(), c.library),
                  orv::kLibraryLanguages.end()) << std::hex << c.library << " has no library";
    }
}

TEST(MapUiLanguage, EveryIdItGivesHasALibraryAndEveryLibraryIsReached)
{
    for (LANGID language = 0; language < 0xFFFF; ++language) {
        const LANGID mapped = orv::MapUiLanguage(language);
        ASSERT_NE(std::find(orv::kLibraryLanguages.begin(), orv::kLibraryLanguages.end(), mapped),
                  orv::kLibraryLanguages.end()) << std::hex << language << " maps to " << mapped;
    }
    for (LANGID library : orv::kLibraryLanguages) {
        EXPECT_EQ(orv::MapUiLanguage(library), library) << std::hex << library;
    }
    EXPECT_EQ(orv::LanguageLibraryName(0x040A), u"res040a.dll");
    EXPECT_EQ(orv::LanguageLibraryName(0x0804), u"res0804.dll");
}

}  // namespace
