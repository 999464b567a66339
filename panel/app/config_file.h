#pragma once
// OrvPanel.cfg: entries "name=value" separated by ';', read as one byte per character. The first entry whose
// name occurs in the opened device's name (case-sensitive), or whose name contains "Engineering", gives the
// feature mask. Nothing is trimmed: blanks and line breaks belong to names and values.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/types.h"

namespace orv {

class ConfigFile {
public:
    static constexpr size_t kMinBytes = 13;
    static constexpr size_t kMaxBytes = 4096;    // the rest of a longer file is ignored
    static constexpr WCHAR kFileName[] = u"OrvPanel.cfg";

    enum class Read { Missing, TooShort, Parsed };

    // The first kMaxBytes of the file at `path` into `text`, widened.
    static Read Load(const WCHAR* path, std::u16string& text);

    // Each byte widened by sign extension, up to the first zero byte.
    static std::u16string Widen(std::span<const BYTE> bytes);
    // Leading white space, a sign and decimal digits, as a 32-bit wide-string conversion reads them: no
    // digits give 0, values beyond the 32-bit range saturate.
    static LONG ConvertValue(std::u16string_view value);
    // The winning entry's value, or nothing.
    static std::optional<ULONG> Match(std::u16string_view text, std::u16string_view deviceName);
};

}  // namespace orv
