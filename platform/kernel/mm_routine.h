#pragma once
// MmGetSystemRoutineAddress over the machine's table of exported routines (sim::SystemRoutines). A test
// can hide a routine to exercise a driver's path for an older system.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "kernel/ke_types.h"

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName);

namespace sim {

class Context;

class SystemRoutines {
public:
    explicit SystemRoutines(Context&);
    PVOID Find(const std::u16string& name) const;  // null when unknown or hidden
    void Hide(const std::u16string& name);
    void Show(const std::u16string& name);

private:
    mutable std::mutex m_mutex;
    std::map<std::u16string, PVOID> m_routines;
    std::set<std::u16string> m_hidden;
};

}  // namespace sim
