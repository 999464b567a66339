#pragma once
// Which machine's GDI a Win32 call on this thread reaches: the calling simulated thread's machine
// (sim::CurrentContext()->Service<sim::Gdi>()). GdiScope binds a bare Gdi to the calling host thread
// instead, for tests of this library that need no machine; it wins while it lives. GdiCall is what every
// shim opens first: the Gdi under its lock, or nothing on a thread of no machine.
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
