#include "kernel/callbacks.h"

#include <algorithm>

#include "kernel/object_name.h"
#include "sim/context.h"

namespace sim {

Callbacks::Callbacks(Context& context) : m_context(context)
{
    PCALLBACK_OBJECT powerState = nullptr;
    Create(kPowerState, true, true, &powerState);
    m_context.Handles().Release(m_context.Handles().FromBody(powerState));  // the name keeps it
}

CallbackObject* Callbacks::FromBody(const void* body)
{
    Object* object = m_context.Handles().FromBody(body);
    return object && object->Type() == ObjectType::Callback ? static_cast<CallbackObject*>(object) : nullptr;
}

NTSTATUS Callbacks::Create(const std::u16string& name, bool create, bool allowMultiple, PCALLBACK_OBJECT* out)
{
    if (name.empty()) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    if (Object* existing = m_context.Namespace().Find(name)) {
        if (existing->Type() != ObjectType::Callback) {
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        existing->AddRef();
        *out = static_cast<PCALLBACK_OBJECT>(existing->Body());
        return STATUS_SUCCESS;
    }
    if (!create) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto* object = new CallbackObject(name, allowMultiple);
    m_context.Handles().Register(object);
    m_context.Namespace().Insert(name, object);
    *out = static_cast<PCALLBACK_OBJECT>(object->Body());  // the creation reference goes to the caller
    return STATUS_SUCCESS;
}

PVOID Callbacks::Register(PCALLBACK_OBJECT body, PCALLBACK_FUNCTION function, PVOID context)
{
    CallbackObject* object = FromBody(body);
    if (!object || !function) {
        m_context.Verifier().Fail(Rule::InvalidObject, "ExRegisterCallback on something that is no callback object");
    }
    auto lock = m_context.Scheduler().Lock();
    if (!object->m_allowMultiple && !object->m_registrations.empty()) {
        return nullptr;
    }
    auto registration = std::make_shared<CallbackObject::Registration>(
        CallbackObject::Registration { function, context, 0, false, object });
    object->m_registrations.push_back(registration);
    object->AddRef();  // a registration keeps its object alive
    m_registrations[registration.get()] = registration;
    return registration.get();
}

void Callbacks::Unregister(Thread& self, PVOID handle)
{
    Scheduler& scheduler = m_context.Scheduler();
    auto lock = scheduler.Lock();
    auto it = m_registrations.find(handle);
    if (it == m_registrations.end()) {
        lock.unlock();
        m_context.Verifier().Fail(Rule::InvalidParameter,
                                  "ExUnregisterCallback on something that is no registration (unregistered twice?)");
    }
    std::shared_ptr<CallbackObject::Registration> registration = it->second;
    m_registrations.erase(it);
    registration->removed = true;
    CallbackObject* object = registration->owner;
    std::erase(object->m_registrations, registration);
    scheduler.Block(lock, self, [&registration] { return registration->running == 0; }, kNever, "unregister callback");
    lock.unlock();
    m_context.Handles().Release(object);
}

void Callbacks::Notify(PVOID body, PVOID argument1, PVOID argument2)
{
    CallbackObject* object = FromBody(body);
    if (!object) {
        m_context.Verifier().Fail(Rule::InvalidObject, "ExNotifyCallback on something that is no callback object");
    }
    Scheduler& scheduler = m_context.Scheduler();
    auto lock = scheduler.Lock();
    auto registrations = object->m_registrations;  // calls may unregister others
    for (auto& registration : registrations) {
        if (registration->removed) {
            continue;
        }
        registration->running++;
        lock.unlock();
        try {
            registration->function(registration->context, argument1, argument2);
        } catch (...) {
            lock.lock();
            registration->running--;
            scheduler.ReevaluateLocked();
            throw;
        }
        lock.lock();
        registration->running--;
        scheduler.ReevaluateLocked();
    }
}

}  // namespace sim
