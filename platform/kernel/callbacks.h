#pragma once
// The machine's callback objects and registrations. Registration state is guarded by the scheduler's
// lock, so ExUnregisterCallback can wait for a running call.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/ex_callback.h"
#include "sim/object.h"

struct CALLBACK_OBJECT {
    ULONG Signature;
};

namespace sim {

class Context;
class Thread;

class CallbackObject final : public Object {
public:
    struct Registration {
        PCALLBACK_FUNCTION function;
        PVOID context;
        int running = 0;
        bool removed = false;
        CallbackObject* owner;
    };

    CallbackObject(std::u16string name, bool allowMultiple)
        : Object(ObjectType::Callback), m_name(std::move(name)), m_allowMultiple(allowMultiple)
    {
    }
    void* Body() override { return &m_body; }
    const std::u16string& Name() const { return m_name; }

private:
    friend class Callbacks;
    CALLBACK_OBJECT m_body { 0x6B6C6243 };
    std::u16string m_name;
    bool m_allowMultiple;
    std::vector<std::shared_ptr<Registration>> m_registrations;  // scheduler lock
};

class Callbacks {
public:
    static constexpr const char16_t* kPowerState = u"\\Callback\\PowerState";

    explicit Callbacks(Context& context);

    NTSTATUS Create(const std::u16string& name, bool create, bool allowMultiple, PCALLBACK_OBJECT* out);
    PVOID Register(PCALLBACK_OBJECT object, PCALLBACK_FUNCTION function, PVOID context);
    void Unregister(Thread& self, PVOID registration);
    void Notify(PVOID object, PVOID argument1, PVOID argument2);

private:
    CallbackObject* FromBody(const void* body);

    Context& m_context;
    std::unordered_map<const void*, std::shared_ptr<CallbackObject::Registration>> m_registrations;  // scheduler lock
};

}  // namespace sim
