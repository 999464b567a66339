#include "machine/wav_compare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qhda {

namespace {

constexpr size_t kAlignFrames = 32;   // frames that must agree to place the recording in the source

}  // namespace

// Where the recording meets the source: the longest run of recorded frames, up to the end of the
// recording, that equals consecutive source frames. Reports the first recorded frame of that run.
void PrintSourceMatch(const std::vector<BYTE>& recorded, const sim::WavData& source)
{
    const ULONG frameBytes = ULONG(source.format.channels) * (source.format.containerBits / 8);
    if (frameBytes == 0) {
        return;
    }
    const size_t recordedFrames = recorded.size() / frameBytes;
    const size_t sourceFrames = source.samples.size() / frameBytes;
    auto frame = [&](const std::vector<BYTE>& bytes, size_t i) { return bytes.data() + i * frameBytes; };
    // The last frames that carry signal anchor the search.
    size_t anchor = recordedFrames;
    while (anchor > 0 && std::all_of(frame(recorded, anchor - 1), frame(recorded, anchor), [](BYTE b) { return b == 0; })) {
        --anchor;
    }
    if (anchor < kAlignFrames || sourceFrames < kAlignFrames) {
        std::printf("compare: the recording holds no signal to place in the source\n");
        return;
    }
    anchor -= kAlignFrames;
    // A periodic source matches the anchor in many places: the longest run back from it wins.
    size_t bestFirst = anchor + 1;
    size_t bestSource = 0;
    for (size_t s = 0; s + kAlignFrames <= sourceFrames; ++s) {
        if (std::memcmp(frame(recorded, anchor), frame(source.samples, s), kAlignFrames * frameBytes) != 0) {
            continue;
        }
        size_t first = anchor;
        while (first > 0 && s >= anchor - first + 1 &&
               std::memcmp(frame(recorded, first - 1), frame(source.samples, s - (anchor - first) - 1), frameBytes) == 0) {
            --first;
        }
        if (first < bestFirst) {
            bestFirst = first;
            bestSource = s - (anchor - first);
        }
    }
    if (bestFirst <= anchor) {
        const size_t frames = anchor + kAlignFrames - bestFirst;
        std::printf("compare: recorded frames %zu to %zu equal source frames %zu to %zu (%.3f s of the source)\n",
                    bestFirst, anchor + kAlignFrames, bestSource, bestSource + frames,
                    double(frames) / source.format.sampleRate);
        return;
    }
    std::printf("compare: the recording does not match the source\n");
}


}  // namespace qhda
