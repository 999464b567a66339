#pragma once
// A parsed INF file: sections in file order, each a list of lines, each line an optional key and its
// fields, with every %strkey% already replaced from [Strings] (and [Strings.0409], which wins).
//
// Decisions the Setup* calls rest on:
//   - A line with "=" has a key (field 0) and its fields from index 1.
//   - A line without "=" and with exactly one field counts as its own key: a search for that name finds
//     it, and field 0 gives the same text as field 1 (CopyFiles and DelFiles lists are found by file name).
//   - A line without "=" and with more fields has no key: field 0 is the empty string, and no key search
//     finds it.
//   - Sections of the same name are one section, their lines in file order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace sim {

struct InfLine {
    std::optional<std::u16string> key;
    std::vector<std::u16string> fields;     // fields[0] is field 1
    UINT lineNumber = 0;                    // 1-based, the first physical line of a continued line

    bool KeyMatches(std::u16string_view name) const;
    // Field `index` as the Setup* calls number them (0 = the key, as decided above); null past the end.
    const std::u16string* Field(UINT index) const;
    UINT FieldCount() const { return UINT(fields.size()); }
};

struct InfSection {
    std::u16string name;
    std::vector<InfLine> lines;
};

class InfFile {
public:
    const std::vector<InfSection>& Sections() const { return m_sections; }
    const InfSection* FindSection(std::u16string_view name) const;   // case-insensitive
    int SectionIndex(std::u16string_view name) const;                // -1 if absent
    const InfSection& SectionAt(UINT index) const { return m_sections.at(index); }

    // The first line with that key, or null.
    const InfLine* FindLine(std::u16string_view section, std::u16string_view key) const;
    // Field 1 of the line with `key` in `section`, or nothing.
    std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;

    // [Version] Signature is "$Windows NT$", "$Chicago$" or "$Windows 95$" (any case).
    bool HasWin4Signature() const;

    // Section to install for a base name on x64: "name.NTamd64", then "name.NT", then "name".
    std::u16string ActualSection(std::u16string_view base, std::u16string* extension = nullptr) const;

    // The name the file was opened by (a machine path) and the substitution table, for the section installer.
    const std::u16string& Path() const { return m_path; }
    void SetPath(std::u16string path) { m_path = std::move(path); }

private:
    friend class InfParser;
    std::vector<InfSection> m_sections;
    std::u16string m_path;
};

} // namespace sim
