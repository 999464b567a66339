#pragma once
// A level slider of the bass page: a value between a minimum and a maximum, shown relative to an origin.
#include "mfc/controls.h"

class LevelControl : public CSliderCtrl {
public:
    void SetLimits(int minimum, int maximum, int origin);
    // The position clamped to the maximum, then to the minimum; the control moves and repaints.
    void SetPosition(int position);
    int Position() const { return m_position; }
    // The value clamped to the range, less the origin.
    int ValueToOffset(int value) const;

private:
    int m_minimum = 0;
    int m_maximum = 100;
    int m_origin = 0;
    int m_position = 0;
};
