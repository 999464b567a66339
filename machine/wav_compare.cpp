#include "machine/wav_compare.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace qhda {

namespace {

constexpr size_t kAlignFrames = 32;   // frames that must agree to place the recording in the source
constexpr int kNoiseFloor = 64;        // 16-bit magnitude below which a frame counts as silent
constexpr double kDurationTolerance = 0.01;
constexpr double kDurationSlackSeconds = 0.010;
constexpr double kPitchTolerance = 0.005;

int Sample16(const std::vector<BYTE>& bytes, size_t index)
{
    return int16_t(uint16_t(bytes[2 * index] | (bytes[2 * index + 1] << 8)));
}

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

bool PrintExactFromFirstSound(const std::vector<BYTE>& recorded, const sim::WavData& source)
{
    const size_t frameBytes = size_t(source.format.channels) * (source.format.containerBits / 8);
    if (frameBytes == 0) {
        return false;
    }
    auto firstSound = [frameBytes](const std::vector<BYTE>& bytes) {
        const size_t frames = bytes.size() / frameBytes;
        size_t i = 0;
        while (i < frames && std::all_of(bytes.begin() + ptrdiff_t(i * frameBytes),
                                         bytes.begin() + ptrdiff_t((i + 1) * frameBytes), [](BYTE b) { return b == 0; })) {
            ++i;
        }
        return i;
    };
    const size_t recordedFrames = recorded.size() / frameBytes;
    const size_t sourceFrames = source.samples.size() / frameBytes;
    const size_t r = firstSound(recorded);
    const size_t s = firstSound(source.samples);
    if (r >= recordedFrames || s >= sourceFrames) {
        std::printf("compare: no sound to compare\n");
        return false;
    }
    size_t equal = 0;
    while (r + equal < recordedFrames && s + equal < sourceFrames &&
           std::memcmp(recorded.data() + (r + equal) * frameBytes, source.samples.data() + (s + equal) * frameBytes,
                       frameBytes) == 0) {
        ++equal;
    }
    std::printf("compare: recorded frames %zu to %zu equal source frames %zu to %zu%s\n", r, r + equal, s, s + equal,
                s + equal == sourceFrames ? " (the whole source)" : " (then they DIFFER)");
    return s + equal == sourceFrames;
}

SoundMeasure MeasureSound(const std::vector<BYTE>& frames, USHORT channels, ULONG rate)
{
    SoundMeasure measure;
    if (channels == 0 || rate == 0) {
        return measure;
    }
    const size_t count = frames.size() / 2 / channels;
    auto sounding = [&](size_t frame) {
        for (USHORT c = 0; c < channels; ++c) {
            if (std::abs(Sample16(frames, frame * channels + c)) > kNoiseFloor) {
                return true;
            }
        }
        return false;
    };
    size_t first = 0;
    while (first < count && !sounding(first)) {
        ++first;
    }
    size_t last = count;
    while (last > first && !sounding(last - 1)) {
        --last;
    }
    if (first >= last) {
        return measure;
    }
    measure.seconds = double(last - first) / rate;
    // Zero crossings of channel 0, placed between frames by linear interpolation.
    double firstCrossing = -1;
    double lastCrossing = -1;
    size_t crossings = 0;
    int previous = Sample16(frames, first * channels);
    for (size_t i = first + 1; i < last; ++i) {
        const int sample = Sample16(frames, i * channels);
        if ((previous < 0 && sample >= 0) || (previous >= 0 && sample < 0)) {
            const double at = double(i - 1) + double(previous) / double(previous - sample);
            if (crossings == 0) {
                firstCrossing = at;
            }
            lastCrossing = at;
            ++crossings;
        }
        previous = sample;
    }
    if (crossings >= 2 && lastCrossing > firstCrossing) {
        measure.frequency = double(crossings - 1) / 2 / ((lastCrossing - firstCrossing) / rate);
    }
    return measure;
}

bool PrintDurationAndPitch(const std::vector<BYTE>& recorded, ULONG recordedRate, const sim::WavData& source)
{
    if (source.format.containerBits != 16) {
        std::printf("compare: duration and pitch need a 16-bit source\n");
        return false;
    }
    const SoundMeasure want = MeasureSound(source.samples, source.format.channels, source.format.sampleRate);
    const SoundMeasure got = MeasureSound(recorded, source.format.channels, recordedRate);
    std::printf("compare: sound lasts %.4f s at %u Hz (source %.4f s at %u Hz), channel 0 at %.2f Hz (source %.2f Hz)\n",
                got.seconds, unsigned(recordedRate), want.seconds, unsigned(source.format.sampleRate), got.frequency,
                want.frequency);
    const bool duration = want.seconds > 0 &&
                          std::abs(got.seconds - want.seconds) <= std::max(kDurationSlackSeconds, want.seconds * kDurationTolerance);
    const bool pitch = want.frequency > 0 && std::abs(got.frequency - want.frequency) <= want.frequency * kPitchTolerance;
    std::printf("compare: duration %s, pitch %s\n", duration ? "kept" : "DIFFERS", pitch ? "kept" : "DIFFERS");
    return duration && pitch;
}

}  // namespace qhda
