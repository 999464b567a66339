#pragma once
// The control panel's compiled resources (OrvPanel.rc), as the .res image the module loader maps.
#include <span>

std::span<const unsigned char> OrvPanelRes();
