#include "registry/user_value_protocol.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

bool IsStringType(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

} // namespace

DWORD CopyValueDataForUser(std::span<const BYTE> data, BYTE* out, DWORD* cbData)
{
    if (cbData == nullptr) {
        return out == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    const DWORD size = DWORD(data.size());
    if (out == nullptr) {
        *cbData = size;
        return ERROR_SUCCESS;
    }
    if (*cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
    }
    if (size != 0) {
        std::memcpy(out, data.data(), size);
    }
    *cbData = size;
    return ERROR_SUCCESS;
}

DWORD CopyNameForUser(std::u16string_view name, WCHAR* out, DWORD* cchName)
{
    if (cchName == nullptr || out == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (*cchName <= name.size()) {
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = 0;
    *cchName = DWORD(name.size());
    return ERROR_SUCCESS;
}

std::vector<BYTE> ValueDataForAnsiCaller(ULONG type, std::span<const BYTE> stored)
{
    if (!IsStringType(type)) {
        return std::vector<BYTE>(stored.begin(), stored.end());
    }
    std::vector<BYTE> ansi;
    ansi.reserve(stored.size() / 2 + 1);
    for (size_t i = 0; i + 1 < stored.size(); i += 2) {
        const char16_t c = char16_t(stored[i] | (stored[i + 1] << 8));
        ansi.push_back(c <= 0xFF ? BYTE(c) : BYTE('?'));
    }
    if (stored.size() % 2 != 0) {
        ansi.push_back(stored.back());      // a stray odd byte is kept rather than dropped
    }
    return ansi;
}

std::vector<BYTE> ValueDataFromAnsiCaller(ULONG type, std::span<const BYTE> ansi)
{
    if (!IsStringType(type)) {
        return std::vector<BYTE>(ansi.begin(), ansi.end());
    }
    std::vector<BYTE> wide;
    wide.reserve(ansi.size() * 2);
    for (BYTE c : ansi) {
        wide.push_back(c);
        wide.push_back(0);
    }
    return wide;
}

} // namespace sim
