#include "user/core/process_table.h"

#include "base/status_mapping.h"
#include "kernel/io_manager.h"
#include "kernel/io_user_handles.h"
#include "kernel/user_memory.h"
#include "registry/machine_registry.h"
#include "sim/context.h"
#include "user/core/named_objects.h"

namespace sim {

ProcessTable::ProcessTable(Context& context) : m_context(context)
{
    // Created first so that they outlive every process: a process's handles refer into them.
    context.Service<IoManager>();
    context.Service<MachineRegistry>();
    context.Service<UserHandleDirectory>();
    context.Service<NamedObjects>();
    context.Service<LastErrors>();
    context.Service<UserMemory>();
}

ProcessTable::~ProcessTable() = default;

Process& ProcessTable::Create(ProcessOptions options)
{
    std::lock_guard lock(m_mutex);
    const ULONG id = m_nextId;
    m_nextId += 4;
    auto process = std::make_unique<Process>(m_context, id, std::move(options));
    Process& result = *process;
    m_processes[id] = std::move(process);
    return result;
}

Process* ProcessTable::Find(ULONG id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_processes.find(id);
    return it == m_processes.end() ? nullptr : it->second.get();
}

std::vector<Process*> ProcessTable::All() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Process*> all;
    for (const auto& [id, process] : m_processes) {
        all.push_back(process.get());
    }
    return all;
}

Process* CurrentProcess()
{
    Thread* self = CurrentThread();
    if (!self || self->ProcessId() == 0) {
        return nullptr;
    }
    ProcessTable* table = self->Machine().FindService<ProcessTable>();
    return table ? table->Find(self->ProcessId()) : nullptr;
}

Process& RequireProcess(const char* service)
{
    Thread& self = RequireThread(service);
    Process* process = CurrentProcess();
    if (!process) {
        self.Machine().Verifier().Fail(Rule::InvalidParameter, std::string(service) + " called by '" + self.Name() +
                                                                   "', which is no thread of a user-mode process");
    }
    return *process;
}

DWORD LastErrors::Get(const Thread* thread) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_errors.find(thread);
    return it == m_errors.end() ? ERROR_SUCCESS : it->second;
}

void LastErrors::Set(const Thread* thread, DWORD error)
{
    std::lock_guard lock(m_mutex);
    m_errors[thread] = error;
}

BOOL FailWithError(DWORD error)
{
    Thread& self = RequireThread("SetLastError");
    self.Machine().Service<LastErrors>().Set(&self, error);
    return 0;
}

BOOL FailWithStatus(NTSTATUS status) { return FailWithError(NtStatusToDosError(status)); }

}  // namespace sim
