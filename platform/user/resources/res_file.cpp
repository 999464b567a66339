#include "user/resources/res_file.h"

#include <cstring>

namespace sim {
namespace {

constexpr size_t kFixedTail = 16;               // data version, flags, language, version, characteristics

WCHAR Upper(WCHAR c) { return c >= u'a' && c <= u'z' ? WCHAR(c - 32) : c; }

DWORD ReadDword(const BYTE* p)
{
    DWORD v;
    std::memcpy(&v, p, 4);
    return v;
}

WORD ReadWord(const BYTE* p)
{
    WORD v;
    std::memcpy(&v, p, 2);
    return v;
}

// An ordinal (0xFFFF then the id) or a NUL-terminated UTF-16 string inside [p, end).
bool ReadId(const BYTE*& p, const BYTE* end, ResId& id)
{
    if (end - p < 2) {
        return false;
    }
    if (ReadWord(p) == 0xFFFF) {
        if (end - p < 4) {
            return false;
        }
        id.ordinal = ReadWord(p + 2);
        id.name.clear();
        p += 4;
        return true;
    }
    id.name.clear();
    while (true) {
        if (end - p < 2) {
            return false;
        }
        const WCHAR c = ReadWord(p);
        p += 2;
        if (c == 0) {
            break;
        }
        id.name.push_back(c);
    }
    return !id.name.empty();
}

}  // namespace

ResId ResId::FromPointer(LPCWSTR p)
{
    ResId id;
    if (IS_INTRESOURCE(p)) {
        id.ordinal = WORD(reinterpret_cast<ULONG_PTR>(p));
        return id;
    }
    std::u16string_view s(p);
    if (s.size() > 1 && s[0] == u'#') {
        DWORD v = 0;
        for (WCHAR c : s.substr(1)) {
            if (c < u'0' || c > u'9' || v > 0xFFFF) {
                return { 0, std::u16string(s) };
            }
            v = v * 10 + DWORD(c - u'0');
        }
        id.ordinal = WORD(v);
        return id;
    }
    id.name = std::u16string(s);
    return id;
}

bool ResId::operator==(const ResId& other) const
{
    if (IsOrdinal() || other.IsOrdinal()) {
        return IsOrdinal() && other.IsOrdinal() && ordinal == other.ordinal;
    }
    if (name.size() != other.name.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (Upper(name[i]) != Upper(other.name[i])) {
            return false;
        }
    }
    return true;
}

NTSTATUS ResFile::Parse(std::span<const BYTE> bytes, std::vector<ResEntry>& entries)
{
    std::vector<ResEntry> out;
    size_t offset = 0;
    while (offset < bytes.size()) {
        if (bytes.size() - offset < 8) {
            return STATUS_DATA_ERROR;
        }
        const BYTE* entry = bytes.data() + offset;
        const DWORD dataSize = ReadDword(entry);
        const DWORD headerSize = ReadDword(entry + 4);
        if (headerSize < 8 + 4 + 4 + kFixedTail || headerSize > bytes.size() - offset ||
            dataSize > bytes.size() - offset - headerSize) {
            return STATUS_DATA_ERROR;
        }
        const BYTE* headerEnd = entry + headerSize;
        const BYTE* p = entry + 8;
        ResEntry e;
        if (!ReadId(p, headerEnd, e.type) || !ReadId(p, headerEnd, e.name)) {
            return STATUS_DATA_ERROR;
        }
        p = entry + ((size_t(p - entry) + 3) & ~size_t(3));
        if (headerEnd - p < ptrdiff_t(kFixedTail)) {
            return STATUS_DATA_ERROR;
        }
        e.memoryFlags = ReadWord(p + 4);
        e.language = ReadWord(p + 6);
        e.version = ReadDword(p + 8);
        e.characteristics = ReadDword(p + 12);
        // The leading empty entry marks the file as 32-bit; it is no resource.
        if (!(e.type.IsOrdinal() && e.type.ordinal == 0)) {
            e.data.assign(headerEnd, headerEnd + dataSize);
            out.push_back(std::move(e));
        }
        offset += headerSize + ((size_t(dataSize) + 3) & ~size_t(3));
    }
    entries = std::move(out);
    return STATUS_SUCCESS;
}

}  // namespace sim
