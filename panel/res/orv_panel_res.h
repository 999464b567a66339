#pragma once
// The control panel's compiled resources, as .res images the module loader maps: the program's own
// (OrvPanel.rc) and the language library's (language_library.rc), which every shipped res%04x.dll carries.
#include <span>

std::span<const unsigned char> OrvPanelRes();
std::span<const unsigned char> PanelLanguageRes();
