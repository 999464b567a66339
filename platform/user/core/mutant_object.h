#pragma once
// The object behind a mutex handle: a kernel mutex, owned recursively by one thread at a time.
#include "kernel/ke_types.h"
#include "sim/object.h"

namespace sim {

class MutantObject final : public Object {
public:
    MutantObject() : Object(ObjectType::Other) {}
    void* Body() override { return &m_mutex; }
    PKMUTEX Mutex() { return &m_mutex; }

private:
    KMUTEX m_mutex {};
};

}  // namespace sim
