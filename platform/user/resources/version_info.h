#pragma once
// Walks a version resource (VS_VERSIONINFO and its StringFileInfo and VarFileInfo children): every node is
// a length, a value length, a type (1 = text), a key and a DWORD-aligned value, children following. All
// lengths are checked against the enclosing node.
#include <span>
#include <string_view>

#include "user/resources/resource_types.h"

namespace sim {

struct VersionValue {
    const BYTE* data = nullptr;
    UINT length = 0;                             // bytes, or WCHARs for text values
};

// subBlock as VerQueryValueW takes it: "\", "\VarFileInfo\Translation", "\StringFileInfo\040904b0\FileVersion".
bool QueryVersionValue(std::span<const BYTE> block, std::u16string_view subBlock, VersionValue& out);

}  // namespace sim
