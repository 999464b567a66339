#include "user/gdi/gdi_binding.h"

#include "sim/context.h"
#include "sim/thread.h"

namespace sim {
namespace {
thread_local Gdi* t_gdi = nullptr;
}

Gdi* CurrentGdi()
{
    if (t_gdi != nullptr) {
        return t_gdi;
    }
    Context* machine = CurrentContext();
    return machine != nullptr ? &machine->Service<Gdi>() : nullptr;
}

GdiScope::GdiScope(Gdi& gdi) : m_previous(t_gdi) { t_gdi = &gdi; }

GdiScope::~GdiScope() { t_gdi = m_previous; }

}  // namespace sim
