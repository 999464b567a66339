#pragma once
// The routines a machine exports by name (MmGetSystemRoutineAddress); a test can hide one.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/types.h"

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
