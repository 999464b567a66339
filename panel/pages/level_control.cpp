/*
 * Maps a slider's values onto the control: values are clamped to limits, shifted by an origin, and
 * pushed to the window only once it exists.
 */
#include "pages/level_control.h"

#include <algorithm>

void LevelControl::SetLimits(int minimum, int maximum, int origin)
{
    m_minimum = minimum;
    m_maximum = maximum;
    m_origin = origin;
    if (GetSafeHwnd() != nullptr) {
        // The new limits are already stored because ValueToOffset clamps against them: limits -10
        // to 10 with origin -10 give a range of 0 to 20.
        SetRange(ValueToOffset(minimum), ValueToOffset(maximum), TRUE);
    }
}

void LevelControl::SetPosition(int position)
{
    m_position = std::max(std::min(position, m_maximum), m_minimum);
    if (GetSafeHwnd() != nullptr) {
        SetPos(ValueToOffset(m_position));
        Invalidate();
    }
}

int LevelControl::ValueToOffset(int value) const { return std::max(std::min(value, m_maximum), m_minimum) - m_origin; }
