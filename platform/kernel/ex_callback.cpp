#include "kernel/ex_callback.h"

#include "kernel/callbacks.h"
#include "kernel/ke_irql.h"
#include "kernel/object_name.h"
#include "sim/context.h"

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN Create,
                          BOOLEAN AllowMultipleCallbacks)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "ExCreateCallback");
    sim::Context& ctx = sim::RequireContext("ExCreateCallback");
    if (!CallbackObject || !ObjectAttributes) {
        return STATUS_INVALID_PARAMETER;
    }
    return ctx.Service<sim::Callbacks>().Create(sim::ObjectName(ObjectAttributes), Create, AllowMultipleCallbacks,
                                                CallbackObject);
}

PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction, PVOID CallbackContext)
{
    sim::RequireIrqlAtMost(APC_LEVEL, "ExRegisterCallback");
    return sim::RequireContext("ExRegisterCallback").Service<sim::Callbacks>().Register(CallbackObject, CallbackFunction,
                                                                                      CallbackContext);
}

void ExUnregisterCallback(PVOID CallbackRegistration)
{
    sim::RequireIrqlAtMost(PASSIVE_LEVEL, "ExUnregisterCallback");
    sim::Thread& self = sim::RequireThread("ExUnregisterCallback");
    self.Machine().Service<sim::Callbacks>().Unregister(self, CallbackRegistration);
}

void ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2)
{
    sim::RequireIrqlAtMost(DISPATCH_LEVEL, "ExNotifyCallback");
    sim::RequireContext("ExNotifyCallback").Service<sim::Callbacks>().Notify(CallbackObject, Argument1, Argument2);
}

namespace sim {
void NotifyPowerState(Context& context, PVOID argument1, PVOID argument2)
{
    Callbacks& callbacks = context.Service<Callbacks>();
    Object* powerState = context.Namespace().Find(Callbacks::kPowerState);
    callbacks.Notify(powerState->Body(), argument1, argument2);
}
}  // namespace sim
