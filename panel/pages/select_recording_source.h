#pragma once
// Makes one input of the sound card the recording source through the audio mixer: on the first mixer with
// a wave-in line, that line's first list control (the input selector) gets the entry whose name matches,
// compared without regard to case. Reports nothing; a mixer, line or control that is missing changes
// nothing. A single-select control has every other tested entry cleared, so a name that matches no entry
// leaves none selected; a multiple-select control keeps its other entries.
//
// Entries are walked in steps of the line's channel count, which is right for uniform controls (one entry
// per item); a non-uniform control with several channels is not handled.
#include "base/types.h"

namespace orv {

void SelectRecordingSource(const WCHAR* sourceName);

}  // namespace orv
