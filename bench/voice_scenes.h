#pragma once
// The seeded signals of the voice benchmark and the quality program at 16 kHz: speech from the labelled
// corpus (its 8 kHz voice raised to 16 kHz), its noises at full band, room responses, and plane waves and
// a diffuse field on a microphone pair.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "effects/tests/support/speech_corpus.h"

namespace voice {

struct Speech {
    std::vector<float> x;
    std::vector<bool> active;          // per sample: inside a burst
};

// Corpus speech (bursts of 0.25-0.8 s in gaps of 0.3-1 s after 2 s of silence) at an RMS of rms over
// its bursts.
Speech MakeSpeech(double seconds, uint32_t seed, double rms = 3000.0);

// The corpus's noises generated at 16 kHz, scaled to rms.
std::vector<float> MakeNoise(speech_corpus::Noise kind, size_t count, double rms, uint32_t seed);

// Bulk zeros, then decaying noise over the tail (60 dB down at its end).
std::vector<float> RoomResponse(size_t bulk, size_t tail, double gain, uint32_t seed);

std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h);

// Adds a plane wave from angleDeg off broadside to an interleaved pair spacingMm apart: the second
// microphone hears it d sin(angle) / c later (a fractional delay), the first as it is.
void AddPlaneWave(std::vector<float>& stereo, const std::vector<float>& source, double angleDeg, double spacingMm);

// A diffuse field of total RMS rms on the pair: many independent noise plane waves from directions
// spread evenly over the sphere.
void AddDiffuse(std::vector<float>& stereo, speech_corpus::Noise kind, double rms, double spacingMm, uint32_t seed);

}  // namespace voice
