#pragma once
// A language library for the control panel with texts of its own, to stand where a shipped library would
// (dll\res0407.dll): its tab titles, tray menu and OK button differ from the English ones, and it carries
// strings only, no bitmaps.
#include <string_view>

#include "base/types.h"

namespace sim {

class FileSystem;
class ModuleCatalog;

constexpr char16_t kTestLanguageModule[] = u"OrvTestLanguage.dll";

// The library's texts, as a test compares them.
constexpr char16_t kTestLanguageSettingsTab[] = u"Einstellungen";
constexpr char16_t kTestLanguageEffectsTab[] = u"Effekte";
constexpr char16_t kTestLanguageOpen[] = u"\u00D6ffnen";
constexpr char16_t kTestLanguageExit[] = u"Beenden";
constexpr char16_t kTestLanguageOk[] = u"Fertig";

bool AddTestLanguageLibrary(ModuleCatalog& catalog);
// The library's file at `path` (any name: it is known by its identity); its folder must exist.
bool PlaceTestLanguageLibrary(FileSystem& files, std::u16string_view path);

}  // namespace sim
