#pragma once
// Executive callback objects: named notification lists ("\Callback\PowerState" exists on every machine).
// ExUnregisterCallback waits until a running call of the registration has returned.
#include "kernel/ke_types.h"

struct CALLBACK_OBJECT;
using PCALLBACK_OBJECT = CALLBACK_OBJECT*;
using PCALLBACK_FUNCTION = void (*)(PVOID CallbackContext, PVOID Argument1, PVOID Argument2);

// Argument1 values of the power-state callback.
constexpr ULONG_PTR PO_CB_SYSTEM_POWER_POLICY = 0;
constexpr ULONG_PTR PO_CB_AC_STATUS = 1;
constexpr ULONG_PTR PO_CB_BUTTON_COLLISION = 2;
constexpr ULONG_PTR PO_CB_SYSTEM_STATE_LOCK = 3;
constexpr ULONG_PTR PO_CB_LID_SWITCH_STATE = 4;
constexpr ULONG_PTR PO_CB_PROCESSOR_POWER_POLICY = 5;

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN Create,
                          BOOLEAN AllowMultipleCallbacks);
PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                         PVOID CallbackContext);
void ExUnregisterCallback(PVOID CallbackRegistration);
void ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2);

namespace sim {
class Context;
// Test hook: notifies "\Callback\PowerState" from the calling thread, as the power manager would.
void NotifyPowerState(Context& context, PVOID argument1, PVOID argument2);
}  // namespace sim
