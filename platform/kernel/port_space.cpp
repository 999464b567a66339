#include "kernel/port_space.h"

#include "sim/context.h"

namespace sim {
namespace {
ULONG Mask(UCHAR width) { return width >= 4 ? 0xFFFF'FFFFu : (1u << (8 * width)) - 1; }
}

void PortSpace::ScriptReads(ULONG_PTR port, std::vector<Step> steps)
{
    std::lock_guard lock(m_mutex);
    Port& p = m_ports[port];
    for (const Step& step : steps) {
        if (step.reads != 0) {
            p.script.push_back(step);
        }
    }
}

ULONG PortSpace::Read(ULONG_PTR port, UCHAR width)
{
    std::lock_guard lock(m_mutex);
    Port& p = m_ports[port];
    p.reads++;
    if (!p.script.empty()) {
        Step& step = p.script.front();
        p.last = step.value;
        if (--step.reads == 0) {
            p.script.pop_front();
        }
    }
    return p.last & Mask(width);
}

void PortSpace::Write(ULONG_PTR port, UCHAR width, ULONG value)
{
    Ticks now = m_context.Scheduler().Now();
    std::lock_guard lock(m_mutex);
    m_writes.push_back({ port, width, value & Mask(width), now });
}

std::vector<PortSpace::Access> PortSpace::Writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

std::vector<PortSpace::Access> PortSpace::WritesTo(ULONG_PTR port) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Access> out;
    for (const Access& a : m_writes) {
        if (a.port == port) {
            out.push_back(a);
        }
    }
    return out;
}

uint64_t PortSpace::ReadCount(ULONG_PTR port) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_ports.find(port);
    return it == m_ports.end() ? 0 : it->second.reads;
}

void PortSpace::ClearLog()
{
    std::lock_guard lock(m_mutex);
    m_writes.clear();
    for (auto& [port, p] : m_ports) {
        p.reads = 0;
    }
}

}  // namespace sim
