#pragma once
// Where a recording meets its source: qhda-sim's play and record commands report the longest run of
// frames, up to the last sound of the recording, that equals consecutive frames of the source (both in the
// source's format).
#include <vector>

#include "base/types.h"
#include "hdaudio/wav_file.h"

namespace qhda {

void PrintSourceMatch(const std::vector<BYTE>& recorded, const sim::WavData& source);

}  // namespace qhda
