#include "app/config_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "user/crt/stdio.h"

namespace orv {
namespace {

using crt::FILE, crt::_wfopen, crt::fread, crt::fclose;

constexpr std::u16string_view kEngineering = u"Engineering";

bool IsWideSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

ConfigFile::Read ConfigFile::Load(const WCHAR* path, std::u16string& text)
{
    FILE* file = _wfopen(path, u"rb");
    if (file == nullptr) {
        return Read::Missing;
    }
    std::array<BYTE, kMaxBytes> bytes {};
    const size_t n = fread(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    if (n < kMinBytes) {
        return Read::TooShort;
    }
    text = Widen(std::span(bytes.data(), n));
    return Read::Parsed;
}

std::u16string ConfigFile::Widen(std::span<const BYTE> bytes)
{
    std::u16string text;
    for (BYTE b : bytes) {
        if (b == 0) {
            break;
        }
        text.push_back(char16_t(int16_t(int8_t(b))));
    }
    return text;
}

LONG ConfigFile::ConvertValue(std::u16string_view value)
{
    size_t i = 0;
    while (i < value.size() && IsWideSpace(value[i])) {
        ++i;
    }
    bool negative = false;
    if (i < value.size() && (value[i] == u'+' || value[i] == u'-')) {
        negative = value[i] == u'-';
        ++i;
    }
    constexpr int64_t kMax = std::numeric_limits<LONG>::max();
    constexpr int64_t kMin = std::numeric_limits<LONG>::min();
    int64_t magnitude = 0;
    for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) {
        magnitude = std::min<int64_t>(magnitude * 10 + (value[i] - u'0'), kMax + 1);
    }
    const int64_t result = negative ? -magnitude : magnitude;
    return LONG(std::clamp(result, kMin, kMax));
}

std::optional<ULONG> ConfigFile::Match(std::u16string_view text, std::u16string_view deviceName)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u';', start);
        if (end == std::u16string_view::npos) {
            end = text.size();
        }
        const std::u16string_view entry = text.substr(start, end - start);
        const size_t equals = entry.find(u'=');
        if (equals != std::u16string_view::npos && equals != 0) {
            const std::u16string_view name = entry.substr(0, equals);
            if (deviceName.find(name) != std::u16string_view::npos || name.find(kEngineering) != std::u16string_view::npos) {
                return ULONG(ConvertValue(entry.substr(equals + 1)));
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace orv
