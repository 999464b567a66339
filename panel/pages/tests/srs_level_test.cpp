// The SRS dialog's levels from an untrusted block: positions always inside the slider's range (NaN,
// infinities and huge floats included, with no out-of-range conversion) and labels cut to their buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "pages/srs_level.h"

namespace {

TEST(SrsLevel, AnyStoredFloatGivesAPositionInTheSliderRangeAndABoundedLabel)
{
    struct Case {
        float level;
        int position;
        const char* label;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { 0.5f, 50, "0.50" },
        { 0.257f, 25, "0.26" },   // the position truncates, the label rounds
        { 1.0f, 100, "1.00" },
        { 0.0f, 0, "0.00" },
        { -5.0f, 0, "-5.00" },    // clamped on the slider, the label keeps the stored value
        { 1e30f, 100, nullptr },
        { -1e30f, 0, nullptr },
        { inf, 100, " inf" },   // "%4.2f" pads to four characters
        { -inf, 0, "-inf" },
        { std::numeric_limits<float>::quiet_NaN(), 0, " nan" },
        { std::numeric_limits<float>::max(), 100, nullptr },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orv::SrsSliderPosition(c.level), c.position) << c.level;
        char label[orv::kSrsLabelChars];
        std::memset(label, 'x', sizeof label);
        orv::FormatSrsLevel(c.level, label, sizeof label);
        const size_t length = strnlen(label, sizeof label);
        ASSERT_LT(length, sizeof label) << c.level;   // terminated inside the buffer
        if (c.label != nullptr) {
            EXPECT_STREQ(label, c.label) << c.level;
        } else {
            EXPECT_EQ(length, sizeof label - 1) << c.level;   // a huge value is cut, not overflowed
        }
    }
}

TEST(SrsLevel, APositionGoesBackAsHundredths)
{
    EXPECT_FLOAT_EQ(orv::SrsLevelOf(25), 0.25f);
    EXPECT_FLOAT_EQ(orv::SrsLevelOf(100), 1.0f);
    EXPECT_EQ(orv::SrsSliderPosition(orv::SrsLevelOf(37)), 37);
}

}  // namespace
