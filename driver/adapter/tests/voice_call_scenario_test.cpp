// A call on the kind-1 notebook in its room: the speakers play the far end, the microphones hear it back
// through the acoustic loop with the room's noise, and the panel switches the voice processing through
// the private interface. What the capture stream reads shows the echo taken out and the noise lowered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "hdaudio/acoustic_loop.h"
#include "machine/protocol_client.h"
#include "private_codes.h"
#include "testing/pass_machine.h"
#include "user/core/process_table.h"

namespace {

using ptest::PassMachine;
using ptest::PassSetup;

constexpr LONG kRun = 3;
constexpr ULONG kRate = 48'000;
constexpr double kPi = 3.14159265358979323846;
constexpr ULONG kSpacingMm = 50;

// A voice-like signal: syllables of a gliding harmonic series (pitch around f0, harmonics to 4 kHz),
// 300 ms each with 100 ms pauses, one value a frame.
std::vector<float> Voice(double seconds, float peak, double f0, double syllableOffset = 0.0)
{
    const size_t frames = size_t(seconds * kRate);
    std::vector<float> mono(frames);
    double phase = 0.0;
    for (size_t k = 0; k < frames; ++k) {
        const double t = double(k) / kRate;
        const double syllable = std::fmod(t + syllableOffset, 0.4);
        const double envelope = syllable < 0.3 ? std::sin(kPi * syllable / 0.3) : 0.0;
        const double pitch = f0 + 0.3 * f0 * std::sin(2.0 * kPi * 0.7 * t);
        phase += 2.0 * kPi * pitch / kRate;
        double x = 0.0;
        for (int h = 1; pitch * h < 4000.0; ++h) {
            x += std::sin(h * phase) / h;
        }
        mono[k] = float(peak * envelope * x / 3.0);
    }
    return mono;
}

std::vector<float> Stereo(const std::vector<float>& mono)
{
    std::vector<float> words(2 * mono.size());
    for (size_t k = 0; k < mono.size(); ++k) {
        words[2 * k] = words[2 * k + 1] = mono[k];
    }
    return words;
}

double PowerDb(const std::vector<float>& words, size_t from, size_t to)
{
    double sum = 1e-20;
    for (size_t i = from; i < to && i < words.size(); ++i) {
        sum += double(words[i]) * words[i];
    }
    return 10.0 * std::log10(sum / double(std::max<size_t>(to - from, 1)));
}

struct Call {
    ULONG echoCancellation = 0;
    ULONG noiseReduction = 0;
    ULONG beamForming = 0;
    bool farEnd = true;
    float noisePeak = 0.0f;
    double seconds = 8.0;
    std::vector<float> nearEnd {};        // two-channel frames at the microphones
    ULONG speakerNoiseReduction = 0;
    std::vector<float> farEndWords {};    // in place of the far-end voice: stereo engine samples
};

struct Heard {
    std::vector<float> captured;          // what the capture stream read
    std::vector<LONG> played;             // what the analog device played, stereo 32-bit
};

// What the capture stream read and the speakers played during the call.
Heard RunCallHeard(const Call& call)
{
    auto loop = std::make_shared<sim::AcousticLoop>(sim::AcousticLoop::Config {
        .delayFrames = 480, .room = { 0.3f, 0.0f, 0.0f, 0.1f, 0.0f, -0.05f }, .noisePeak = call.noisePeak });
    loop->SetNearEnd(call.nearEnd, 2);
    PassSetup setup;
    setup.realChains = true;
    setup.words.push_back({ u"GlobalSettings", u"BeamWidth", kSpacingMm << 16 | 30 });
    setup.captureSource = loop->Microphones();
    setup.speakerRoom = loop->Speaker();
    PassMachine m(setup);
    EXPECT_TRUE(m.booted);
    sim::Process& program = m.machine.Processes().Create({ .imageName = u"QEFX.exe" });
    qhda::ProtocolClient client(program);
    EXPECT_TRUE(client.Open(qhda::kOnO));
    EXPECT_TRUE(client.SendWord(qhda::kOnO, qhda::IOCTL_ECHOMERE_SET_ECHO_CANCELLATION, call.echoCancellation).ok);
    EXPECT_TRUE(client.SendWord(qhda::kOnO, qhda::IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION, call.noiseReduction).ok);
    EXPECT_TRUE(client.SendWord(qhda::kOnO, qhda::IOCTL_ECHOMERE_SET_BEAM_FORMING, call.beamForming).ok);
    EXPECT_TRUE(client.SendWord(qhda::kOnO, qhda::IOCTL_ECHOMERE_SET_SPEAKER_NR, call.speakerNoiseReduction).ok);

    ptest::StreamDouble* render = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
    ptest::StreamDouble* capture = m.AddStream(qhda::StreamSlotType::Capture, 2, kRate);
    render->Feed(!call.farEndWords.empty() ? call.farEndWords : call.farEnd ? Stereo(Voice(call.seconds + 1.0, 0.5f, 170.0)) : std::vector<float>(2 * kRate, 0.0f), !call.farEnd);
    EXPECT_EQ(m.SetState(render, kRun), STATUS_SUCCESS);
    EXPECT_EQ(m.SetState(capture, kRun), STATUS_SUCCESS);
    m.Run(call.seconds * 1000.0);
    Heard heard { capture->Captured(), {} };
    EXPECT_EQ(loop->Error(), "");
    m.Free(capture);
    m.Free(render);
    heard.played = m.Played().Samples32(2);
    client.Close(qhda::kOnO);
    EXPECT_TRUE(m.Shutdown().empty());
    return heard;
}

std::vector<float> RunCall(const Call& call) { return RunCallHeard(call).captured; }

// From the first sample that is not silence.
std::vector<LONG> FromSound(const std::vector<LONG>& played)
{
    const auto first = std::find_if(played.begin(), played.end(), [](LONG x) { return x != 0; });
    return std::vector<LONG>(first - (first - played.begin()) % 2, played.end());
}

}  // namespace

// Far-end single talk: with echo cancellation the echo the microphones hear is at least 20 dB lower
// over the last two seconds than without it.
TEST(VoiceCall, EchoCancellationTakesTheEchoOut)
{
    const std::vector<float> off = RunCall({ .echoCancellation = 0 });
    const std::vector<float> on = RunCall({ .echoCancellation = 1 });
    const size_t to = std::min(off.size(), on.size());
    ASSERT_GT(to, size_t(6 * kRate * 2));
    const size_t from = to - 2 * kRate * 2;
    const double offDb = PowerDb(off, from, to);
    const double onDb = PowerDb(on, from, to);
    std::printf("echo over the last 2 s: %.1f dB without, %.1f dB with echo cancellation (%.1f dB lower)\n", offDb, onDb,
                offDb - onDb);
    EXPECT_GT(offDb, -60.0) << "the room carries the echo";
    EXPECT_GE(offDb - onDb, 20.0);
}

// Room noise alone: noise reduction lowers it by at least 10 dB once it has learnt it.
TEST(VoiceCall, NoiseReductionLowersTheRoomNoise)
{
    const std::vector<float> off = RunCall({ .farEnd = false, .noisePeak = 0.02f, .seconds = 5.0 });
    const std::vector<float> on = RunCall({ .noiseReduction = 1, .farEnd = false, .noisePeak = 0.02f, .seconds = 5.0 });
    const size_t to = std::min(off.size(), on.size());
    ASSERT_GT(to, size_t(4 * kRate * 2));
    const size_t from = to - kRate * 2;
    const double offDb = PowerDb(off, from, to);
    const double onDb = PowerDb(on, from, to);
    std::printf("room noise over the last second: %.1f dB without, %.1f dB with noise reduction (%.1f dB lower)\n", offDb,
                onDb, offDb - onDb);
    EXPECT_GE(offDb - onDb, 10.0);
}

// Double talk: a near-end talker speaks through the far end. With echo cancellation the near end alone
// keeps its level, and the level it keeps in double talk is printed.
TEST(VoiceCall, TheNearEndTalkerStaysInDoubleTalk)
{
    const std::vector<float> talker = Stereo(Voice(7.0, 0.2f, 240.0, 0.2));
    const std::vector<float> aloneOff = RunCall({ .farEnd = false, .seconds = 6.0, .nearEnd = talker });
    const std::vector<float> aloneOn = RunCall({ .echoCancellation = 1, .farEnd = false, .seconds = 6.0, .nearEnd = talker });
    const std::vector<float> both = RunCall({ .echoCancellation = 1, .seconds = 6.0, .nearEnd = talker });
    const size_t to = std::min({ aloneOff.size(), aloneOn.size(), both.size() });
    ASSERT_GT(to, size_t(5 * kRate * 2));
    const size_t from = to - 2 * kRate * 2;
    const double offDb = PowerDb(aloneOff, from, to);
    const double onDb = PowerDb(aloneOn, from, to);
    const double bothDb = PowerDb(both, from, to);
    std::printf("near end over the last 2 s: %.1f dB alone, %.1f dB alone with echo cancellation, %.1f dB in double "
                "talk with it (near-end loss %.1f dB)\n", offDb, onDb, bothDb, onDb - bothDb);
    EXPECT_NEAR(onDb, offDb, 3.0);
}

// Music with content above 9 kHz during a call plays with speaker noise reduction on exactly as with it
// off.
TEST(VoiceCall, SpeakerNoiseReductionLeavesMusicAlone)
{
    std::vector<float> music(2 * 3 * kRate);
    for (size_t k = 0; k < music.size() / 2; ++k) {
        const double t = double(k) / kRate;
        music[2 * k] = music[2 * k + 1] = float(0.2 * std::sin(2 * kPi * 440.0 * t) + 0.1 * std::sin(2 * kPi * 12'000.0 * t));
    }
    const std::vector<LONG> off = FromSound(RunCallHeard({ .farEnd = false, .seconds = 2.5, .farEndWords = music }).played);
    const std::vector<LONG> on = FromSound(
        RunCallHeard({ .farEnd = false, .seconds = 2.5, .speakerNoiseReduction = 1, .farEndWords = music }).played);
    const size_t n = std::min(off.size(), on.size());
    ASSERT_GT(n, size_t(2 * kRate * 2));
    EXPECT_TRUE(std::equal(off.begin(), off.begin() + ptrdiff_t(n), on.begin()));
}
