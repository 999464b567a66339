// A call on the kind-1 notebook in its room: the speakers play the far end, the microphones hear it back
// through the acoustic loop with the room's noise, and the panel switches the voice processing through
// the private interface. What the capture stream reads shows the echo taken out and the noise lowered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <new>

#include "effects/dsp/voice_engine.h"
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

// A steady comb under the same syllable envelope: lines at spacing, 2 spacing, ... shifted by offset, up to
// 4 kHz, each with its own phase, at the given rate.
std::vector<float> Comb(double seconds, ULONG rate, float peak, double spacing, double offset, double syllableOffset)
{
    const size_t frames = size_t(seconds * rate);
    std::vector<float> mono(frames);
    for (size_t k = 0; k < frames; ++k) {
        const double t = double(k) / rate;
        const double syllable = std::fmod(t + syllableOffset, 0.4);
        const double envelope = syllable < 0.3 ? std::sin(kPi * syllable / 0.3) : 0.0;
        double x = 0.0;
        int h = 0;
        for (double f = offset + spacing; f < 4000.0; f += spacing, ++h) {
            x += std::sin(2.0 * kPi * f * t + 0.7 * h * h);
        }
        mono[k] = float(peak * envelope * x / 8.0);
    }
    return mono;
}

// The power of channel 0 of `channels` within 20 Hz of the comb's lines, over frames [from, to) (Goertzel
// at 1 Hz steps).
double LinesDb(const std::vector<float>& words, ULONG channels, ULONG rate, size_t from, size_t to, double spacing, double offset)
{
    double sum = 1e-20;
    for (double f = offset + spacing; f < 4000.0; f += spacing) {
        for (double g = f - 20.0; g <= f + 20.0; g += 1.0) {
            const double c = 2.0 * std::cos(2.0 * kPi * g / rate);
            double s1 = 0.0;
            double s2 = 0.0;
            for (size_t i = from; i < to; ++i) {
                const double s0 = words[channels * i] + c * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            sum += s1 * s1 + s2 * s2 - c * s1 * s2;
        }
    }
    return 10.0 * std::log10(sum);
}

// A talker in front of the microphone pair, joined after 3 s (once the pair's phase calibration has
// settled on the talker) by an interferer at 60 degrees, as loud at the microphones. Their combs
// interleave (talker on the multiples of 250 Hz, interferer 125 Hz beside them), so that each one's
// share of the output can be read from its own lines.
std::vector<float> BeamScene(double seconds, ULONG rate)
{
    const double spacing = kSpacingMm / 1000.0;
    const std::vector<float> talker = sim::AcousticLoop::PlaneWave(Comb(seconds, rate, 0.2f, 250.0, 0.0, 0.0), rate, 0.0, spacing);
    const std::vector<float> other = sim::AcousticLoop::PlaneWave(Comb(seconds, rate, 0.2f, 250.0, 125.0, 0.15), rate, 60.0, spacing);
    std::vector<float> scene(talker.size());
    for (size_t i = 0; i < scene.size(); ++i) {
        scene[i] = talker[i] + (i >= 2 * size_t(3 * rate) ? other[i] : 0.0f);
    }
    return scene;
}

// The talker-to-interferer ratio of channel 0 over the last two seconds.
double TalkerToInterfererDb(const std::vector<float>& words, ULONG channels, ULONG rate)
{
    const size_t to = words.size() / channels;
    const size_t from = to - 2 * size_t(rate);
    return LinesDb(words, channels, rate, from, to, 250.0, 0.0) - LinesDb(words, channels, rate, from, to, 250.0, 125.0);
}

// The voice engine alone on the scene at its own rate, as its owner drives it: noise reduction on, beam
// forming as asked, the start-up's schedule at block 20.
std::vector<float> EngineAlone(const std::vector<float>& scene, bool beam)
{
    std::vector<unsigned char> block(VoiceEngine::GetStateSize() + 16, 0);
    auto* engine = new (reinterpret_cast<void*>((ULONG_PTR(block.data()) + 15) & ~ULONG_PTR(15))) VoiceEngine();
    VoiceSettings& s = engine->settings;
    s.micChannels = beam ? 2 : 1;
    s.noiseReduction = 1;
    s.beamforming = beam ? 1 : 0;
    engine->Init();
    const USHORT geometry[2] = { 30, USHORT(kSpacingMm) };
    engine->beam.SetParam(3, geometry, sizeof(geometry));
    engine->SetNoiseBands();
    engine->Reset();
    std::vector<float> out(scene.size() / 2);
    for (size_t b = 0; (b + 1) * kVoiceBlock <= out.size(); ++b) {
        if (s.blockCount == 20) {
            engine->SetNoiseSchedule(true);
        }
        alignas(16) float mic[2 * kVoiceBlock];
        alignas(16) float reference[kVoiceBlock] {};
        for (ULONG i = 0; i < kVoiceBlock; ++i) {
            for (ULONG c = 0; c < s.micChannels; ++c) {
                mic[s.micChannels * i + c] = 32768.0f * scene[2 * (b * kVoiceBlock + i) + c];
            }
        }
        engine->Frame(mic, reference, out.data() + b * kVoiceBlock);
        ++s.blockCount;
    }
    engine->~VoiceEngine();
    return out;
}

// A far end's room noise as a call delivers it: white noise through two low-pass sections at 4 kHz (12 dB
// per octave each), nothing of it left above the voice band. One value a frame.
std::vector<float> FarEndNoise(size_t frames, float peak)
{
    const double w = std::tan(kPi * 4000.0 / kRate);
    const double k = 1.0 / (1.0 + std::sqrt(2.0) * w + w * w);
    const double b0 = w * w * k;
    const double a1 = 2.0 * (w * w - 1.0) * k;
    const double a2 = (1.0 - std::sqrt(2.0) * w + w * w) * k;
    double state[2][4] {};
    ULONG seed = 7;
    std::vector<float> noise(frames);
    for (size_t n = 0; n < frames; ++n) {
        seed = seed * 1664525u + 1013904223u;
        double x = peak * (double(seed >> 8) / double(1u << 23) - 1.0);
        for (auto& z : state) {
            const double y = b0 * (x + 2.0 * z[0] + z[1]) - a1 * z[2] - a2 * z[3];
            z[1] = z[0];
            z[0] = x;
            z[3] = z[2];
            z[2] = y;
            x = y;
        }
        noise[n] = float(x);
    }
    return noise;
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
    ULONG testType = 0;                   // IOCTL_ECHOMERE_SET_TEST_TYPE's word when not 0 (bit 31: measure)
};

struct Heard {
    std::vector<float> captured;          // what the capture stream read
    std::vector<LONG> played;             // what the analog device played, stereo 32-bit
    double echoAttenuationDb = 0.0;       // IOCTL_ECHOMERE_GET_AEC_DATA at the end of the call (NaN: no answer)
    double noiseAttenuationDb = 0.0;      // IOCTL_ECHOMERE_GET_NR_DATA (NaN: no answer)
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
    if (call.testType != 0) {
        EXPECT_TRUE(client.SendWord(qhda::kOnO, qhda::IOCTL_ECHOMERE_SET_TEST_TYPE, call.testType).ok);
    }

    ptest::StreamDouble* render = m.AddStream(qhda::StreamSlotType::Render, 2, kRate);
    ptest::StreamDouble* capture = m.AddStream(qhda::StreamSlotType::Capture, 2, kRate);
    render->Feed(!call.farEndWords.empty() ? call.farEndWords : call.farEnd ? Stereo(Voice(call.seconds + 1.0, 0.5f, 170.0)) : std::vector<float>(2 * kRate, 0.0f), !call.farEnd);
    EXPECT_EQ(m.SetState(render, kRun), STATUS_SUCCESS);
    EXPECT_EQ(m.SetState(capture, kRun), STATUS_SUCCESS);
    m.Run(call.seconds * 1000.0);
    Heard heard { capture->Captured(), {} };
    // A reading the driver has no measurement for yet answers no bytes.
    const auto readingDb = [&](ULONG code) {
        const qhda::ProtocolReply reply = client.SendWord(qhda::kOnO, code, 0);
        return reply.ok && reply.returned == 4 ? double(LONG(reply.Word())) / 65536.0 : std::nan("");
    };
    heard.echoAttenuationDb = readingDb(qhda::IOCTL_ECHOMERE_GET_AEC_DATA);
    heard.noiseAttenuationDb = readingDb(qhda::IOCTL_ECHOMERE_GET_NR_DATA);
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
// over the last two seconds than without it, and with the echo measurement on the panel reads an echo
// attenuation of at least 10 dB.
TEST(VoiceCall, EchoCancellationTakesTheEchoOut)
{
    const std::vector<float> off = RunCall({ .echoCancellation = 0 });
    const Heard heard = RunCallHeard({ .echoCancellation = 1, .testType = 0x8000'0002 });
    const std::vector<float>& on = heard.captured;
    const size_t to = std::min(off.size(), on.size());
    ASSERT_GT(to, size_t(6 * kRate * 2));
    const size_t from = to - 2 * kRate * 2;
    const double offDb = PowerDb(off, from, to);
    const double onDb = PowerDb(on, from, to);
    std::printf("echo over the last 2 s: %.1f dB without, %.1f dB with echo cancellation (%.1f dB lower)\n", offDb, onDb,
                offDb - onDb);
    EXPECT_GT(offDb, -60.0) << "the room carries the echo";
    EXPECT_GE(offDb - onDb, 20.0);
    std::printf("echo attenuation read back: %.1f dB\n", heard.echoAttenuationDb);
    EXPECT_GE(heard.echoAttenuationDb, 10.0);
}

// Room noise alone: noise reduction lowers it by at least 10 dB once it has learnt it, and with the noise
// measurement on the panel reads a noise attenuation of at least 6 dB.
TEST(VoiceCall, NoiseReductionLowersTheRoomNoise)
{
    const std::vector<float> off = RunCall({ .farEnd = false, .noisePeak = 0.02f, .seconds = 5.0 });
    const Heard heard = RunCallHeard({ .noiseReduction = 1, .farEnd = false, .noisePeak = 0.02f, .seconds = 5.0, .testType = 0x8000'0001 });
    const std::vector<float>& on = heard.captured;
    const size_t to = std::min(off.size(), on.size());
    ASSERT_GT(to, size_t(4 * kRate * 2));
    const size_t from = to - kRate * 2;
    const double offDb = PowerDb(off, from, to);
    const double onDb = PowerDb(on, from, to);
    std::printf("room noise over the last second: %.1f dB without, %.1f dB with noise reduction (%.1f dB lower)\n", offDb,
                onDb, offDb - onDb);
    EXPECT_GE(offDb - onDb, 10.0);
    std::printf("noise attenuation read back: %.1f dB\n", heard.noiseAttenuationDb);
    EXPECT_GE(heard.noiseAttenuationDb, 6.0);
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

// A talker in front and an interferer at 60 degrees on a 50 mm pair: beam forming raises the talker
// over the interferer in what the capture stream reads. Beam forming works inside the processing that
// noise reduction (or echo cancellation) switches on, so noise reduction is on in both calls. The voice
// engine's own figure on the same scene at 16 kHz is printed beside.
TEST(VoiceCall, BeamFormingFavoursTheTalkerInFront)
{
    constexpr double seconds = 10.0;
    const std::vector<float> scene = BeamScene(seconds + 1.0, kRate);
    const double off = TalkerToInterfererDb(RunCall({ .noiseReduction = 1, .farEnd = false, .noisePeak = 0.001f, .seconds = seconds, .nearEnd = scene }), 2, kRate);
    const double on = TalkerToInterfererDb(
        RunCall({ .noiseReduction = 1, .beamForming = 1, .farEnd = false, .noisePeak = 0.001f, .seconds = seconds, .nearEnd = scene }), 2, kRate);
    const std::vector<float> scene16 = BeamScene(seconds, kVoiceRate);
    const double engineOff = TalkerToInterfererDb(EngineAlone(scene16, false), 1, kVoiceRate);
    const double engineOn = TalkerToInterfererDb(EngineAlone(scene16, true), 1, kVoiceRate);
    std::printf("talker to interferer over the last 2 s: %.1f dB without, %.1f dB with beam forming (%.1f dB better; the "
                "voice engine alone on the scene at 16 kHz: %.1f dB better)\n", off, on, on - off, engineOn - engineOff);
    EXPECT_NEAR(off, 0.0, 2.0) << "the interferer is as loud as the talker without beam forming";
    EXPECT_GE(on - off, 10.0);
}

// A noisy far end: a voice for 4.8 s (ending between syllables) over its room's noise, then the noise
// alone. Once the noise reduction has learnt the noise, from 3.7 s into the pause, it plays at least 6 dB
// lower with speaker noise reduction on than off. (Noise reaching above 9 kHz would count as music and
// leave the processing off.)
TEST(VoiceCall, SpeakerNoiseReductionLowersTheFarEndNoise)
{
    constexpr double seconds = 12.0;
    const std::vector<float> voice = Voice(4.8, 0.4f, 170.0);
    std::vector<float> mono = FarEndNoise(size_t((seconds + 1.0) * kRate), 0.05f);
    for (size_t k = 0; k < voice.size(); ++k) {
        mono[k] += voice[k];
    }
    const std::vector<float> farEnd = Stereo(mono);
    const std::vector<LONG> off = FromSound(RunCallHeard({ .farEnd = false, .seconds = seconds, .farEndWords = farEnd }).played);
    const std::vector<LONG> on =
        FromSound(RunCallHeard({ .farEnd = false, .seconds = seconds, .speakerNoiseReduction = 1, .farEndWords = farEnd }).played);
    const auto pauseDb = [](const std::vector<LONG>& played) {
        std::vector<float> words(played.size());
        std::transform(played.begin(), played.end(), words.begin(), [](LONG x) { return float(double(x) / 2147483648.0); });
        return PowerDb(words, size_t(8.5 * kRate) * 2, size_t(11.5 * kRate) * 2);
    };
    ASSERT_GT(std::min(off.size(), on.size()), size_t(11.5 * kRate) * 2);
    const double offDb = pauseDb(off);
    const double onDb = pauseDb(on);
    std::printf("far-end noise in the pause: %.1f dB without, %.1f dB with speaker noise reduction (%.1f dB lower)\n", offDb,
                onDb, offDb - onDb);
    EXPECT_GE(offDb - onDb, 6.0);
}
