#pragma once
#include "mfc/c_size.h"

class CPoint : public POINT {
public:
    CPoint() : POINT { 0, 0 } {}
    CPoint(int px, int py) : POINT { px, py } {}
    CPoint(POINT p) : POINT(p) {}
    explicit CPoint(LPARAM packed) : POINT { GET_X_LPARAM(packed), GET_Y_LPARAM(packed) } {}
    void Offset(int dx, int dy) { x += dx; y += dy; }
    bool operator==(const POINT& o) const { return x == o.x && y == o.y; }
    CPoint operator+(SIZE s) const { return { int(x + s.cx), int(y + s.cy) }; }
    CPoint operator-(SIZE s) const { return { int(x - s.cx), int(y - s.cy) }; }
    CSize operator-(POINT o) const { return { int(x - o.x), int(y - o.y) }; }
    CPoint& operator+=(SIZE s) { x += s.cx; y += s.cy; return *this; }
};
