#include "sim/object_namespace.h"

#include "sim/handle_table.h"

namespace sim {

ObjectNamespace::~ObjectNamespace()
{
    for (auto& [name, object] : m_names) {
        m_objects.Release(object);
    }
}

// Object names on the machine are ASCII in practice; folding A-Z is what the comparison needs.
std::u16string ObjectNamespace::Fold(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if (c >= u'a' && c <= u'z') {
            c = char16_t(c - u'a' + u'A');
        }
    }
    return folded;
}

bool ObjectNamespace::Insert(std::u16string_view name, Object* object)
{
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_names.emplace(Fold(name), object);
    if (inserted) {
        object->AddRef();
    }
    return inserted;
}

Object* ObjectNamespace::Find(std::u16string_view name) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_names.find(Fold(name));
    return it == m_names.end() ? nullptr : it->second;
}

bool ObjectNamespace::Remove(std::u16string_view name)
{
    Object* object = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_names.find(Fold(name));
        if (it == m_names.end()) {
            return false;
        }
        object = it->second;
        m_names.erase(it);
    }
    m_objects.Release(object);
    return true;
}

}  // namespace sim
