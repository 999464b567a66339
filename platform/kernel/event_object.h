#pragma once
// A kernel event object: the object behind event handles and names.
#include "kernel/ke_types.h"
#include "sim/object.h"

namespace sim {

class EventObject final : public Object {
public:
    EventObject() : Object(ObjectType::Event) {}
    void* Body() override { return &m_event; }
    PKEVENT Event() { return &m_event; }

private:
    KEVENT m_event {};
};

}  // namespace sim
