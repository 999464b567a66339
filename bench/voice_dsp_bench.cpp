// The voice building blocks beside the libraries a user would pick instead:
//   - VoiceFft at 128, 512 and 1024 points beside FFTW (measured plans, single precision; the two timed
//     in alternating rounds), with the error of each against a double-precision DFT;
//   - one analyser measurement beside an FFTW real transform with the same band sums, and the levels'
//     agreement with a double-precision reference;
//   - the speech detector's hit and false-alarm rates on a labelled corpus and its time per frame
//     (full-scale worst case) beside speexdsp's preprocessor detector and webrtc-audio-processing's
//     voice detection at 8 kHz;
//   - Spatial per algorithm and the spatializer effect on stereo and six-channel rings beside a plain
//     scalar loop.
//
// voice_dsp_bench [--smoke] [--sse]   (--smoke: the shortest timings, one SNR per noise; --sse: the
// transform's SSE build only)
#include <fftw3.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <memory>
#include <random>
#include <vector>

#include "effects/dsp/cpu_features.h"
#include "effects/dsp/spatial.h"
#include "effects/dsp/spectrum.h"
#include "effects/dsp/speech_detector.h"
#include "effects/dsp/voice_fft.h"
#include "effects/spatializer_effect.h"
#include "effects/tests/support/mix_rig.h"
#include "effects/tests/support/signal.h"
#include "effects/tests/support/speech_corpus.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Seconds of timing each measured function gets, split evenly over its rounds: 0.2 s makes five
// rounds of 40 ms in NsPerCall, or ten of 20 ms per contender side by side.
double g_minSeconds = 0.2;

// One timed round of f: calls in batches of eight until `seconds` have passed; nanoseconds per call.
template <class F>
double RoundNs(F& f, double seconds)
{
    using Clock = std::chrono::steady_clock;
    // Reading the clock once per eight calls spreads its cost over them. The do loop completes at
    // least one batch, so the division below never meets zero calls, however short the round.
    long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0.0;
    do {
        for (int i = 0; i < 8; ++i) {
            f();
        }
        calls += 8;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return elapsed * 1e9 / double(calls);
}

// Nanoseconds per call of f: the best of five rounds of at least g_minSeconds / 5 each (the machine
// may be busy with other work; the best round is the least disturbed).
template <class F>
double NsPerCall(F&& f)
{
    // One untimed call first, so that cold caches do not weigh on the first round.
    f();
    double best = std::numeric_limits<double>::infinity();
    for (int round = 0; round < 5; ++round) {
        best = std::min(best, RoundNs(f, g_minSeconds / 5));
    }
    return best;
}

// Two contenders timed in alternating rounds (ten each), so that both meet the same load on a shared
// machine: the best round of each.
template <class F, class G>
std::pair<double, double> NsPerCallSideBySide(F&& f, G&& g)
{
    f();
    g();
    double bestF = std::numeric_limits<double>::infinity(), bestG = bestF;
    for (int round = 0; round < 10; ++round) {
        bestF = std::min(bestF, RoundNs(f, g_minSeconds / 10));
        bestG = std::min(bestG, RoundNs(g, g_minSeconds / 10));
    }
    return { bestF, bestG };
}

// Direct transform of n interleaved complex values, forward sign and no scaling, to match what an
// unscaled forward FFT returns; x must hold 2n floats. Its cost grows with n squared, so it stays
// outside the timed code. Reducing k * i modulo n keeps the angle within one turn and so keeps its
// precision: for n = 128 and k = i = 100, 10000 % 128 = 16, an eighth of a turn.
std::vector<std::complex<double>> Dft(const std::vector<float>& x, size_t n)
{
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum;
        for (size_t i = 0; i < n; ++i) {
            sum += std::complex<double>(x[2 * i], x[2 * i + 1]) * std::polar(1.0, -2.0 * kPi * double((k * i) % n) / double(n));
        }
        out[k] = sum;
    }
    return out;
}

// RMS error relative to the RMS of the reference.
double RelativeError(const float* got, const std::vector<std::complex<double>>& want)
{
    // Both sums run over all bins before the division, so a bin near zero cannot blow up the
    // result. An output 1 % too large in every bin gives 0.01. The reference must not be all zero.
    double error = 0.0, power = 0.0;
    for (size_t k = 0; k < want.size(); ++k) {
        error += std::norm(std::complex<double>(got[2 * k], got[2 * k + 1]) - want[k]);
        power += std::norm(want[k]);
    }
    return std::sqrt(error / power);
}

// For each size, both transforms get the same input and their errors are taken from a single
// forward pass before timing starts. The timing loops then keep working in place on the same
// buffers, so the data is no longer the input afterwards.
void BenchTransforms()
{
    std::printf("VoiceFft beside FFTW (complex, in place, forward and inverse with 1/N; ns per transform)\n");
    std::printf("  %6s %12s %12s %8s %14s %14s\n", "points", "VoiceFft", "FFTW", "ratio", "error VoiceFft", "error FFTW");
    for (const ULONG order : { 7u, 9u, 10u }) {
        const ULONG n = 1u << order;
        // The byte count is turned into floats, and the extra one covers a remainder when it is
        // not a multiple of four.
        AlignedFloats twiddles(VoiceFftTwiddleBytes(n) / sizeof(float) + 1);
        VoiceFft fft {};
        fft.Init(n, twiddles.data());
        fft.Setup(VoiceFftPhaseStep(order), order);
        AlignedFloats data(2 * n);
        std::vector<float> input(2 * n);
        FillNoise(input, order);

        std::memcpy(data.data(), input.data(), input.size() * sizeof(float));
        fft.Transform(data.data(), ULONG(FftDirection::Forward));
        const std::vector<std::complex<double>> reference = Dft(input, n);
        const double oursError = RelativeError(data.data(), reference);

        float* buffer = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * n));
        fftwf_complex* complex = reinterpret_cast<fftwf_complex*>(buffer);
        // Planning with FFTW_MEASURE runs trial transforms and overwrites the buffer, so both
        // plans are made before the input is copied in.
        fftwf_plan forward = fftwf_plan_dft_1d(int(n), complex, complex, FFTW_FORWARD, FFTW_MEASURE);
        fftwf_plan backward = fftwf_plan_dft_1d(int(n), complex, complex, FFTW_BACKWARD, FFTW_MEASURE);
        std::memcpy(buffer, input.data(), input.size() * sizeof(float));
        fftwf_execute(forward);
        const double theirsError = RelativeError(buffer, reference);
        // FFTW leaves its transforms unscaled, so a forward and backward pair multiplies the data
        // by n. Without this factor the repeated timing calls would overflow: at 1024 points each
        // call would grow the values by 2^10, past the float range within 13 calls. The scaling is
        // timed as part of FFTW's inverse.
        const float scale = 1.0f / float(n);
        const auto [oursPair, theirsPair] = NsPerCallSideBySide(
            [&] {
                fft.Transform(data.data(), ULONG(FftDirection::Forward));
                fft.Transform(data.data(), ULONG(FftDirection::Inverse));
            },
            [&] {
                fftwf_execute(forward);
                fftwf_execute(backward);
                for (ULONG i = 0; i < 2 * n; ++i) {
                    buffer[i] *= scale;
                }
            });
        // Each timed call holds a forward and an inverse transform, so half of it is the mean cost
        // of one.
        const double ours = oursPair / 2.0;
        const double theirs = theirsPair / 2.0;
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(buffer);
        std::printf("  %6u %12.1f %12.1f %8.2f %14.2e %14.2e\n", n, ours, theirs, ours / theirs, oursError, theirsError);
    }
}

// The analyser's band sums and levels over two real spectra of 1024 points.
template <class Bin>
void BandLevels(Bin&& bin, float* levels)
{
    // Channels alternate in the output, so band b of channel c lands at 2 * b + c, the layout the
    // reference comparison also uses. The last bin of a band is included in its sum.
    for (ULONG channel = 0; channel < 2; ++channel) {
        for (ULONG b = 0; b < Spectrum::kBands; ++b) {
            float energy = 0.0f;
            for (ULONG k = Spectrum::kBandBins[b].firstBin; k <= Spectrum::kBandBins[b].lastBin; ++k) {
                const std::complex<float> x = bin(channel, k);
                energy += x.real() * x.real() + x.imag() * x.imag();
            }
            // The level is 20 times the logarithm of the scaled energy, not of an amplitude: an
            // energy of 524288 gives 0 dB, and a quarter of that about -12 dB. The reference below
            // uses the same formula.
            levels[2 * b + channel] = 20.0f * std::log10(energy * (2.0f / 1048576.0f));
        }
    }
}

// Times our analyser against an FFTW version that does the same work from interleaved frames to
// levels, then checks our levels against a slow double-precision transform of the same frames.
void BenchAnalyser()
{
    std::printf("\nSpectrum analyser: one measurement of 1024 stereo frames (us)\n");
    std::vector<float> frames(2 * Spectrum::kPoints);
    FillTone(frames, 2, 1000.0, 48000.0, 0.5);
    std::vector<float> noise(frames.size());
    FillNoise(noise, 9, 0.001f);
    for (size_t i = 0; i < frames.size(); ++i) {
        frames[i] += (i % 2 == 1 ? 0.5f : 1.0f) * noise[i];
    }

    // The state lives inside this zeroed byte block, which must therefore outlive the spectrum
    // pointer.
    std::unique_ptr<unsigned char[]> block(new unsigned char[Spectrum::GetStateSize()]());
    Spectrum* spectrum = AttachDspState<Spectrum>(block.get(), Spectrum::GetStateSize());
    spectrum->Init();
    float levels[Spectrum::kLevels];
    // Reading the levels is timed together with the processing, because the FFTW side also
    // computes its levels inside the timed call.
    const double ours = NsPerCall([&] {
        spectrum->Process(frames.data(), ULONG(frames.size()));
        spectrum->GetParam(ULONG(SpectrumParam::Levels), levels, sizeof(levels), nullptr);
    });

    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * Spectrum::kPoints));
    // A real transform of N points yields N / 2 + 1 complex bins, so two channels need 2 * 513 =
    // 1026 of them.
    fftwf_complex* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * 2 * (Spectrum::kPoints / 2 + 1)));
    const int length = int(Spectrum::kPoints);
    // One plan transforms both channels: the second one's input starts 1024 floats in and its
    // output 513 bins in. The copy loop below must therefore separate the interleaved channels,
    // and its time counts.
    fftwf_plan plan = fftwf_plan_many_dft_r2c(1, &length, 2, in, nullptr, 1, length, out, nullptr, 1, length / 2 + 1, FFTW_MEASURE);
    float fftwLevels[Spectrum::kLevels];
    const double theirs = NsPerCall([&] {
        for (ULONG f = 0; f < Spectrum::kPoints; ++f) {
            in[f] = frames[2 * f];
            in[Spectrum::kPoints + f] = frames[2 * f + 1];
        }
        fftwf_execute(plan);
        BandLevels([&](ULONG channel, ULONG k) {
            const fftwf_complex& x = out[channel * (Spectrum::kPoints / 2 + 1) + k];
            return std::complex<float>(x[0], x[1]);
        }, fftwLevels);
    });
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);

    // Agreement with a double-precision reference, over the levels above -100 dB.
    double worst = 0.0;
    for (ULONG channel = 0; channel < 2; ++channel) {
        for (ULONG b = 0; b < Spectrum::kBands; ++b) {
            double energy = 0.0;
            for (ULONG k = Spectrum::kBandBins[b].firstBin; k <= Spectrum::kBandBins[b].lastBin; ++k) {
                std::complex<double> sum;
                for (ULONG n = 0; n < Spectrum::kPoints; ++n) {
                    // The same reduction modulo the length as in Dft keeps the angle small and
                    // precise.
                    sum += double(frames[2 * n + channel]) * std::polar(1.0, -2.0 * kPi * double((k * n) % 1024) / 1024.0);
                }
                energy += std::norm(sum);
            }
            const double reference = 20.0 * std::log10(2.0 * energy / 1048576.0);
            // Near-silent bands are left out, where tiny absolute errors become large in dB. An
            // empty band, whose level is minus infinity, is skipped by the same test.
            if (reference > -100.0) {
                worst = std::max(worst, std::fabs(reference - levels[2 * b + channel]));
            }
        }
    }
    std::printf("  Spectrum %.2f us, FFTW real transform with the same band sums %.2f us (ratio %.2f)\n", ours / 1000.0,
                theirs / 1000.0, ours / theirs);
    std::printf("  levels against a double-precision reference: worst %.5f dB above -100 dB (goal 0.01)\n", worst);
}

struct Rates {
    double hit = 0.0;
    double falseAlarm = 0.0;
};

// Counts decisions separately over speech and quiet frames, up to the shorter of the two lists and
// without the first skipFrames. With 9 of 10 speech frames and 1 of 20 quiet frames marked, the
// rates are 0.9 and 0.05. A missing class gives a rate of 0 instead of a division by zero.
Rates Score(const std::vector<bool>& said, const std::vector<bool>& truth, size_t skipFrames)
{
    size_t hits = 0, speech = 0, alarms = 0, quiet = 0;
    for (size_t f = skipFrames; f < said.size() && f < truth.size(); ++f) {
        (truth[f] ? speech : quiet) += 1;
        (truth[f] ? hits : alarms) += said[f] ? 1 : 0;
    }
    return { double(hits) / double(std::max<size_t>(speech, 1)), double(alarms) / double(std::max<size_t>(quiet, 1)) };
}

// Runs a fresh detector over the signal, one decision per whole frame; a shorter tail is dropped.
// Each frame goes through the same order: samples in, filter, analyse, advance. Analyse takes the
// last two decisions as arguments, so the caller has to carry them along.
std::vector<bool> RunOurs(const std::vector<int16_t>& samples)
{
    std::unique_ptr<SpeechDetector> d(new SpeechDetector());
    d->Reset();
    std::vector<bool> said;
    SHORT previous = kNoiseWord, beforePrevious = kNoiseWord, frame = 0;
    for (size_t at = 0; at + SpeechDetector::kFrame <= samples.size(); at += SpeechDetector::kFrame) {
        std::memcpy(d->NewSamples(), samples.data() + at, SpeechDetector::kFrame * sizeof(SHORT));
        d->InputFilter();
        // The first frame is number 1. After 32767 the count goes on at 256, so it never overflows
        // a SHORT, and the numbers 1 to 255 occur only once, at the start.
        frame = frame == 32767 ? SHORT(256) : SHORT(frame + 1);
        const SHORT decision = d->Analyse(frame, previous, beforePrevious);
        d->Advance();
        // The older decision is saved before the newer one is replaced; the other way round both
        // would hold the same value.
        beforePrevious = previous;
        previous = decision;
        said.push_back(decision == kSpeechWord);
    }
    return said;
}

constexpr int kContenderFrame = 80;          // 10 ms at 8 kHz, the frame both libraries take

// speexdsp's preprocessor with its detector on: its own decision, and its speech probability taken at 80 %
// (its decision at the library's default thresholds marks nearly everything).
struct SpeexRun {
    std::vector<bool> decision;
    std::vector<bool> probable;
};

class SpeexDetector {
public:
    SpeexDetector() : m_state(speex_preprocess_state_init(kContenderFrame, 8000))
    {
        int on = 1;
        speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_VAD, &on);
    }
    ~SpeexDetector() { speex_preprocess_state_destroy(m_state); }
    // The object owns the library state and destroys it, so a copy would free it twice.
    SpeexDetector(const SpeexDetector&) = delete;
    SpeexDetector& operator=(const SpeexDetector&) = delete;

    bool Frame(const int16_t* samples, bool* probable)
    {
        // The preprocessor writes its cleaned signal back into the frame, so it works on a copy
        // and the caller's samples stay as they were for the next detector.
        spx_int16_t frame[kContenderFrame];
        std::memcpy(frame, samples, sizeof(frame));
        const bool said = speex_preprocess_run(m_state, frame) != 0;
        int probability = 0;
        // The probability is a percentage that belongs to the frame just run, so it is asked for
        // after the run.
        speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_GET_PROB, &probability);
        *probable = probability >= 80;
        return said;
    }

private:
    SpeexPreprocessState* m_state;
};

class WebrtcDetector {
public:
    WebrtcDetector() : m_apm(webrtc::AudioProcessing::Create())
    {
        m_apm->voice_detection()->Enable(true);
        m_apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood);
    }
    bool Frame(const int16_t* samples)
    {
        // The frame carries its own rate and channel count, here 8 kHz mono. The timestamp counts
        // samples and so moves on by 80 per frame.
        m_frame.UpdateFrame(0, m_timestamp, samples, kContenderFrame, 8000, webrtc::AudioFrame::kNormalSpeech,
                            webrtc::AudioFrame::kVadUnknown, 1);
        m_timestamp += kContenderFrame;
        m_apm->ProcessStream(&m_frame);
        // The answer refers to the frame processed last, so it has to be read before the next
        // call.
        return m_apm->voice_detection()->stream_has_voice();
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    webrtc::AudioFrame m_frame;
    uint32_t m_timestamp = 0;
};

// Collects both verdicts from a single pass, so that they come from the same detector state. A
// tail shorter than one frame is dropped.
SpeexRun RunSpeex(const std::vector<int16_t>& samples)
{
    SpeexDetector detector;
    SpeexRun run;
    for (size_t at = 0; at + kContenderFrame <= samples.size(); at += kContenderFrame) {
        bool probable = false;
        run.decision.push_back(detector.Frame(samples.data() + at, &probable));
        run.probable.push_back(probable);
    }
    return run;
}

std::vector<bool> RunWebrtc(const std::vector<int16_t>& samples)
{
    WebrtcDetector detector;
    std::vector<bool> said;
    for (size_t at = 0; at + kContenderFrame <= samples.size(); at += kContenderFrame) {
        said.push_back(detector.Frame(samples.data() + at));
    }
    return said;
}

// Scores every detector on the same corpora, with a new detector for each noise and SNR so that
// nothing adapted to one carries over to the next. The second part times single frames on a
// worst-case signal.
void BenchDetector(bool smoke)
{
    std::printf("\nSpeech detection at 8 kHz on the labelled corpus: hit rate / false-alarm rate, scored after each\n"
                "detector's first 0.5 s (the first 2 s are noise only). SpeechDetector: 8 ms frames, no hangover;\n"
                "speexdsp and webrtc: 10 ms frames.\n");
    std::printf("  %-8s %5s %16s %16s %16s %16s\n", "noise", "SNR", "SpeechDetector", "speexdsp", "speexdsp p>=0.8",
                "webrtc");
    for (const speech_corpus::Noise noise : { speech_corpus::Noise::White, speech_corpus::Noise::Pink, speech_corpus::Noise::Babble }) {
        for (const double snr : { 20.0, 10.0, 5.0, 0.0 }) {
            if (smoke && snr != 10.0) {
                continue;
            }
            const speech_corpus::Corpus corpus = speech_corpus::Make(noise, snr, 11, smoke ? 6.0 : 30.0);
            // 4000 samples are 0.5 s at 8 kHz. The libraries skip 4000 / 80 = 50 frames; with 8 ms
            // frames of 64 samples the division gives 62, or 496 ms.
            const Rates ours = Score(RunOurs(corpus.samples), corpus.speech, 4000 / SpeechDetector::kFrame);
            // The libraries' frames are longer than ours, so they need labels cut to 80 samples;
            // scored against the corpus's own labels, their frames would drift away from the
            // truth.
            const std::vector<bool> labels = corpus.Labels(kContenderFrame);
            const SpeexRun speexRun = RunSpeex(corpus.samples);
            const Rates speex = Score(speexRun.decision, labels, 4000 / kContenderFrame);
            const Rates probable = Score(speexRun.probable, labels, 4000 / kContenderFrame);
            const Rates webrtc = Score(RunWebrtc(corpus.samples), labels, 4000 / kContenderFrame);
            std::printf("  %-8s %3.0f dB %7.3f / %6.3f %7.3f / %6.3f %7.3f / %6.3f %7.3f / %6.3f\n",
                        speech_corpus::NoiseName(noise), snr, ours.hit, ours.falseAlarm, speex.hit, speex.falseAlarm,
                        probable.hit, probable.falseAlarm, webrtc.hit, webrtc.falseAlarm);
            std::fflush(stdout);
        }
    }

    // Full scale: every autocorrelation needs its rescaling passes. Per frame, set-up left out.
    std::vector<int16_t> loud(8000);
    std::mt19937 random(5);
    for (int16_t& x : loud) {
        // Each sample sits at one end of the 16-bit range, and the fixed seed repeats the same
        // sequence in every run.
        x = random() % 2 == 0 ? 32767 : -32768;
    }
    std::unique_ptr<SpeechDetector> ours(new SpeechDetector());
    ours->Reset();
    SHORT frame = 0, last = kNoiseWord;
    size_t at = 0;
    const double oursNs = NsPerCall([&] {
        std::memcpy(ours->NewSamples(), loud.data() + at, SpeechDetector::kFrame * sizeof(SHORT));
        // The modulus leaves out one frame's length, so that a whole frame always fits behind the
        // offset. For the 80-sample frames below, the offset runs 0, 80, up to 7840, and then
        // returns to 0 because 7840 + 80 = 7920 = 8000 - 80.
        at = (at + SpeechDetector::kFrame) % (loud.size() - SpeechDetector::kFrame);
        ours->InputFilter();
        frame = frame == 32767 ? SHORT(256) : SHORT(frame + 1);
        last = ours->Analyse(frame, last, last);
        ours->Advance();
    });
    SpeexDetector speex;
    WebrtcDetector webrtc;
    size_t speexAt = 0, webrtcAt = 0;
    bool probable = false;
    const double speexNs = NsPerCall([&] {
        speex.Frame(loud.data() + speexAt, &probable);
        speexAt = (speexAt + kContenderFrame) % (loud.size() - kContenderFrame);
    });
    const double webrtcNs = NsPerCall([&] {
        webrtc.Frame(loud.data() + webrtcAt);
        webrtcAt = (webrtcAt + kContenderFrame) % (loud.size() - kContenderFrame);
    });
    // Nanoseconds per frame divided by the frame's milliseconds are microseconds per second of
    // signal, which makes the different frame lengths comparable. At 2000 ns per 8 ms frame, 125
    // frames take 250 us, the same as 2000 / 8.
    std::printf("  time per frame, full-scale input: SpeechDetector %.2f us (8 ms), speexdsp %.2f us and webrtc %.2f us\n"
                "  (10 ms); per second of signal %.0f, %.0f and %.0f us\n",
                oursNs / 1000.0, speexNs / 1000.0, webrtcNs / 1000.0, oursNs / 8.0, speexNs / 10.0, webrtcNs / 10.0);
}

void BenchSpatial()
{
    std::printf("\nSpatial and the spatializer effect (ns per frame)\n");
    constexpr ULONG kFrames = 480;
    AlignedFloats buffer(2 * kFrames);
    FillNoise(buffer.span(), 3, 0.5f);
    for (const ULONG algorithm : { 0u, 1u, 2u }) {
        // Each algorithm starts from its own zeroed state, so no setting or fade is carried over
        // from the one before.
        std::unique_ptr<unsigned char[]> block(new unsigned char[Spatial::GetStateSize()]());
        Spatial* spatial = AttachDspState<Spatial>(block.get(), Spatial::GetStateSize());
        spatial->Init();
        const ULONG spread = 64;
        spatial->SetParam(ULONG(SpatialParam::Algorithm), &algorithm, sizeof(algorithm));
        spatial->SetParam(ULONG(SpatialParam::Spread), &spread, sizeof(spread));
        // These 500 calls pass 240000 frames through the state untimed, so the figure below is the
        // steady cost.
        for (int i = 0; i < 500; ++i) {
            spatial->Process(buffer.data(), buffer.data(), 2 * kFrames);        // past the fade
        }
        const double ns = NsPerCall([&] { spatial->Process(buffer.data(), buffer.data(), 2 * kFrames); }) / kFrames;
        std::printf("  Spatial algorithm %u: %.2f\n", algorithm, ns);
    }
    // The plain loop of the cross-mix, one frame at a time.
    const double scalar = NsPerCall([&] {
        float* x = buffer.data();
        for (ULONG f = 0; f < kFrames; ++f) {
            // Both samples are read before either is written, since the loop works in place and
            // the new right sample needs the old left one. A pair of 0.4 and 0.2 becomes 0.5 and
            // -0.4.
            const float left = x[2 * f], right = x[2 * f + 1];
            x[2 * f] = left + 0.5f * right;
            x[2 * f + 1] = -(right + 0.5f * left);
        }
    }) / kFrames;
    std::printf("  plain scalar cross-mix loop: %.2f\n", scalar);

    // The effect on the engine doubles: stereo in place, and the front pair of a six-channel ring.
    for (const ULONG channels : { 2u, 6u }) {
        MixRig rig(RingFormat { .rate = 48000, .channels = channels }, 9600 * 3);
        qhda::SpatializerSettings settings { .Size = 24, .SessionSec = 0, .Reserved = 0, .Algorithm = 2, .Spread = 64, .State = 1 };
        ChainEntry entry = EntryFor(EffectClass::Spatializer, CreateSpatializerEffect);
        // The entry only points at the settings, which are declared in this scope and so live
        // until after the teardown.
        entry.extra = &settings;
        EffectModule* effect = rig.engine.Build(entry, &rig.adapter);
        effect->Request(ULONG(SpatializerRequest::SetSettingsAndState), 0, 0, &settings);
        std::vector<float> words(kFrames * channels);
        FillNoise(words, 4, 0.5f);
        // One call plays 480 frames whatever the channel count, so the division gives time per
        // frame, not per sample.
        const double ns = NsPerCall([&] { rig.Play(words); }) / kFrames;
        std::printf("  SpatializerEffect, %u channels (a whole engine pass of the doubles): %.2f\n", channels, ns);
        rig.engine.Teardown();
    }
}

}  // namespace

// All options are applied before the first measurement, and an unknown one ends the program with
// status 2 before anything runs. Only the detector part takes the smoke flag, for shorter and
// fewer corpora; the others are shortened through g_minSeconds alone.
int main(int argc, char** argv)
{
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
            // This leaves rounds of 0.4 ms in NsPerCall and 0.2 ms side by side, enough to
            // exercise the code but too short for steady figures.
            g_minSeconds = 0.002;
        } else if (std::strcmp(argv[i], "--sse") == 0) {
            // The vector set is chosen here, ahead of the benches, because they initialise their
            // transforms and effects later.
            SetDspVectorSet(DspVectorSet::Sse);
        } else {
            std::fprintf(stderr, "usage: voice_dsp_bench [--smoke] [--sse]\n");
            return 2;
        }
    }
    BenchTransforms();
    BenchAnalyser();
    BenchDetector(smoke);
    BenchSpatial();
    return 0;
}
