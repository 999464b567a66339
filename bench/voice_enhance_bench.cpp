// The microphone and speaker enhancement modules at the streams' rates, beside the libraries a user
// would pick instead, run at 48 kHz: ms of CPU per second of audio, the echo return loss enhancement
// (ERLE: microphone over output power while only the far end talks) and the segmental SNR of the output
// against the clean near-end talker (10 ms segments, each held to [-10, 35] dB, the output aligned by the
// lag of best correlation). Then µs per 5 ms pass of each effect on the test engine.
//
// The scene, at 48 kHz stereo: far-end talk and its echo through a 20 ms room, the near end joining for
// the second half (double talk), and low-passed background noise; the speaker jobs play a noisy far-end
// voice (a second of talk, a second of pause) at 48, 96 and 192 kHz.
//
// voice_enhance_bench [--smoke]    (--smoke: 2 s of audio, one run)
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <time.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effects/dsp/audio_mic_enh.h"
#include "effects/dsp/audio_spkr_enh.h"
#include "effects/mic_enhance_effect.h"
#include "effects/speaker_enhance_effect.h"
#include "effects/tests/support/test_adapter.h"
#include "effects/tests/support/test_engine.h"
#include "effects/tests/support/test_host.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Reads the calling thread's CPU clock, so time spent preempted or waiting does not count, and
// neither does work done on other threads. The absolute value means nothing here; callers subtract
// two readings.
double ThreadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A voice: harmonics of a wandering pitch under a syllable envelope.
std::vector<double> Voice(size_t n, double rate, double pitch, double level, double from, double to)
{
    std::vector<double> v(n, 0.0);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double f0 = pitch * (1.0 + 0.1 * std::sin(2 * kPi * 0.7 * t));
        // The phase is summed step by step because the pitch wanders by 10 % either way; it also
        // advances outside [from, to), so the window gates the voice without changing its pitch
        // track or phase.
        phase += 2 * kPi * f0 / rate;
        if (t < from || t >= to) {
            continue;
        }
        // Half of each 2.5 Hz cycle is clipped to zero: 200 ms of voice, then 200 ms of silence.
        const double envelope = std::max(0.0, std::sin(2 * kPi * 2.5 * t));
        double x = 0.0;
        // Harmonics fall off as 1/h and stop below 3800 Hz whatever the sample rate. At f0 = 120
        // Hz that is 31 of them, the highest at 3720 Hz.
        for (int h = 1; h * f0 < 3800.0; ++h) {
            x += std::sin(h * phase) / h;
        }
        v[i] = level * envelope * x;
    }
    return v;
}

// White Gaussian noise through four equal one-pole low-passes in series. The seed fixes the
// sequence, so repeated calls with the same arguments give the same noise.
std::vector<double> Noise(size_t n, double rate, double level, double cutoff, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, 1.0);
    // The pole for the given cutoff: 3000 Hz at 48 kHz gives exp(-0.393), about 0.675.
    const double a = std::exp(-2 * kPi * cutoff / rate);
    double s[4] = {};
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) {
        double x = d(rng);
        for (double& st : s) {
            // Each stage has a gain of one at DC, since its input weight is 1 - a, and hands its
            // result to the next through x.
            st = a * st + (1 - a) * x;
            x = st;
        }
        // level is a scale and not the RMS value: how much of the white noise gets through depends
        // on cutoff / rate.
        v[i] = level * 4.0 * x;
    }
    return v;
}

// far and mic are interleaved, 2 * frames long, with the same sample in both channels; near has
// one value per frame. Both the processors and the measurements index by this layout.
struct Scene {
    double rate = 48000;
    size_t frames = 0;
    std::vector<float> far;          // stereo
    std::vector<float> mic;          // stereo
    std::vector<double> near;        // the clean near end, mono
    size_t singleTalkEnd = 0;        // frames of far-end single talk
};

// Builds the scene as echo plus near end plus noise, with fixed seeds so that each contender hears
// the same samples. For 10 s there are 480000 frames, and the near end is silent for the first
// 240000, which is what lets ERLE be measured there.
Scene MicScene(double seconds)
{
    Scene s;
    s.frames = size_t(seconds * s.rate);
    s.singleTalkEnd = s.frames / 2;
    const std::vector<double> far = Voice(s.frames, s.rate, 120.0, 0.15, 0.0, seconds);
    s.near = Voice(s.frames, s.rate, 210.0, 0.08, seconds / 2, seconds);
    const std::vector<double> noise = Noise(s.frames, s.rate, 0.004, 3000.0, 3);
    std::mt19937 rng(9);
    std::normal_distribution<double> d(0.0, 1.0);
    // The direct delay ahead of the room response. RunOursMic and RunWebrtc tell their cancellers
    // this same delay (240 frames, 5 ms), so a change here has to be made there too.
    const size_t bulk = 240;            // 5 ms
    std::vector<double> room(960);      // 20 ms
    for (size_t k = 0; k < room.size(); ++k) {
        // Random taps under an exponential decay. At the last tap, k = 959, the envelope is down
        // to about 0.0017 of its start (-55 dB), so cutting the response off there leaves no
        // audible step.
        room[k] = 0.3 * d(rng) * std::exp(-double(k) / 150.0);
    }
    s.far.resize(2 * s.frames);
    s.mic.resize(2 * s.frames);
    for (size_t i = 0; i < s.frames; ++i) {
        double echo = 0.0;
        // Direct convolution of the far end with the room. The test k + bulk <= i keeps the
        // unsigned index i - bulk - k from wrapping, so the first 240 frames have no echo and the
        // next ones use a growing part of the response.
        for (size_t k = 0; k < room.size() && k + bulk <= i; k += 1) {
            echo += room[k] * far[i - bulk - k];
        }
        const double m = echo + s.near[i] + noise[i];
        s.far[2 * i] = s.far[2 * i + 1] = float(far[i]);
        s.mic[2 * i] = s.mic[2 * i + 1] = float(m);
    }
    return s;
}

// Power in dB of one channel over [from, to) frames.
double PowerDb(const std::vector<float>& x, size_t channels, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        sum += double(x[i * channels]) * x[i * channels];
    }
    // The two guards keep an empty or silent range finite: a sum of zero gives -200 dB instead of
    // minus infinity.
    return 10.0 * std::log10(sum / double(std::max<size_t>(to - from, 1)) + 1e-20);
}

// Segmental SNR of the output's first channel against the clean reference over [from, to), at the lag
// (up to 30 ms) that correlates best.
double SegmentalSnr(const std::vector<float>& out, size_t channels, const std::vector<double>& clean, size_t from, size_t to, double rate)
{
    size_t bestLag = 0;
    // Low enough that lag 0 is accepted even with a negative correlation. As later lags must be
    // strictly better, an all-zero output keeps lag 0.
    double best = -1e300;
    // Tries lags from zero up, about 1440 at 48 kHz: the output may trail the clean signal but not
    // lead it. Taking every seventh sample cuts the cost of this search; the SNR below uses all
    // samples.
    for (size_t lag = 0; lag < size_t(rate * 0.03); lag += 1) {
        double c = 0.0;
        for (size_t i = from; i + lag < to; i += 7) {
            c += double(out[(i + lag) * channels]) * clean[i];
        }
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    const size_t segment = size_t(rate / 100);
    double total = 0.0;
    int count = 0;
    // The lag is part of the bound so that the shifted reads of out stay below to.
    for (size_t s = from; s + segment + bestLag < to; s += segment) {
        double signal = 0.0;
        double error = 0.0;
        for (size_t i = s; i < s + segment; ++i) {
            const double e = double(out[(i + bestLag) * channels]) - clean[i];
            signal += clean[i] * clean[i];
            error += e * e;
        }
        // Segments where the clean talker is silent, such as the gaps between syllables, have no
        // meaningful ratio and would drag the mean towards the lower clamp.
        if (signal < 1e-9) {
            continue;
        }
        // Clamped per segment so that a few extreme ones cannot rule the mean. A segment with
        // silent output has error equal to signal and scores 0 dB; a perfect one would be
        // near-infinite and is held to 35.
        total += std::clamp(10.0 * std::log10(signal / (error + 1e-20)), -10.0, 35.0);
        ++count;
    }
    return count == 0 ? 0.0 : total / count;
}

struct Figures {
    double msPerSecond;
    double erle;
    double segSnr;
};

// Times run() (which processes the whole scene into out) and measures the output.
Figures Measure(const Scene& s, int runs, const std::function<void(std::vector<float>&)>& run)
{
    std::vector<float> out;
    // The fastest run is kept, since disturbances from the rest of the system add time. The
    // quality figures come from the output of the last run.
    double cpu = 1e30;
    for (int r = 0; r < runs; ++r) {
        // Sized and zeroed before the clock starts, so run() may write by index without resizing,
        // and whatever it leaves unwritten, such as a tail shorter than its frame, counts as
        // silence.
        out.assign(s.mic.size(), 0.0f);
        const double t0 = ThreadCpuSeconds();
        run(out);
        cpu = std::min(cpu, ThreadCpuSeconds() - t0);
    }
    // ERLE skips the first half of the single talk to give the cancellers time to converge: for a
    // 10 s scene it covers 2.5 s to 5 s.
    const size_t settle = s.singleTalkEnd / 2;
    // CPU time is scaled to one second of audio: 0.05 s spent on a 10 s scene reads 5 ms/s. It
    // includes the set-up and sample conversion each run() does.
    return {
        .msPerSecond = cpu * 1000.0 / (double(s.frames) / s.rate),
        .erle = PowerDb(s.mic, 2, settle, s.singleTalkEnd) - PowerDb(out, 2, settle, s.singleTalkEnd),
        .segSnr = SegmentalSnr(out, 2, s.near, s.singleTalkEnd, s.frames, s.rate),
    };
}

// Ours: AudioMicEnh on 48 kHz stereo in 5 ms calls, the render stream as the reference.
void RunOursMic(const Scene& s, ULONG echo, ULONG noise, ULONG beam, std::vector<float>& out)
{
    // The module's state lives in memory supplied by the caller, zeroed here by the trailing
    // parentheses. block owns it, so m must not be used once block is gone.
    std::unique_ptr<unsigned char[]> block(new unsigned char[AudioMicEnh::GetStateSize()]());
    AudioMicEnh* m = AttachDspState<AudioMicEnh>(block.get(), AudioMicEnh::GetStateSize());
    m->Init();
    const MicEnhFormat format { 0, 48000, 2, USHORT(beam != 0 ? 2 : 1), 48000, 2, 2 };
    m->SetParam(ULONG(MicEnhParam::Format), &format, sizeof(format));
    m->SetParam(ULONG(MicEnhParam::Beamforming), &beam, sizeof(beam));
    m->SetParam(ULONG(MicEnhParam::EchoCancellation), &echo, sizeof(echo));
    m->SetParam(ULONG(MicEnhParam::NoiseReduction), &noise, sizeof(noise));
    // 240 frames is the bulk delay that MicScene puts before the echo.
    const USHORT delay[2] = { 240, 0 };
    m->SetParam(ULONG(MicEnhParam::EchoDelay), delay, sizeof(delay));
    // Counted in interleaved samples: 480 are 240 stereo frames, or 5 ms.
    const ULONG call = 480;
    for (size_t at = 0; at + call <= s.mic.size(); at += call) {
        // Set again for each call because Process gets its address and could change it.
        ULONG count = call;
        m->Process(s.mic.data() + at, out.data() + at, call, s.far.data() + at, &count);
    }
}

// Takes the left channel, which loses nothing as MicScene writes both alike. The clamp comes
// before the cast: 1.0 scales to 32768, which does not fit 16 bits, and becomes 32767.
std::vector<int16_t> Mono16(const std::vector<float>& stereo)
{
    std::vector<int16_t> v(stereo.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = int16_t(std::lround(std::clamp(stereo[2 * i] * 32768.0f, -32768.0f, 32767.0f)));
    }
    return v;
}

// Writes both channels of out by index, so out must already hold 2 * mono.size() samples; Measure
// sees to that. 16384 becomes 0.5.
void FromMono16(const std::vector<int16_t>& mono, std::vector<float>& out)
{
    for (size_t i = 0; i < mono.size(); ++i) {
        out[2 * i] = out[2 * i + 1] = float(mono[i]) / 32768.0f;
    }
}

// speexdsp at 48 kHz: the canceller with a 40 ms tail and its preprocessor (residual echo, noise).
void RunSpeex(const Scene& s, bool echo, bool noise, std::vector<float>& out)
{
    const int frame = 480;
    std::vector<int16_t> mic = Mono16(s.mic);
    std::vector<int16_t> far = Mono16(s.far);
    std::vector<int16_t> y(mic.size(), 0);
    int rate = 48000;
    SpeexEchoState* ec = echo ? speex_echo_state_init(frame, 1920) : nullptr;
    if (ec != nullptr) {
        // speexdsp's canceller starts out assuming 8 kHz, so it has to be told the real rate.
        speex_echo_ctl(ec, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    }
    SpeexPreprocessState* pp = speex_preprocess_state_init(frame, rate);
    int on = 1;
    int off = 0;
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_DENOISE, noise ? &on : &off);
    // Lets the preprocessor estimate residual echo from the canceller. It keeps a pointer to ec,
    // which is why ec is created before this and destroyed after pp.
    if (ec != nullptr) {
        speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_ECHO_STATE, ec);
    }
    for (size_t at = 0; at + frame <= mic.size(); at += frame) {
        // The preprocessor works in place on y, so without a canceller the microphone has to be
        // copied there first.
        if (ec != nullptr) {
            speex_echo_cancellation(ec, mic.data() + at, far.data() + at, y.data() + at);
        } else {
            std::copy_n(mic.begin() + long(at), frame, y.begin() + long(at));
        }
        speex_preprocess_run(pp, y.data() + at);
    }
    speex_preprocess_state_destroy(pp);
    if (ec != nullptr) {
        speex_echo_state_destroy(ec);
    }
    FromMono16(y, out);
}

// webrtc-audio-processing at 48 kHz in 10 ms frames: echo cancellation at the true delay, noise suppression.
void RunWebrtc(const Scene& s, bool echo, bool noise, std::vector<float>& out)
{
    constexpr size_t kFrame = 480;
    std::vector<int16_t> mic = Mono16(s.mic);
    std::vector<int16_t> far = Mono16(s.far);
    std::vector<int16_t> y(mic.size(), 0);
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->echo_cancellation()->Enable(echo);
    apm->noise_suppression()->Enable(noise);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    webrtc::AudioFrame nearFrame;
    webrtc::AudioFrame farFrame;
    uint32_t ts = 0;
    for (size_t at = 0; at + kFrame <= mic.size(); at += kFrame) {
        // The far-end frame goes in before the microphone frame that holds its echo, and the delay
        // is set anew for each frame because ProcessStream expects it every time while echo
        // cancellation is on.
        if (echo) {
            farFrame.UpdateFrame(0, ts, far.data() + at, kFrame, 48000, webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, 1);
            apm->AnalyzeReverseStream(&farFrame);
            apm->set_stream_delay_ms(5);
        }
        nearFrame.UpdateFrame(0, ts, mic.data() + at, kFrame, 48000, webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, 1);
        apm->ProcessStream(&nearFrame);
        // ProcessStream replaces the samples inside nearFrame, so the result is read back from
        // there.
        std::copy_n(nearFrame.data_, kFrame, y.begin() + long(at));
        ts += kFrame;
    }
    FromMono16(y, out);
}

void MicModules(double seconds, int runs)
{
    const Scene s = MicScene(seconds);
    std::printf("Microphone path, 48 kHz stereo, %.0f s: ms CPU per s of audio, ERLE (far end alone), segmental SNR (double talk)\n", seconds);
    struct Row { std::string name; std::function<void(std::vector<float>&)> run; };
    std::vector<Row> rows;
    // The three bits of combo switch echo cancellation, noise reduction and beamforming, covering
    // all eight settings: combo 5 is EC 1, NR 0, BF 1.
    for (ULONG combo = 0; combo < 8; ++combo) {
        const ULONG echo = combo & 1;
        const ULONG noise = (combo >> 1) & 1;
        const ULONG beam = (combo >> 2) & 1;
        char name[64];
        std::snprintf(name, sizeof(name), "ours AudioMicEnh EC %lu NR %lu BF %lu", static_cast<unsigned long>(echo),
                      static_cast<unsigned long>(noise), static_cast<unsigned long>(beam));
        // The flags are captured by value because they change with each pass of the loop; the
        // scene is captured by reference and outlives rows.
        rows.push_back({ name, [&s, echo, noise, beam](std::vector<float>& out) { RunOursMic(s, echo, noise, beam, out); } });
    }
    rows.push_back({ "speexdsp echo (40 ms tail) + preprocessor", [&s](std::vector<float>& out) { RunSpeex(s, true, true, out); } });
    rows.push_back({ "speexdsp preprocessor (noise)", [&s](std::vector<float>& out) { RunSpeex(s, false, true, out); } });
    rows.push_back({ "webrtc-audio-processing echo + noise", [&s](std::vector<float>& out) { RunWebrtc(s, true, true, out); } });
    rows.push_back({ "webrtc-audio-processing noise", [&s](std::vector<float>& out) { RunWebrtc(s, false, true, out); } });
    // The baseline: ERLE is 0 dB by construction, and its segmental SNR is what the others have to
    // beat.
    rows.push_back({ "untouched microphone", [&s](std::vector<float>& out) { out = s.mic; } });
    for (const Row& r : rows) {
        const Figures f = Measure(s, runs, r.run);
        std::printf("  %-46s %8.3f ms/s   ERLE %6.1f dB   segSNR %6.1f dB\n", r.name.c_str(), f.msPerSecond, f.erle, f.segSnr);
    }
}

void SpeakerModule(double seconds, int runs)
{
    std::printf("\nSpeaker path (AudioSpkrEnh), a noisy far-end voice: ms CPU per s of audio, pause noise change\n");
    for (ULONG rate : { 48000u, 96000u, 192000u }) {
        const size_t frames = size_t(seconds * rate);
        const std::vector<double> voice = Voice(frames, rate, 140.0, 0.1, 0.0, seconds);
        const std::vector<double> noise = Noise(frames, rate, 0.01, 3000.0, 5);
        // The far end talks for a second, then pauses for a second.
        const auto talking = [rate](size_t i) { return std::fmod(double(i) / rate, 2.0) < 1.0; };
        std::vector<float> in(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            // The noise runs on through the pauses, so they hold nothing else and show directly
            // how far it is turned down.
            in[2 * i] = in[2 * i + 1] = float((talking(i) ? voice[i] : 0.0) + noise[i]);
        }
        std::vector<float> out(in.size());
        double cpu = 1e30;
        for (int r = 0; r < runs; ++r) {
            // Each run starts from fresh state, so no run profits from what an earlier one
            // learned. Unlike in the microphone rows, this set-up is outside the timed part.
            std::unique_ptr<unsigned char[]> block(new unsigned char[AudioSpkrEnh::GetStateSize()]());
            AudioSpkrEnh* m = AttachDspState<AudioSpkrEnh>(block.get(), AudioSpkrEnh::GetStateSize());
            m->Init();
            const MicEnhFormat format { 0, 0, 0, 0, rate, 2, 2 };
            m->SetParam(ULONG(SpkrEnhParam::Format), &format, sizeof(format));
            // Interleaved samples in 5 ms of stereo: 480 at 48 kHz, 1920 at 192 kHz.
            const ULONG call = rate / 100;
            const double t0 = ThreadCpuSeconds();
            for (size_t at = 0; at + call <= in.size(); at += call) {
                m->Process(in.data() + at, out.data() + at, call);
            }
            cpu = std::min(cpu, ThreadCpuSeconds() - t0);
        }
        // The last pause but its edges.
        double inSum = 0.0;
        double outSum = 0.0;
        // Starts two seconds before the end, so seconds must be at least 2 or the unsigned
        // subtraction wraps. With 10 s of audio the samples used below lie between 9.1 s and 9.9
        // s.
        for (size_t i = frames - 2 * size_t(rate); i < frames; ++i) {
            const double t = std::fmod(double(i) / rate, 2.0);
            if (t > 1.1 && t < 1.9) {
                inSum += double(in[2 * i]) * in[2 * i];
                outSum += double(out[2 * i]) * out[2 * i];
            }
        }
        // Output over input power in the pause, so a negative figure means the noise was lowered.
        std::printf("  %6lu Hz  %8.3f ms/s   pause noise %+6.1f dB\n", static_cast<unsigned long>(rate),
                    cpu * 1000.0 / seconds, 10.0 * std::log10((outSum + 1e-20) / (inSum + 1e-20)));
    }
}

// µs of CPU per 5 ms pass of the effect on the test engine, 48 kHz stereo rings, in a call.
template <class Setup>
double EffectPass(ChainEntry entry, BufferRole ring, int passes, Setup&& setup)
{
    TestHost host;
    TestEngine engine(host);
    TestCodecGroup group;
    TestCodecModel model;
    TestAdapter adapter(&engine);
    adapter.group = &group;
    adapter.model = &model;
    const RingFormat format {};
    for (BufferRole r : { BufferRole::RenderMix, BufferRole::Capture, BufferRole::SecondRender }) {
        // The ring length is in interleaved samples, 100 ms of them, and must match the modulo
        // used when writing the render ring below.
        engine.SetRing(r, format, 9600);
    }
    EffectModule* effect = engine.Build(entry, &adapter);
    // The negative time marks an effect that could not be built and is printed as it is.
    if (effect == nullptr) {
        return -1.0;
    }
    engine.SetDuplexActive(true);
    engine.BroadcastBufferState(BufferRole::Capture, 1);
    engine.BroadcastBufferState(BufferRole::RenderMix, 1);
    // The caller's requests come once the call is marked active and both buffers have been
    // announced as running.
    setup(effect);
    std::vector<float> words(480);
    ULONGLONG written = 0;
    double cpu = 0.0;
    int timed = 0;
    for (int p = 0; p < passes; ++p) {
        for (size_t i = 0; i < words.size(); ++i) {
            // A quiet tone plus a small repeating ripple. The integer division by 2 gives both
            // samples of a stereo frame the same tone value, and counting from written keeps the
            // tone continuous across passes.
            words[i] = 0.1f * std::sin(0.03f * float((written + i) / 2)) + 0.001f * float((written * 7 + i * 13) % 97) / 97.0f;
        }
        float* render = engine.RingData(BufferRole::RenderMix);
        for (size_t i = 0; i < words.size(); ++i) {
            render[(written + i) % 9600] = words[i];
        }
        // The device position trails by 1920 samples (20 ms), held at 0 until that much has been
        // written because the count is unsigned. At written = 2400 it is 480, and the stream write
        // position becomes 2880 below.
        engine.SetDevicePosition(BufferRole::RenderMix, written > 1920 ? written - 1920 : 0);
        // When the render ring itself is under test, the device stands at the start of the block
        // just written, so exactly that block lies ahead of it once the write position moves on.
        if (ring == BufferRole::RenderMix) {
            engine.SetDevicePosition(BufferRole::RenderMix, written);
        }
        written += words.size();
        engine.SetStreamWrite(BufferRole::RenderMix, written);
        // The microphone gets the same samples as the render ring.
        engine.CaptureWords(words);
        const double t0 = ThreadCpuSeconds();
        engine.RunPass();
        // The first half of the passes is warm-up and left out of the mean: of 2000 passes, 1000
        // are timed.
        if (p >= passes / 2) {
            cpu += ThreadCpuSeconds() - t0;
            ++timed;
        }
    }
    engine.Teardown();
    // Runs after the timing is complete, while the engine and host still exist.
    host.RunQueuedWork();
    return cpu * 1e6 / std::max(timed, 1);
}

void EffectPasses(int passes)
{
    std::printf("\nµs of CPU per 5 ms pass on the test engine (48 kHz stereo, in a call), the engine double included\n");
    const double mic = EffectPass(EntryFor(EffectClass::MicEnhance, CreateMicEnhanceEffect), BufferRole::Capture, passes, [](EffectModule* e) {
        e->Request(ULONG(MicEnhanceRequest::NoiseReduction), 1, 0, nullptr);
        e->Request(ULONG(MicEnhanceRequest::EchoCancellation), 1, 0, nullptr);
    });
    const double speaker = EffectPass(EntryFor(EffectClass::SpeakerEnhance, CreateSpeakerEnhanceEffect), BufferRole::RenderMix, passes,
                                      [](EffectModule* e) { e->Request(ULONG(SpeakerEnhanceRequest::NoiseReduction), 1, 0, nullptr); });
    std::printf("  MicEnhanceEffect (echo cancellation and noise reduction)  %8.1f µs\n", mic);
    std::printf("  SpeakerEnhanceEffect (noise reduction)                   %8.1f µs\n", speaker);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    // Two seconds is also the least SpeakerModule can take, as it looks at the last two seconds of
    // its audio.
    const double seconds = smoke ? 2.0 : 10.0;
    const int runs = smoke ? 1 : 3;
    MicModules(seconds, runs);
    SpeakerModule(seconds, runs);
    EffectPasses(smoke ? 100 : 2000);
    return 0;
}
