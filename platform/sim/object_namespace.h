#pragma once
// The machine's object namespace: named objects such as "\Callback\PowerState" or
// "\BaseNamedObjects\Name". Names compare case-insensitively, as the object manager does. The namespace
// holds one reference to each object it names; named objects live as long as the machine.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "sim/object.h"

namespace sim {

class HandleTable;

class ObjectNamespace {
public:
    explicit ObjectNamespace(HandleTable& objects) : m_objects(objects) {}
    ~ObjectNamespace();

    // Adds `object` under `name` (taking a reference); false if the name is taken.
    bool Insert(std::u16string_view name, Object* object);
    // The object named `name`, without a new reference; null if none.
    Object* Find(std::u16string_view name) const;
    bool Remove(std::u16string_view name);

private:
    static std::u16string Fold(std::u16string_view name);

    HandleTable& m_objects;
    mutable std::mutex m_mutex;
    std::map<std::u16string, Object*> m_names;  // by case-folded name
};

}  // namespace sim
