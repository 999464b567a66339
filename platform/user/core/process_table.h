#pragma once
// The machine's user-mode processes, by id (multiples of 4 from 1000, as the system hands them out).
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "user/core/process.h"

namespace sim {

class ProcessTable {
public:
    explicit ProcessTable(Context& context);
    ~ProcessTable();
    Process& Create(ProcessOptions options);
    Process* Find(ULONG id) const;
    std::vector<Process*> All() const;

private:
    Context& m_context;
    mutable std::mutex m_mutex;
    ULONG m_nextId = 1000;
    std::map<ULONG, std::unique_ptr<Process>> m_processes;
};

// The process of the calling thread; a call from a thread of no process fails hard (VerifierStop), since
// no Win32 call can be made outside a process.
Process& RequireProcess(const char* service);
Process* CurrentProcess();

// The calling thread's last-error value, kept per simulated thread of the machine.
class LastErrors {
public:
    explicit LastErrors(Context&) {}
    DWORD Get(const Thread* thread) const;
    void Set(const Thread* thread, DWORD error);

private:
    mutable std::mutex m_mutex;
    std::map<const Thread*, DWORD> m_errors;
};

// Sets the calling thread's last error from a status and returns FALSE: the usual failure tail of a call.
BOOL FailWithStatus(NTSTATUS status);
BOOL FailWithError(DWORD error);

}  // namespace sim
