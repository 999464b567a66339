#include "setup/ansi_text.h"

namespace sim {

std::u16string AnsiToWide(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(WCHAR(static_cast<unsigned char>(c)));
    }
    return out;
}

std::u16string AnsiToWide(const char* text) { return text ? AnsiToWide(std::string_view(text)) : std::u16string(); }

std::string WideToAnsi(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (WCHAR c : text) {
        out.push_back(c <= 0xFF ? char(c) : '?');
    }
    return out;
}

} // namespace sim
