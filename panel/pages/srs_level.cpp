/*
 * Converts SRS levels to slider positions and label text, and positions back to levels in steps of
 * 0.01.
 */
#include "pages/srs_level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orv {

int SrsSliderPosition(float level)
{
    // std::clamp would let NaN through, and converting NaN to int is undefined.
    if (std::isnan(level)) {
        return kSrsSliderMin;
    }
    const double scaled = std::clamp(double(level) * 100.0, double(kSrsSliderMin), double(kSrsSliderMax));
    return int(scaled);
}

void FormatSrsLevel(float level, char* buffer, size_t capacity)
{
    if (capacity == 0) {
        return;
    }
    std::snprintf(buffer, capacity, "%4.2f", double(level));
}

float SrsLevelOf(int position) { return float(position) / 100.0f; }

}  // namespace orv
