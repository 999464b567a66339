#include "registry/registry_node.h"

#include <algorithm>

#include "base/wide_string.h"
#include "registry/registry_path.h"

namespace sim {

std::vector<std::u16string> RegistryNode::Components() const
{
    std::vector<std::u16string> components;
    for (const RegistryNode* node = this; node != nullptr && node->m_parent != nullptr; node = node->m_parent) {
        components.push_back(node->m_name);
    }
    std::reverse(components.begin(), components.end());
    return components;
}

std::shared_ptr<RegistryNode> RegistryNode::FindSubkey(std::u16string_view name) const
{
    auto it = std::lower_bound(m_subkeys.begin(), m_subkeys.end(), name,
                               [](const std::shared_ptr<RegistryNode>& node, std::u16string_view wanted) {
                                   return WideCompareNoCase(node->m_name, wanted) < 0;
                               });
    if (it != m_subkeys.end() && WideEqualNoCase((*it)->m_name, name)) {
        return *it;
    }
    return nullptr;
}

std::shared_ptr<RegistryNode> RegistryNode::AddSubkey(std::u16string name)
{
    auto node = std::make_shared<RegistryNode>(std::move(name), this);
    auto it = std::lower_bound(m_subkeys.begin(), m_subkeys.end(), node->m_name,
                               [](const std::shared_ptr<RegistryNode>& existing, const std::u16string& wanted) {
                                   return WideCompareNoCase(existing->m_name, wanted) < 0;
                               });
    m_subkeys.insert(it, node);
    return node;
}

void RegistryNode::RemoveSubkey(const RegistryNode& child)
{
    auto it = std::find_if(m_subkeys.begin(), m_subkeys.end(),
                           [&](const std::shared_ptr<RegistryNode>& node) { return node.get() == &child; });
    if (it != m_subkeys.end()) {
        (*it)->deleted = true;
        (*it)->m_parent = nullptr;
        m_subkeys.erase(it);
    }
}

RegistryValue* RegistryNode::FindValue(std::u16string_view name)
{
    for (RegistryValue& value : m_values) {
        if (WideEqualNoCase(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

const RegistryValue* RegistryNode::FindValue(std::u16string_view name) const
{
    return const_cast<RegistryNode*>(this)->FindValue(name);
}

void RegistryNode::SetValue(std::u16string_view name, ULONG type, std::vector<BYTE> data)
{
    if (RegistryValue* existing = FindValue(name)) {
        existing->type = type;          // the name keeps the case it was first set with
        existing->data = std::move(data);
        return;
    }
    m_values.push_back({ .name = std::u16string(name), .type = type, .data = std::move(data) });
}

bool RegistryNode::DeleteValue(std::u16string_view name)
{
    auto it = std::find_if(m_values.begin(), m_values.end(),
                           [&](const RegistryValue& value) { return WideEqualNoCase(value.name, name); });
    if (it == m_values.end()) {
        return false;
    }
    m_values.erase(it);
    return true;
}

RegistryKeyInfo RegistryNode::Info() const
{
    RegistryKeyInfo info;
    info.name = m_name;
    info.path = JoinNtPath(Components());
    info.lastWriteTime = lastWriteTime;
    info.subkeys = ULONG(m_subkeys.size());
    info.values = ULONG(m_values.size());
    for (const auto& subkey : m_subkeys) {
        info.maxSubkeyNameBytes = std::max(info.maxSubkeyNameBytes, ULONG(subkey->m_name.size() * sizeof(WCHAR)));
    }
    for (const RegistryValue& value : m_values) {
        info.maxValueNameBytes = std::max(info.maxValueNameBytes, ULONG(value.name.size() * sizeof(WCHAR)));
        info.maxValueDataBytes = std::max(info.maxValueDataBytes, ULONG(value.data.size()));
    }
    return info;
}

} // namespace sim
