// The routing picture for each headphone state, redirection and pair of playing samples.
#include <gtest/gtest.h>

#include "pages/dsr_routing.h"

namespace {

using orv::RoutingPicture;
using orv::RoutingState;

// The four rows, each through the four playing columns: idle, both, speaker only, headphone only.
TEST(DsrRouting, EachRowAndColumnHasItsPicture)
{
    struct Case {
        const char* what;
        RoutingState row;
        UINT pictures[4];
    };
    const Case cases[] = {
        { "plugged, Classic", { .headphonePlugged = true, .classic = true }, { 449, 452, 448, 455 } },
        { "plugged, separate", { .headphonePlugged = true }, { 464, 467, 466, 465 } },
        { "unplugged, Classic", { .classic = true }, { 453, 454, 450, 451 } },
        { "unplugged, separate", {}, { 463, 460, 462, 461 } },
    };
    const std::pair<bool, bool> columns[] = { { false, false }, { true, true }, { false, true }, { true, false } };
    for (const Case& c : cases) {
        for (size_t i = 0; i < 4; ++i) {
            RoutingState s = c.row;
            s.headphoneSamplePlaying = columns[i].first;
            s.speakerSamplePlaying = columns[i].second;
            EXPECT_EQ(RoutingPicture(s), c.pictures[i]) << c.what << ", column " << i;
        }
    }
}

// Only the redirection that applies to the plug state changes the row.
TEST(DsrRouting, OnlyTheRedirectionForThePlugStateCounts)
{
    struct Case {
        const char* what;
        RoutingState state;
        UINT picture;
    };
    const Case cases[] = {
        { "plugged, speaker stream to the headphone", { .headphonePlugged = true, .speakerToHeadphone = true }, 449 },
        { "plugged, only headphone stream to speakers", { .headphonePlugged = true, .headphoneToSpeakers = true }, 464 },
        { "unplugged, headphone stream to speakers", { .headphoneToSpeakers = true }, 453 },
        { "unplugged, only speaker stream to headphone", { .speakerToHeadphone = true }, 463 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoutingPicture(c.state), c.picture) << c.what;
    }
}

}  // namespace
