#pragma once
// Registry string data as it is stored: REG_SZ as UTF-16 with its terminator, REG_MULTI_SZ as terminated
// strings followed by one more terminator. Splitting stops at the first empty string, as readers of
// multi-strings do.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace sim {

inline std::vector<BYTE> RegStringBytes(std::u16string_view text)
{
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

inline std::vector<BYTE> RegMultiStringBytes(const std::vector<std::u16string>& strings)
{
    std::u16string packed;
    for (const std::u16string& s : strings) {
        packed += s;
        packed.push_back(0);
    }
    return RegStringBytes(packed);
}

inline std::vector<std::u16string> SplitRegMultiString(const BYTE* data, size_t size)
{
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) {
        std::memcpy(text.data(), data, text.size() * 2);
    }
    std::vector<std::u16string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(u'\0', pos);
        if (end == std::u16string::npos) {
            end = text.size();
        }
        if (end == pos) {
            break;
        }
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

inline std::vector<std::u16string> SplitRegMultiString(const std::vector<BYTE>& data)
{
    return SplitRegMultiString(data.data(), data.size());
}

}  // namespace sim
