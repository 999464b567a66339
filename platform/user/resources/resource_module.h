#pragma once
// sim::ResourceModule: the resources of one module (a program, a library or a resource-only language library),
// parsed once from a .res image. Lookups follow Windows' language order.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "user/resources/res_file.h"

namespace sim {

class ResourceModule {
public:
    [[nodiscard]] static NTSTATUS Load(std::span<const BYTE> resImage, std::shared_ptr<ResourceModule>& out);
    explicit ResourceModule(std::vector<ResEntry> entries) : m_entries(std::move(entries)) {}

    const std::vector<ResEntry>& Entries() const { return m_entries; }
    // Exactly this language.
    const ResEntry* FindExact(const ResId& type, const ResId& name, WORD language) const;
    // The language, its primary language with the neutral sub-language, neutral, the default neutral
    // (0x0400), US English, then any language.
    const ResEntry* Find(const ResId& type, const ResId& name, WORD language) const;
    // String number id of the string table in a language order as Find; nullopt when the block or entry is
    // missing or malformed; an empty entry is an empty string.
    std::optional<std::u16string_view> String(UINT id, WORD language) const;
    const ResEntry* Version() const;

private:
    std::vector<ResEntry> m_entries;
};

}  // namespace sim
