#include "user/gdi/gdi_binding.h"

namespace sim {
namespace {
thread_local Gdi* t_gdi = nullptr;
}

Gdi* CurrentGdi() { return t_gdi; }

GdiScope::GdiScope(Gdi& gdi) : m_previous(t_gdi) { t_gdi = &gdi; }

GdiScope::~GdiScope() { t_gdi = m_previous; }

}  // namespace sim
