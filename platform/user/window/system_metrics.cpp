#include "user/window/system_metrics.h"

#include "user/window/window_constants.h"

namespace sim {
namespace {

struct MetricDefault { int index; int value; };
// Frame and caption sizes of the machine's visual style at 96 DPI.
constexpr MetricDefault kDefaults[] = {
    { .index = SM_CXSCREEN, .value = 1024 },  { .index = SM_CYSCREEN, .value = 768 },
    { .index = SM_CXVSCROLL, .value = 17 },   { .index = SM_CYHSCROLL, .value = 17 },
    { .index = SM_CYCAPTION, .value = 22 },   { .index = SM_CXBORDER, .value = 1 },
    { .index = SM_CYBORDER, .value = 1 },     { .index = SM_CXDLGFRAME, .value = 3 },
    { .index = SM_CYDLGFRAME, .value = 3 },   { .index = SM_CYVTHUMB, .value = 17 },
    { .index = SM_CXHTHUMB, .value = 17 },    { .index = SM_CXICON, .value = 32 },
    { .index = SM_CYICON, .value = 32 },      { .index = SM_CXCURSOR, .value = 32 },
    { .index = SM_CYCURSOR, .value = 32 },    { .index = SM_CYMENU, .value = 20 },
    { .index = SM_CXFULLSCREEN, .value = 1024 }, { .index = SM_CYFULLSCREEN, .value = 706 },
    { .index = SM_CYVSCROLL, .value = 17 },   { .index = SM_CXHSCROLL, .value = 17 },
    { .index = SM_CXMIN, .value = 132 },      { .index = SM_CYMIN, .value = 38 },
    { .index = SM_CXSIZE, .value = 36 },      { .index = SM_CYSIZE, .value = 22 },
    { .index = SM_CXFRAME, .value = 4 },      { .index = SM_CYFRAME, .value = 4 },
    { .index = SM_CXDOUBLECLK, .value = 4 },  { .index = SM_CYDOUBLECLK, .value = 4 },
    { .index = SM_CXEDGE, .value = 2 },       { .index = SM_CYEDGE, .value = 2 },
    { .index = SM_CXSMICON, .value = 16 },    { .index = SM_CYSMICON, .value = 16 },
    { .index = SM_CYSMCAPTION, .value = 18 }, { .index = SM_CXMINIMIZED, .value = 160 },
    { .index = SM_CYMINIMIZED, .value = 28 }, { .index = SM_CXMAXIMIZED, .value = 1032 },
    { .index = SM_CYMAXIMIZED, .value = 736 }, { .index = SM_CXVIRTUALSCREEN, .value = 1024 },
    { .index = SM_CYVIRTUALSCREEN, .value = 768 }, { .index = SM_CMONITORS, .value = 1 },
    { .index = SM_CXPADDEDBORDER, .value = 0 },
};
constexpr int kTaskBarHeight = 40;

}  // namespace

SystemMetrics::SystemMetrics()
{
    for (const MetricDefault& d : kDefaults) {
        m_values[size_t(d.index)] = d.value;
    }
    m_workArea = { 0, 0, 1024, 768 - kTaskBarHeight };
}

int SystemMetrics::Get(int index) const
{
    std::lock_guard lock(m_mutex);
    if (index == SM_REMOTESESSION) {
        return 0;
    }
    return index >= 0 && size_t(index) < m_values.size() ? m_values[size_t(index)] : 0;
}

void SystemMetrics::Set(int index, int value)
{
    std::lock_guard lock(m_mutex);
    if (index >= 0 && size_t(index) < m_values.size()) {
        m_values[size_t(index)] = value;
    }
}

RECT SystemMetrics::WorkArea() const
{
    std::lock_guard lock(m_mutex);
    return m_workArea;
}

void SystemMetrics::SetWorkArea(const RECT& area)
{
    std::lock_guard lock(m_mutex);
    m_workArea = area;
}

void SystemMetrics::SetScreen(int width, int height)
{
    std::lock_guard lock(m_mutex);
    const int taskBar = m_values[SM_CYSCREEN] - m_workArea.bottom;
    m_values[SM_CXSCREEN] = m_values[SM_CXVIRTUALSCREEN] = m_values[SM_CXFULLSCREEN] = width;
    m_values[SM_CYSCREEN] = m_values[SM_CYVIRTUALSCREEN] = height;
    m_values[SM_CYFULLSCREEN] = height - taskBar - m_values[SM_CYCAPTION];
    m_workArea = { 0, 0, width, height - taskBar };
}

}  // namespace sim
