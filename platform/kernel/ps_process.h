#pragma once
// What a driver may ask of the process behind a request: the process object of the calling thread and
// its primary token, whether that token belongs to an administrator and whether the process is a 32-bit
// one. Kernel threads belong to the system process, a 64-bit administrator's. User mode registers each
// process's attributes.
#include <map>
#include <memory>
#include <mutex>

#include "kernel/ke_types.h"

namespace sim {
class Context;
}

struct _EPROCESS {
    ULONG processId;
    volatile LONG administrator;
    volatile LONG wow64;                // a 32-bit process on the 64-bit system
};
using PEPROCESS = _EPROCESS*;
using PACCESS_TOKEN = PVOID;

PEPROCESS PsGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
PACCESS_TOKEN PsReferencePrimaryToken(PEPROCESS Process);
VOID PsDereferencePrimaryToken(PACCESS_TOKEN PrimaryToken);
BOOLEAN SeTokenIsAdmin(PACCESS_TOKEN Token);

namespace sim {

// One record per process id, kept for the machine's life so that a token never dangles.
class ProcessTokens {
public:
    explicit ProcessTokens(Context&) {}
    _EPROCESS* Find(ULONG processId);
    void SetAdministrator(ULONG processId, bool administrator);
    void SetWow64(ULONG processId, bool wow64);

private:
    std::mutex m_mutex;
    std::map<ULONG, std::unique_ptr<_EPROCESS>> m_processes;
};

}  // namespace sim
