#include "setup/inf_file.h"

#include "base/wide_string.h"

namespace sim {

namespace {
const std::u16string kEmpty;
}

bool InfLine::KeyMatches(std::u16string_view name) const
{
    if (key) {
        return WideEqualNoCase(*key, name);
    }
    return fields.size() == 1 && WideEqualNoCase(fields[0], name);
}

const std::u16string* InfLine::Field(UINT index) const
{
    if (index == 0) {
        if (key) {
            return &*key;
        }
        return fields.size() == 1 ? &fields[0] : &kEmpty;
    }
    return index <= fields.size() ? &fields[index - 1] : nullptr;
}

int InfFile::SectionIndex(std::u16string_view name) const
{
    for (size_t i = 0; i < m_sections.size(); ++i) {
        if (WideEqualNoCase(m_sections[i].name, name)) {
            return int(i);
        }
    }
    return -1;
}

const InfSection* InfFile::FindSection(std::u16string_view name) const
{
    int index = SectionIndex(name);
    return index < 0 ? nullptr : &m_sections[size_t(index)];
}

const InfLine* InfFile::FindLine(std::u16string_view section, std::u16string_view key) const
{
    const InfSection* found = FindSection(section);
    if (!found) {
        return nullptr;
    }
    for (const InfLine& line : found->lines) {
        if (line.KeyMatches(key)) {
            return &line;
        }
    }
    return nullptr;
}

std::optional<std::u16string> InfFile::Value(std::u16string_view section, std::u16string_view key) const
{
    const InfLine* line = FindLine(section, key);
    if (!line || line->fields.empty()) {
        return std::nullopt;
    }
    return line->fields[0];
}

bool InfFile::HasWin4Signature() const
{
    std::optional<std::u16string> signature = Value(u"Version", u"Signature");
    if (!signature) {
        return false;
    }
    for (std::u16string_view known : { u"$Windows NT$", u"$Chicago$", u"$Windows 95$" }) {
        if (WideEqualNoCase(*signature, known)) {
            return true;
        }
    }
    return false;
}

std::u16string InfFile::ActualSection(std::u16string_view base, std::u16string* extension) const
{
    for (std::u16string_view decoration : { u".NTamd64", u".NT" }) {
        std::u16string name = std::u16string(base) + std::u16string(decoration);
        if (const InfSection* section = FindSection(name)) {
            if (extension) {
                *extension = std::u16string(decoration);
            }
            return section->name;
        }
    }
    if (extension) {
        extension->clear();
    }
    const InfSection* plain = FindSection(base);
    return plain ? plain->name : std::u16string(base);
}

} // namespace sim
