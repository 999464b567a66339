// The room between the render and capture engines: the echo's delay and response, where the two engines
// meet when one starts later, the near end and the noise, a rate mismatch, and plane waves on a pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "hdaudio/acoustic_loop.h"

namespace {

using sim::AcousticLoop;

constexpr HDAUDIO_STREAM_FORMAT Format(ULONG rate, USHORT channels, USHORT container)
{
    return { .SampleRate = rate, .ValidBitsPerSample = USHORT(container == 32 ? 24 : container), .ContainerSize = container,
             .NumberOfChannels = channels };
}

// Stereo 32-bit frames (the render engine's containers) of the mono signal.
std::vector<BYTE> Render32(const std::vector<float>& mono)
{
    std::vector<BYTE> bytes(mono.size() * 8);
    for (size_t k = 0; k < mono.size(); ++k) {
        const LONG v = LONG(std::lround(double(mono[k]) * 2147483648.0));
        std::memcpy(&bytes[8 * k], &v, 4);
        std::memcpy(&bytes[8 * k + 4], &v, 4);
    }
    return bytes;
}

// Records `frames` 16-bit frames of `channels`, as floats.
std::vector<float> Record16(AcousticLoop& loop, size_t frames, USHORT channels, ULONG rate = 48'000)
{
    std::vector<BYTE> bytes(frames * channels * 2);
    loop.Microphones()->Record(bytes, Format(rate, channels, 16));
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < out.size(); ++i) {
        SHORT s;
        std::memcpy(&s, &bytes[2 * i], 2);
        out[i] = float(s) / 32768.0f;
    }
    return out;
}

std::vector<float> Impulse(size_t length, size_t at, float value)
{
    std::vector<float> x(length, 0.0f);
    x[at] = value;
    return x;
}

}  // namespace

// The render output reaches every microphone after the delay, through each tap of the room; a capture
// that ran before the render started hears the first render frame delay frames after where it stood.
TEST(AcousticLoop, TheEchoFollowsTheDelayAndTheRoomFromWhereTheEnginesMet)
{
    struct Case {
        const char* what;
        size_t recordedBefore;         // capture frames recorded before the render's first frame
    } const cases[] = { { "render first", 0 }, { "capture 300 frames ahead", 300 } };
    for (const Case& c : cases) {
        AcousticLoop loop({ .delayFrames = 96, .room = { 0.5f, -0.25f } });
        const std::vector<float> before = Record16(loop, c.recordedBefore, 2);
        EXPECT_TRUE(std::ranges::all_of(before, [](float x) { return x == 0.0f; })) << c.what;
        loop.Speaker()->Play(Render32(Impulse(480, 10, 0.5f)), Format(48'000, 2, 32));
        const std::vector<float> heard = Record16(loop, 480, 2);
        for (size_t k = 0; k < 480; ++k) {
            const float want = k == 106 ? 0.25f : k == 107 ? -0.125f : 0.0f;
            EXPECT_EQ(heard[2 * k], want) << c.what << ", frame " << k;
            EXPECT_EQ(heard[2 * k + 1], want) << c.what << ", frame " << k;
        }
        EXPECT_EQ(loop.Error(), "") << c.what;
    }
}

// Long runs keep the echo aligned while the history behind the room's reach is dropped.
TEST(AcousticLoop, ALongRunStaysAligned)
{
    AcousticLoop loop({ .delayFrames = 480, .room = { 1.0f } });
    std::vector<float> far(480);
    std::vector<float> heard;
    for (ULONG block = 0; block < 400; ++block) {       // 4 s in 10 ms blocks
        for (size_t k = 0; k < far.size(); ++k) {
            far[k] = float(((block * 480 + k) % 1000) + 1) / 2048.0f;
        }
        loop.Speaker()->Play(Render32(far), Format(48'000, 2, 32));
        const std::vector<float> block16 = Record16(loop, 480, 1);
        heard.insert(heard.end(), block16.begin(), block16.end());
    }
    for (size_t k = 480; k < heard.size(); ++k) {
        ASSERT_EQ(heard[k], float(((k - 480) % 1000) + 1) / 2048.0f) << k;
    }
}

// A two-channel near end gives each microphone its own channel; the noise stays under its peak and is
// not silence.
TEST(AcousticLoop, NearEndAndNoise)
{
    AcousticLoop loop({ .noisePeak = 0.01f });
    loop.SetNearEnd({ 0.25f, -0.5f, 0.125f, 0.0625f }, 2);
    const std::vector<float> heard = Record16(loop, 1000, 2);
    EXPECT_NEAR(heard[0], 0.25f, 0.0101f);
    EXPECT_NEAR(heard[1], -0.5f, 0.0101f);
    EXPECT_NEAR(heard[2], 0.125f, 0.0101f);
    EXPECT_NEAR(heard[3], 0.0625f, 0.0101f);
    double power = 0;
    for (size_t i = 4; i < heard.size(); ++i) {
        EXPECT_LE(std::fabs(heard[i]), 0.0101f);
        power += double(heard[i]) * heard[i];
    }
    EXPECT_GT(power, 0.0);
}

// Engines at two rates cannot share a room: the capture records silence and the loop says why.
TEST(AcousticLoop, UnequalRatesAreAnError)
{
    AcousticLoop loop({ .delayFrames = 0 });
    loop.SetNearEnd(std::vector<float>(100, 0.5f), 1);
    loop.Speaker()->Play(Render32(std::vector<float>(100, 0.5f)), Format(44'100, 2, 32));
    const std::vector<float> heard = Record16(loop, 100, 2, 48'000);
    EXPECT_TRUE(std::ranges::all_of(heard, [](float x) { return x == 0.0f; }));
    EXPECT_EQ(loop.Error(), "acoustic loop: the render engine plays at 44100 Hz but the capture engine records at 48000 Hz");
}

// A source at an angle reaches the two microphones its path difference apart; one in front reaches both
// at once.
TEST(AcousticLoop, PlaneWavesReachThePairTheirPathDifferenceApart)
{
    const std::vector<float> click = Impulse(400, 200, 1.0f);
    const auto peak = [](const std::vector<float>& frames, size_t channel) {
        size_t best = 0;
        for (size_t k = 0; 2 * k + channel < frames.size(); ++k) {
            best = std::fabs(frames[2 * k + channel]) > std::fabs(frames[2 * best + channel]) ? k : best;
        }
        return best;
    };
    const std::vector<float> front = AcousticLoop::PlaneWave(click, 48'000, 0.0, 0.1);
    std::vector<float> both(800, 0.0f);
    both[400] = both[401] = 1.0f;
    EXPECT_EQ(front, both);
    const std::vector<float> side = AcousticLoop::PlaneWave(click, 48'000, 60.0, 0.1);   // 12.1 frames apart
    EXPECT_EQ(LONG(peak(side, 1)) - LONG(peak(side, 0)), 12);
}

// The path difference is rendered to the fraction of a frame, not rounded to whole frames: a 500 Hz tone
// from 30 degrees on a 50 mm pair reaches the second microphone 72.9 us later, 1.17 frames at 16 kHz and
// 3.50 at 48 kHz, seen as the phase between the two channels.
TEST(AcousticLoop, PlaneWavesKeepTheFractionOfAFrame)
{
    constexpr double kPi = 3.14159265358979323846;
    for (const ULONG rate : { 16'000u, 48'000u }) {
        std::vector<float> tone(rate);
        for (size_t k = 0; k < tone.size(); ++k) {
            tone[k] = float(std::sin(2.0 * kPi * 500.0 * double(k) / rate));
        }
        const std::vector<float> pair = AcousticLoop::PlaneWave(tone, rate, 30.0, 0.05);
        double phase[2];
        for (size_t c = 0; c < 2; ++c) {
            double re = 0.0;
            double im = 0.0;
            for (size_t k = rate / 10; k < rate - rate / 10; ++k) {
                re += pair[2 * k + c] * std::cos(2.0 * kPi * 500.0 * double(k) / rate);
                im += pair[2 * k + c] * std::sin(2.0 * kPi * 500.0 * double(k) / rate);
            }
            phase[c] = std::atan2(re, im);
        }
        const double lagFrames = (phase[0] - phase[1]) / (2.0 * kPi * 500.0) * rate;
        EXPECT_NEAR(lagFrames, 0.05 * 0.5 / 343.0 * rate, 0.01) << rate << " Hz";
    }
}
