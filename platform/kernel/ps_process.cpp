#include "kernel/ps_process.h"

#include "kernel/ke_interlocked.h"
#include "sim/context.h"
#include "sim/thread.h"

namespace sim {

_EPROCESS* ProcessTokens::Find(ULONG processId)
{
    std::lock_guard lock(m_mutex);
    auto& record = m_processes[processId];
    if (!record) {
        record = std::make_unique<_EPROCESS>(_EPROCESS { .processId = processId, .administrator = 1, .wow64 = 0 });
    }
    return record.get();
}

void ProcessTokens::SetAdministrator(ULONG processId, bool administrator)
{
    InterlockedExchange(&Find(processId)->administrator, administrator ? 1 : 0);
}

void ProcessTokens::SetWow64(ULONG processId, bool wow64)
{
    InterlockedExchange(&Find(processId)->wow64, wow64 ? 1 : 0);
}

}  // namespace sim

PEPROCESS PsGetCurrentProcess()
{
    sim::Context& ctx = sim::RequireContext("PsGetCurrentProcess");
    sim::Thread* self = sim::CurrentThread();
    return ctx.Service<sim::ProcessTokens>().Find(self != nullptr ? self->ProcessId() : 0);
}

HANDLE PsGetCurrentProcessId()
{
    sim::Thread* self = sim::CurrentThread();
    return reinterpret_cast<HANDLE>(ULONG_PTR(self != nullptr ? self->ProcessId() : 0));
}

PACCESS_TOKEN PsReferencePrimaryToken(PEPROCESS Process) { return Process; }

VOID PsDereferencePrimaryToken(PACCESS_TOKEN) {}

BOOLEAN SeTokenIsAdmin(PACCESS_TOKEN Token)
{
    auto* process = static_cast<_EPROCESS*>(Token);
    return process != nullptr && InterlockedCompareExchange(&process->administrator, 0, 0) != 0 ? TRUE : FALSE;
}
