#pragma once
// Reads the name of an OBJECT_ATTRIBUTES. The UNICODE_STRING layout is read through a private mirror
// until platform/base provides the type and its routines.
#include <string>

#include "kernel/ke_types.h"

namespace sim {

struct UnicodeStringLayout {
    USHORT Length;          // bytes
    USHORT MaximumLength;   // bytes
    const WCHAR* Buffer;
};
static_assert(sizeof(UnicodeStringLayout) == 16);

std::u16string ReadUnicodeString(PCUNICODE_STRING string);
// The object name of `attributes` (empty if none).
std::u16string ObjectName(const OBJECT_ATTRIBUTES* attributes);
std::string Narrow(const std::u16string& text);  // for messages: non-ASCII becomes '?'

}  // namespace sim
