#pragma once
// Which machine's GDI a Win32 call on this thread reaches. The binding is per thread, as the calling thread's
// machine is on Windows a property of its process; GdiScope sets it for the scope of a test or a simulated
// thread. GdiCall is what every shim opens first: the bound Gdi under its lock, or nothing.
#include <mutex>

#include "user/gdi/gdi.h"

namespace sim {

Gdi* CurrentGdi();

class GdiScope {
public:
    explicit GdiScope(Gdi& gdi);
    ~GdiScope();
    GdiScope(const GdiScope&) = delete;
    GdiScope& operator=(const GdiScope&) = delete;

private:
    Gdi* m_previous;
};

class GdiCall {
public:
    GdiCall() : m_gdi(CurrentGdi())
    {
        if (m_gdi != nullptr) {
            m_lock = std::unique_lock<std::recursive_mutex>(m_gdi->Mutex());
        }
    }
    explicit operator bool() const { return m_gdi != nullptr; }
    Gdi* operator->() const { return m_gdi; }
    Gdi& operator*() const { return *m_gdi; }

private:
    Gdi* m_gdi;
    std::unique_lock<std::recursive_mutex> m_lock;
};

}  // namespace sim
