#pragma once
// Names of audio pins and nodes shown by Windows (the volume mixer), one MediaCategories key per name
// GUID: written in the system's language from a names file of the install folder, deleted at removal.
#include "k_list.h"
#include "k_string.h"
#include "user/core/win_types.h"

namespace dvprep {

// One entry of the device key's "LocalGuid" list: the value's data and its name.
struct LocalGuidInfo {
    KString kLabel;
    KString kGuid;
};

// A list of LocalGuidInfo that frees its records.
struct LocalGuidList : KList<LocalGuidInfo> {
    LocalGuidList() = default;
    ~LocalGuidList() { FreeAll(); }
};

// The key below HKLM the names are written under, one subkey per GUID.
inline constexpr char kMediaCategoriesKey[] = "System\\CurrentControlSet\\Control\\MediaCategories\\";

// The label that stands for "the name the GUID table gives".
inline constexpr char kTableLabel[] = "0x00000000";

// Writes the names the file gives in the system's language; a missing file does nothing.
bool SetLocalizedGuidNamesFromINI(const char* path, const KList<LocalGuidInfo>& list);
void DeleteLocalizedGuidNames(const KList<LocalGuidInfo>& list);
// The names file's section for the system's default language (at least 16 characters).
void GetSystemLanguageSectionName(WCHAR* section);
// The language table's section for one language ID.
const char* LanguageSectionName(WORD languageId);
// The name of the GUID table's row whose GUID text equals the given one exactly; null without one.
const WCHAR* GuidTableName(const WCHAR* guid);
// Creates or opens the GUID's MediaCategories key and writes "Name" and "Display".
bool SetAltGUID(const WCHAR* guid, const WCHAR* name);

}  // namespace dvprep
