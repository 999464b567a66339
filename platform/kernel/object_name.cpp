#include "kernel/object_name.h"

#include <cstring>

namespace sim {

std::u16string ReadUnicodeString(PCUNICODE_STRING string)
{
    if (!string) {
        return {};
    }
    UnicodeStringLayout layout;
    std::memcpy(&layout, static_cast<const void*>(string), sizeof layout);
    if (!layout.Buffer) {
        return {};
    }
    return std::u16string(layout.Buffer, layout.Length / sizeof(WCHAR));
}

std::u16string ObjectName(const OBJECT_ATTRIBUTES* attributes)
{
    return attributes ? ReadUnicodeString(attributes->ObjectName) : std::u16string();
}

std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out += c < 0x80 ? char(c) : '?';
    }
    return out;
}

}  // namespace sim
