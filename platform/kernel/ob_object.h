#pragma once
// Object manager calls over the machine's kernel handle table: references by handle (type-checked) and by
// pointer, ZwClose on any kernel handle, and kernel event objects (the objects user-mode event handles
// refer to).
#include "kernel/ke_types.h"
#include "sim/object.h"

struct OBJECT_TYPE {
    sim::ObjectType type;
};
using POBJECT_TYPE = const OBJECT_TYPE*;

namespace sim::kernel_types {
inline constexpr OBJECT_TYPE kThread { sim::ObjectType::Thread };
inline constexpr OBJECT_TYPE kEvent { sim::ObjectType::Event };
inline constexpr POBJECT_TYPE kThreadPointer = &kThread;
inline constexpr POBJECT_TYPE kEventPointer = &kEvent;
}  // namespace sim::kernel_types

// As on Windows, drivers pass *PsThreadType and *ExEventObjectType.
inline constexpr const POBJECT_TYPE* PsThreadType = &sim::kernel_types::kThreadPointer;
inline constexpr const POBJECT_TYPE* ExEventObjectType = &sim::kernel_types::kEventPointer;

struct OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);
void ObReferenceObject(PVOID Object);
void ObDereferenceObject(PVOID Object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject
NTSTATUS ZwClose(HANDLE Handle);
NTSTATUS ZwCreateEvent(PHANDLE EventHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                       EVENT_TYPE EventType, BOOLEAN InitialState);

namespace sim {

class Context;

// Creates an event object in `context`'s kernel table and returns a handle to it (what the user-mode
// CreateEvent will build on).
HANDLE CreateEventHandle(Context& context, EVENT_TYPE type, bool initialState);

}  // namespace sim
