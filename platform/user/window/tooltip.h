#pragma once
// What a tool tip control holds, for tests: its tools, how many mouse messages were relayed to it, and the
// text of the tip it shows (empty while none shows).
#include <string>
#include <vector>

#include "user/window/window_types.h"

namespace sim {

struct ToolRecord {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT flags = 0;
    RECT rect {};
    std::u16string text;                         // "#n" for a string resource id
    bool callback = false;                       // LPSTR_TEXTCALLBACKW: the owner supplies the text
    LPARAM data = 0;
};

std::vector<ToolRecord> TooltipTools(HWND tooltip);
size_t TooltipRelayCount(HWND tooltip);
std::u16string TooltipShownText(HWND tooltip);

}  // namespace sim
