#pragma once
// The SRS dialog's levels: a stored float shown on a 0..100 slider and in a value label. The block comes
// from the driver, so any float may arrive: NaN, infinities and values far outside the range are brought
// into the slider's range before they become a position, and labels never outgrow their buffer.
#include <cstddef>

namespace orv {

constexpr int kSrsSliderMin = 0;
constexpr int kSrsSliderMax = 100;
constexpr size_t kSrsLabelChars = 16;

// The stored level times 100, truncated toward zero, within the slider's range; NaN gives 0.
int SrsSliderPosition(float level);
// The level formatted "%4.2f" into `buffer` (`capacity` characters with the terminator), cut to fit.
void FormatSrsLevel(float level, char* buffer, size_t capacity);
// A slider position as the stored level.
float SrsLevelOf(int position);

}  // namespace orv
