#pragma once
// The display a machine's programs see: system metrics, the work area and the DPI. A test sets them; the
// defaults are a 1024 x 768 screen at 96 DPI with a 40-pixel task bar at the bottom.
#include <array>
#include <mutex>

#include "user/window/window_types.h"

namespace sim {

class SystemMetrics {
public:
    SystemMetrics();
    int Get(int index) const;
    void Set(int index, int value);
    RECT WorkArea() const;
    void SetWorkArea(const RECT& area);
    // Changes SM_CXSCREEN/SM_CYSCREEN and the derived full-screen metrics, keeping the task bar height.
    void SetScreen(int width, int height);

private:
    mutable std::mutex m_mutex;
    std::array<int, 100> m_values {};
    RECT m_workArea {};
};

}  // namespace sim
