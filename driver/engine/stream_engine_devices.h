#pragma once
// The engine's three devices between their float rings and their DMA buffers: capture conversion with
// the capture-mute window and comfort noise, silence behind the render hardware, the render mix-downs,
// starvation, the 20 ms drain with its fade tail, device start and stop, the rate converter that feeds
// the digital output, re-binding after a DMA buffer re-allocation and the format reconfiguration.
//
// A device whose re-allocation failed has no buffer (its buffer record and ring are cleared): every step
// here tests for that and leaves such a device stopped until a later format change succeeds.
#include <array>
#include <span>

#include "base/types.h"
#include "engine/engine_types.h"

namespace qhda {

class StreamEngine;

constexpr ULONG kComfortNoiseEntries = 1024;
constexpr float kComfortNoisePeak = 0.00625f;
constexpr float kComfortNoiseScale = 0.38f;          // times DefaultComfortNoiseLevel
constexpr ULONG kCaptureGuardSamples = 16;           // conversion stays this far behind the capture hardware
constexpr ULONG kCaptureStartSamples = 64;           // a stopped capture device restarts this far ahead
constexpr ULONG kClearBehindBytes = 256;             // silence stops this far behind the render hardware
constexpr ULONG kFadeMilliseconds20At48k = 960;      // fade frames at 48 kHz; other rates scale
constexpr ULONG kFadeZeroFrames = 8;                 // the fade ends in this many silent frames
constexpr ULONG kMaxFadeChannels = 8;
constexpr ULONG kRateConverterLeadFrames = 100;      // the rate converter starts this far ahead
constexpr ULONG kBaseRate = 48'000;

// One period of a sine of peak kComfortNoisePeak over the table, entry 256 the peak and 768 the trough.
constexpr double ConstexprSine(double x)
{
    constexpr double kPi = 3.14159265358979323846;
    while (x > kPi) {
        x -= 2 * kPi;
    }
    while (x < -kPi) {
        x += 2 * kPi;
    }
    double term = x;
    double sum = x;
    for (int n = 1; n < 20; ++n) {
        term *= -x * x / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}
constexpr std::array<float, kComfortNoiseEntries> MakeComfortNoiseTable()
{
    std::array<float, kComfortNoiseEntries> table {};
    for (ULONG i = 0; i < kComfortNoiseEntries; ++i) {
        table[i] = float(kComfortNoisePeak * ConstexprSine(2 * 3.14159265358979323846 * i / kComfortNoiseEntries));
    }
    return table;
}

// The analog render device runs at 48, 96 or 192 kHz: the smallest of them that holds the stream's rate.
constexpr ULONG AnalogRateClass(ULONG rate)
{
    return rate <= 48'000 ? 48'000 : rate <= 96'000 ? 96'000 : 192'000;
}
// The capture device runs at 48 kHz for every lower rate and at the stream's rate above it.
constexpr ULONG CaptureDeviceRate(ULONG rate) { return rate <= 48'000 ? 48'000 : rate; }
constexpr ULONG FadeFrames(ULONG rate) { return rate * kFadeMilliseconds20At48k / kBaseRate; }

// Writes a fade of `frames` frames into a cyclic PCM buffer of `samples` samples, from the frame at
// sample index `index` (the last frame written, the fade's reference) on: frame j holds
// (frames - j) x reference / frames per channel and the last kFadeZeroFrames frames are silent. A fade that
// reaches the buffer's end continues the same ramp at its start. Nothing is written for channel counts of
// 0 or above 8, widths other than 16 and 32 bits, or fewer than kFadeZeroFrames frames.
void WriteFadeTail(std::span<BYTE> buffer, ULONG samples, ULONG index, ULONG channels, ULONG bits, ULONG frames);

// The engine's device steps that are not its own operations; each runs with the locks its caller states.
class StreamEngineDevices {
public:
    // Reconfiguration from the pass (pass lock held): a device whose format no longer fits its streams is
    // stopped and its DMA buffer re-allocated; the buffer-change count holds the pass until the callback.
    static void ReconfigureAnalog(StreamEngine& engine);
    static void ReconfigureCapture(StreamEngine& engine);
    static void ReconfigureDigital(StreamEngine& engine);
    // A device's buffer is about to be replaced: the device counts as re-allocating, leaves the running
    // devices, and the pass waits until its buffer-changed callback has run.
    static void BeginBufferChange(StreamEngine& engine, volatile LONG* reallocating);

    // Pass phases (pass lock held).
    static void FillCaptureNoise(StreamEngine& engine);     // chain lock held too
    static void CheckUnderrun(StreamEngine& engine);
    static void MixDownAnalog(StreamEngine& engine);
    // The analog mix becomes the bridge's (pass lock held): what the DMA buffer holds ahead of the
    // device's position is silenced and mixed again from there.
    static void ClaimAnalogMix(StreamEngine& engine);
    static void MixDownDigital(StreamEngine& engine);
    static void ArmDrain(StreamEngine& engine);

    // Device state reported to every stream and chained module (caller holds the slot lock).
    static void NotifyDeviceState(StreamEngine& engine, DeviceKind kind, LONG state);
    // The last stream stopped or the last drain ended: the timer and the fine resolution go.
    static void EndEngineRun(StreamEngine& engine);

    // The buffer-changed callbacks' common work (PASSIVE_LEVEL, DMA channel thread).
    static void OnBufferChanged(StreamEngine& engine, DeviceKind kind, NTSTATUS status);
    // Waits until no chain DPC runs or is queued; the caller has raised the buffer-change count, so no
    // pass phase queues another. PASSIVE_LEVEL.
    static void WaitForChainDpc(StreamEngine& engine);
};

}  // namespace qhda
