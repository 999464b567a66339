#pragma once
// An INI file as the profile calls see it: "[section]" lines, "key=value" lines, and everything else kept
// as written, so a write changes only the line it is about. Sections and keys compare case-insensitively;
// the first of two equal sections or keys is the one read. A "[" line without its "]" is malformed: the
// file gives that error with its line, the profile reads answer with their default and writes refuse, so
// nothing of the file is lost.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"

namespace sim {

struct IniParseError {
    UINT line = 0;
    std::string message;
};

class IniFile {
public:
    struct Line {
        enum class Kind { Section, Entry, Other } kind;
        std::u16string text;        // as written, for lines that are not rewritten
        std::u16string name;        // the section name (Section) or the key (Entry), trimmed
        std::u16string value;       // Entry: after '=', trimmed
    };

    // ANSI (Latin-1) or UTF-16 LE with its mark; a write keeps the file's encoding.
    static std::optional<IniFile> Parse(std::span<const BYTE> bytes, IniParseError* error);
    std::vector<BYTE> Serialize() const;

    std::vector<std::u16string> SectionNames() const;
    std::optional<std::vector<std::u16string>> Keys(std::u16string_view section) const;
    // The raw "key=value" entries of a section (every non-blank line after its header, as written but
    // trimmed), or nothing when there is no such section.
    std::optional<std::vector<std::u16string>> SectionLines(std::u16string_view section) const;
    // The value with surrounding blanks trimmed and one pair of matching quotes removed.
    std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;

    void Set(std::u16string_view section, std::u16string_view key, std::u16string_view value);
    void DeleteKey(std::u16string_view section, std::u16string_view key);
    void DeleteSection(std::u16string_view section);

private:
    // Index of the section's header line, or -1.
    long FindSection(std::u16string_view section) const;
    size_t SectionEnd(size_t header) const;

    std::vector<Line> m_lines;
    bool m_unicode = false;
};

} // namespace sim
