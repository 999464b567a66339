#pragma once
// The registry of one machine, as a service of its sim::Context: ctx.Service<sim::MachineRegistry>().
// Key handles of the kernel's table refer to KeyObjects, which hold an open RegistryKey; ZwClose is the
// generic close of the handle table, and dropping the last reference closes the key.
#include "registry/registry_store.h"
#include "sim/object.h"

namespace sim {

class Context;

class MachineRegistry {
public:
    explicit MachineRegistry(Context& context);
    RegistryStore& Store() { return m_store; }

    // A kernel handle to `key` in the machine's table (the handle holds the key open).
    HANDLE InsertKernelHandle(RegistryKeyPtr key);

private:
    Context& m_context;
    RegistryStore m_store;
};

class KeyObject final : public Object {
public:
    explicit KeyObject(RegistryKeyPtr key) : Object(ObjectType::Key), m_key(std::move(key)) {}
    void* Body() override { return m_key.get(); }
    const RegistryKeyPtr& Key() const { return m_key; }

private:
    RegistryKeyPtr m_key;
};

} // namespace sim
