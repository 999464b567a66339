#include "user/resources/resource_module.h"

#include <cstring>

namespace sim {

NTSTATUS ResourceModule::Load(std::span<const BYTE> resImage, std::shared_ptr<ResourceModule>& out)
{
    std::vector<ResEntry> entries;
    const NTSTATUS status = ResFile::Parse(resImage, entries);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    out = std::make_shared<ResourceModule>(std::move(entries));
    return STATUS_SUCCESS;
}

const ResEntry* ResourceModule::FindExact(const ResId& type, const ResId& name, WORD language) const
{
    for (const ResEntry& e : m_entries) {
        if (e.language == language && e.type == type && e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

const ResEntry* ResourceModule::Find(const ResId& type, const ResId& name, WORD language) const
{
    const WORD order[] = { language, MAKELANGID(PRIMARYLANGID(language), SUBLANG_NEUTRAL),
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT) };
    for (WORD lang : order) {
        if (const ResEntry* e = FindExact(type, name, lang)) {
            return e;
        }
    }
    for (const ResEntry& e : m_entries) {
        if (e.type == type && e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

std::optional<std::u16string_view> ResourceModule::String(UINT id, WORD language) const
{
    // Strings live in blocks of 16: block (id / 16) + 1, entry id % 16, each a length then that many WCHARs.
    ResId type { .ordinal = WORD(RT_STRING), .name = {} };
    ResId name { .ordinal = WORD((id >> 4) + 1), .name = {} };
    const ResEntry* block = Find(type, name, language);
    if (block == nullptr || id > 0xFFFF) {
        return std::nullopt;
    }
    const std::vector<BYTE>& d = block->data;
    size_t offset = 0;
    for (UINT i = 0; i <= (id & 15); ++i) {
        if (offset > d.size() || d.size() - offset < 2) {
            return std::nullopt;
        }
        WORD length;
        std::memcpy(&length, d.data() + offset, 2);
        offset += 2;
        if (size_t(length) * 2 > d.size() - offset) {
            return std::nullopt;
        }
        if (i == (id & 15)) {
            return std::u16string_view(reinterpret_cast<const WCHAR*>(d.data() + offset), length);
        }
        offset += size_t(length) * 2;
    }
    return std::nullopt;
}

const ResEntry* ResourceModule::Version() const
{
    for (const ResEntry& e : m_entries) {
        if (e.type.IsOrdinal() && e.type.ordinal == RT_VERSION) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace sim
