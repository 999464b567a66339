#pragma once
#include "mfc/afx_types.h"

class CSize : public SIZE {
public:
    CSize() : SIZE { 0, 0 } {}
    CSize(int x, int y) : SIZE { x, y } {}
    CSize(SIZE s) : SIZE(s) {}
    bool operator==(const SIZE& o) const { return cx == o.cx && cy == o.cy; }
    CSize operator+(SIZE o) const { return { int(cx + o.cx), int(cy + o.cy) }; }
    CSize operator-(SIZE o) const { return { int(cx - o.cx), int(cy - o.cy) }; }
};
