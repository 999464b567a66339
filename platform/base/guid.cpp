#include "base/guid.h"

namespace sim {

std::string FormatGuidUtf8(const GUID& guid)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "{";
    auto put = [&](ULONGLONG value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            text += kHex[(value >> shift) & 0xF];
        }
    };
    put(guid.Data1, 8);
    text += '-';
    put(guid.Data2, 4);
    text += '-';
    put(guid.Data3, 4);
    text += '-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    text += '-';
    for (int i = 2; i < 8; ++i) {
        put(guid.Data4[i], 2);
    }
    text += '}';
    return text;
}

std::u16string FormatGuid(const GUID& guid)
{
    const std::string narrow = FormatGuidUtf8(guid);
    return std::u16string(narrow.begin(), narrow.end());
}

} // namespace sim
