#pragma once
// Which routing picture ("GIF" resource) shows the redirections for the headphone state and the samples
// playing. The stream redirection page and the audio redirector dialog share it.
#include "user/core/win_types.h"

namespace orv {

struct RoutingState {
    bool headphonePlugged;
    bool classic;               // Classic Mode: every stream follows the plug
    bool speakerToHeadphone;    // redirection bit 0
    bool headphoneToSpeakers;   // redirection bit 1
    bool headphoneSamplePlaying;
    bool speakerSamplePlaying;
};

UINT RoutingPicture(const RoutingState& state);

}  // namespace orv
