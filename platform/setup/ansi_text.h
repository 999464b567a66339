#pragma once
// The ANSI forms of the setup calls: text in the system code page, taken as Latin-1 (a character above
// U+00FF becomes '?'), as the registry's A calls do.
#include <string>
#include <string_view>

#include "base/types.h"

namespace sim {

std::u16string AnsiToWide(std::string_view text);
std::u16string AnsiToWide(const char* text);            // null gives ""
std::string WideToAnsi(std::u16string_view text);

} // namespace sim
