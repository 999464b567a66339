#pragma once
// Holds a kernel mutex for a scope (PASSIVE_LEVEL).
#include "kernel/wdm.h"

namespace qhda {

class MutexGuard {
public:
    explicit MutexGuard(KMUTEX& mutex) : m_mutex(mutex)
    {
        (void)KeWaitForSingleObject(&m_mutex, Executive, KernelMode, FALSE, nullptr);
    }
    ~MutexGuard() { (void)KeReleaseMutex(&m_mutex, FALSE); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    KMUTEX& m_mutex;
};

}  // namespace qhda
