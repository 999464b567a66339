#pragma once
// GUIDs in memory order (Data1..3 little-endian on x64) and in the registry form
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}". Named GUIDs are constexpr values:
//     QHDA_DEFINE_GUID(KSCATEGORY_EXAMPLE, 0x6994AD04, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
// or, from the text, constexpr GUID kFoo = sim::GuidFromString("{...}");   (a bad text fails to compile)
#include <optional>
#include <string>
#include <string_view>

#include "base/types.h"

struct GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) {
                return false;
            }
        }
        return true;
    }
};
static_assert(sizeof(GUID) == 16 && offsetof(GUID, Data4) == 8);
using LPGUID = GUID*;
using LPCGUID = const GUID*;
using REFGUID = const GUID&;
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

#define QHDA_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }

inline constexpr GUID GUID_NULL = {};

namespace sim {

namespace detail {
constexpr int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

template <typename Char>
constexpr std::optional<GUID> ParseGuid(std::basic_string_view<Char> text)
{
    if (text.size() == 38 && text.front() == Char('{') && text.back() == Char('}')) {
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != Char('-') || text[13] != Char('-') || text[18] != Char('-') ||
        text[23] != Char('-')) {
        return std::nullopt;
    }
    UCHAR bytes[16] = {};
    size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
            ++pos;
        }
        const int high = HexDigit(char16_t(text[pos]));
        const int low = HexDigit(char16_t(text[pos + 1]));
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = UCHAR(high * 16 + low);
        pos += 2;
    }
    GUID guid {};
    guid.Data1 = ULONG(bytes[0]) << 24 | ULONG(bytes[1]) << 16 | ULONG(bytes[2]) << 8 | bytes[3];
    guid.Data2 = USHORT(bytes[4] << 8 | bytes[5]);
    guid.Data3 = USHORT(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = bytes[8 + i];
    }
    return guid;
}
} // namespace detail

// Accepts the text with or without braces, hex digits in either case.
constexpr std::optional<GUID> ParseGuid(std::u16string_view text) { return detail::ParseGuid(text); }
constexpr std::optional<GUID> ParseGuid(std::string_view text) { return detail::ParseGuid(text); }

consteval GUID GuidFromString(const char* text)
{
    std::string_view view(text);
    const std::optional<GUID> guid = detail::ParseGuid(view);
    if (!guid) {
        throw "malformed GUID text";       // reached only at compile time: a compile error
    }
    return *guid;
}

// Upper-case hex with braces, as the registry and the device installer write it.
std::u16string FormatGuid(const GUID& guid);
std::string FormatGuidUtf8(const GUID& guid);

} // namespace sim
