#pragma once
// Where a recording meets its source: qhda-sim's play and record commands report the longest run of
// frames, up to the last sound of the recording, that equals consecutive frames of the source (both in the
// source's format).
#include <vector>

#include "base/types.h"
#include "hdaudio/wav_file.h"

namespace qhda {

void PrintSourceMatch(const std::vector<BYTE>& recorded, const sim::WavData& source);

// For a render capture at the source's rate: from the first frame with sound, the recording must hold
// every source frame from the source's first sound to its end, nothing dropped or repeated (what follows,
// a fade tail, is not compared). Prints where they meet and answers whether the whole source came out.
bool PrintExactFromFirstSound(const std::vector<BYTE>& recorded, const sim::WavData& source);

// The sounding part of 16-bit interleaved frames: from the first to the last frame with a sample above
// the noise floor, its length in seconds and the frequency at which channel 0 crosses zero (a tone's
// pitch; for other material a figure to compare between a source and its recording).
struct SoundMeasure {
    double seconds = 0;
    double frequency = 0;
};
SoundMeasure MeasureSound(const std::vector<BYTE>& frames, USHORT channels, ULONG rate);

// For a recording made at another rate than its 16-bit source: prints both measures and answers whether
// the recording keeps the source's duration (within 1 % or 10 ms) and pitch (within 0.5 %).
bool PrintDurationAndPitch(const std::vector<BYTE>& recorded, ULONG recordedRate, const sim::WavData& source);

}  // namespace qhda
