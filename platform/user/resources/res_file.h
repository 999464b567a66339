#pragma once
// The .res format windres writes: a sequence of entries, each a header (data size, header size, type, name,
// data version, memory flags, language, version, characteristics) and its data, both DWORD-aligned. Parse()
// reads outside input and checks every size against the buffer; a malformed file gives an error and no
// entries.
#include <span>
#include <string>
#include <vector>

#include "base/ntstatus.h"
#include "user/resources/resource_types.h"

namespace sim {

// A resource type or name: a 16-bit ordinal or a string, compared case-insensitively as Windows does.
struct ResId {
    WORD ordinal = 0;
    std::u16string name;                         // empty for an ordinal
    bool IsOrdinal() const { return name.empty(); }
    static ResId FromPointer(LPCWSTR p);         // MAKEINTRESOURCE value or string; "#123" is ordinal 123
    bool operator==(const ResId& other) const;
};

struct ResEntry {
    ResId type;
    ResId name;
    WORD language = 0;
    WORD memoryFlags = 0;
    DWORD version = 0;
    DWORD characteristics = 0;
    std::vector<BYTE> data;
};

class ResFile {
public:
    [[nodiscard]] static NTSTATUS Parse(std::span<const BYTE> bytes, std::vector<ResEntry>& entries);
};

}  // namespace sim
