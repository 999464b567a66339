#include "user/gdi/region.h"

#include <algorithm>

#include "user/gdi/gdi_constants.h"

namespace sim {
namespace {

using Spans = std::vector<std::pair<LONG, LONG>>;

// Sorted, merged x spans of the rectangles that cover the band [y0, y1).
Spans SpansInBand(std::span<const RECT> rects, LONG y0, LONG y1)
{
    Spans spans;
    for (const RECT& r : rects) {
        if (r.top <= y0 && r.bottom >= y1 && !RectEmpty(r)) {
            spans.emplace_back(r.left, r.right);
        }
    }
    std::sort(spans.begin(), spans.end());
    Spans merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, s.second);
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

bool Inside(const Spans& spans, LONG x)
{
    for (const auto& s : spans) {
        if (x >= s.first && x < s.second) {
            return true;
        }
    }
    return false;
}

Spans CombineSpans(const Spans& a, const Spans& b, int mode)
{
    std::vector<LONG> xs;
    for (const auto& s : a) {
        xs.push_back(s.first);
        xs.push_back(s.second);
    }
    for (const auto& s : b) {
        xs.push_back(s.first);
        xs.push_back(s.second);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    Spans out;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        const bool inA = Inside(a, xs[i]);
        const bool inB = Inside(b, xs[i]);
        bool in = false;
        switch (mode) {
        case RGN_AND: in = inA && inB; break;
        case RGN_OR: in = inA || inB; break;
        case RGN_XOR: in = inA != inB; break;
        case RGN_DIFF: in = inA && !inB; break;
        default: in = inA; break;
        }
        if (!in) {
            continue;
        }
        if (!out.empty() && out.back().second == xs[i]) {
            out.back().second = xs[i + 1];
        } else {
            out.emplace_back(xs[i], xs[i + 1]);
        }
    }
    return out;
}

std::vector<LONG> BandEdges(std::span<const RECT> a, std::span<const RECT> b)
{
    std::vector<LONG> ys;
    for (const RECT& r : a) {
        ys.push_back(r.top);
        ys.push_back(r.bottom);
    }
    for (const RECT& r : b) {
        ys.push_back(r.top);
        ys.push_back(r.bottom);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    return ys;
}

// Appends a band, merging it into the previous band when that one ends at y0 with the same spans.
void AppendBand(std::vector<RECT>& rects, size_t& lastBandStart, const Spans& spans, LONG y0, LONG y1)
{
    if (spans.empty()) {
        return;
    }
    const size_t lastCount = rects.size() - lastBandStart;
    if (lastCount == spans.size() && lastCount > 0 && rects[lastBandStart].bottom == y0) {
        bool same = true;
        for (size_t i = 0; i < lastCount; ++i) {
            same = same && rects[lastBandStart + i].left == spans[i].first &&
                   rects[lastBandStart + i].right == spans[i].second;
        }
        if (same) {
            for (size_t i = 0; i < lastCount; ++i) {
                rects[lastBandStart + i].bottom = y1;
            }
            return;
        }
    }
    lastBandStart = rects.size();
    for (const auto& s : spans) {
        rects.push_back({ s.first, y0, s.second, y1 });
    }
}

std::vector<RECT> Sweep(std::span<const RECT> a, std::span<const RECT> b, int mode)
{
    std::vector<RECT> rects;
    size_t lastBandStart = 0;
    const std::vector<LONG> ys = BandEdges(a, b);
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        const Spans sa = SpansInBand(a, ys[i], ys[i + 1]);
        const Spans sb = SpansInBand(b, ys[i], ys[i + 1]);
        AppendBand(rects, lastBandStart, CombineSpans(sa, sb, mode), ys[i], ys[i + 1]);
    }
    return rects;
}

}  // namespace

Region::Region(const RECT& rect)
{
    if (!RectEmpty(rect)) {
        m_rects.push_back(rect);
    }
}

Region Region::FromRects(std::span<const RECT> rects)
{
    Region region;
    region.m_rects = Sweep(rects, {}, RGN_OR);
    return region;
}

bool Region::Combine(const Region& a, const Region& b, int mode, Region& out)
{
    if (mode < RGN_AND || mode > RGN_COPY) {
        return false;
    }
    if (mode == RGN_COPY) {
        out = a;
        return true;
    }
    out.m_rects = Sweep(a.m_rects, b.m_rects, mode);
    return true;
}

RECT Region::Box() const
{
    if (m_rects.empty()) {
        return {};
    }
    RECT box = m_rects.front();
    for (const RECT& r : m_rects) {
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    return box;
}

int Region::Type() const
{
    return m_rects.empty() ? NULLREGION : m_rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool Region::Contains(LONG x, LONG y) const
{
    for (const RECT& r : m_rects) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            return true;
        }
    }
    return false;
}

bool Region::Intersects(const RECT& rect) const
{
    for (const RECT& r : m_rects) {
        if (!RectEmpty(RectIntersect(r, rect))) {
            return true;
        }
    }
    return false;
}

void Region::Offset(LONG dx, LONG dy)
{
    for (RECT& r : m_rects) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
}

Region Region::Intersect(const RECT& rect) const
{
    Region out;
    for (const RECT& r : m_rects) {
        const RECT c = RectIntersect(r, rect);
        if (!RectEmpty(c)) {
            out.m_rects.push_back(c);
        }
    }
    // Clipping every rectangle of a banded region to one rectangle keeps bands, but may make two bands equal.
    out.m_rects = Sweep(out.m_rects, {}, RGN_OR);
    return out;
}

}  // namespace sim
