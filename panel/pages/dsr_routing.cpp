#include "pages/dsr_routing.h"

namespace orv {
namespace {

// Columns: nothing playing, both samples, the speaker sample only, the headphone sample only.
struct RoutingRow {
    UINT idle;
    UINT both;
    UINT speakerOnly;
    UINT headphoneOnly;
};

// Plugged with the speaker stream following the headphone, plugged without, unplugged with the headphone
// stream on the speakers, unplugged without.
constexpr RoutingRow kPluggedRedirected = { 449, 452, 448, 455 };
constexpr RoutingRow kPluggedSeparate = { 464, 467, 466, 465 };
constexpr RoutingRow kUnpluggedRedirected = { 453, 454, 450, 451 };
constexpr RoutingRow kUnpluggedSeparate = { 463, 460, 462, 461 };

}  // namespace

UINT RoutingPicture(const RoutingState& s)
{
    const RoutingRow& row = s.headphonePlugged
        ? ((s.classic || s.speakerToHeadphone) ? kPluggedRedirected : kPluggedSeparate)
        : ((s.classic || s.headphoneToSpeakers) ? kUnpluggedRedirected : kUnpluggedSeparate);
    if (s.headphoneSamplePlaying && s.speakerSamplePlaying) {
        return row.both;
    }
    if (s.speakerSamplePlaying) {
        return row.speakerOnly;
    }
    return s.headphoneSamplePlaying ? row.headphoneOnly : row.idle;
}

}  // namespace orv
