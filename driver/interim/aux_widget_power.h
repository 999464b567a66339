#pragma once
// Stand-in for the codec model's auxiliary-widget power hooks until the model interface brings them:
// the engine's call to power the widget down (copy-protected content) or up reaches nothing yet.
#include "base/types.h"

namespace qhda {

class AudioAdapter;

inline void PowerAuxWidget(AudioAdapter*, BOOLEAN) {}

}  // namespace qhda
