// The voice core's quality beside the libraries a user would pick instead, on seeded scenes at 16 kHz.
// Every output is aligned to its input by cross-correlation before it is measured. Reported, not gated.
//
// Noise suppression: corpus speech in white, pink and babble noise at 0, 5, 10 and 15 dB; segmental SNR
// improvement (20 ms frames, each clamped to -10..35 dB, speech frames only) and the attenuation of the
// noise in pauses.
// Echo: far-end speech through a room (a 40 ms tail after the bulk delay, and a 120 ms one), double talk
// from 12 to 18 s, the echo path changed at 20 s: ERLE of the linear stage and of the full output in
// far-end single talk, time to 20 dB, near-end attenuation in double talk, re-convergence.
// Directivity: a broadside talker against an interferer at 30, 60, 90 degrees or a diffuse field on
// pairs 127 and 50 mm apart, talker and interferer taking turns: target-to-interferer gain over the
// first microphone per octave (500 Hz to 4 kHz) and wideband, beside a delay-and-sum and the library's
// beamformer.
//
// voice_quality [--smoke]   (--smoke: short scenes, one case of each kind)
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "voice_contenders.h"
#include "voice_scenes.h"

namespace {

using voice::Contender;
using voice::Job;

constexpr size_t kSecond = voice::kRate;
constexpr size_t kSegFrame = 320;          // 20 ms
// 75 ms at 16 kHz, the longest delay Lag() looks for. It also serves as the margin left at the end
// of a signal, where Shift() has no samples to move in.
constexpr size_t kMaxLag = 1200;
constexpr double kPi = 3.14159265358979323846;

// Takes a ratio of powers, so 100 gives 20 dB. The floor turns a zero ratio into -300 dB instead
// of minus infinity.
double Db(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-30)); }

// The lag (0..kMaxLag) at which out best matches ref, from the normalised cross-correlation over the
// stretch [from, to) of ref.
size_t Lag(const std::vector<float>& out, const std::vector<float>& ref, size_t from, size_t to)
{
    size_t best = 0;
    // Below any possible score, so lag 0 is always taken first. Later lags must be strictly
    // better, so a silent output, scoring 0 throughout, returns 0.
    double bestScore = -1.0;
    to = std::min(to, ref.size());
    for (size_t lag = 0; lag <= kMaxLag; ++lag) {
        // The small start value keeps the division below defined when the output is silent over
        // the stretch.
        double xy = 0.0, yy = 1e-9;
        for (size_t n = from; n < to && n + lag < out.size(); ++n) {
            xy += double(out[n + lag]) * ref[n];
            yy += double(out[n + lag]) * out[n + lag];
        }
        // The energy of ref is left out because it hardly changes with the lag and so does not
        // affect which one wins. The absolute value lets an output of reversed polarity align as
        // well.
        const double score = std::fabs(xy) / std::sqrt(yy);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

std::vector<float> Shift(const std::vector<float>& out, size_t lag)
{
    // The length is kept and the last lag samples stay zero. A measurement that ran into them
    // would take them for perfect suppression.
    std::vector<float> y(out.size(), 0.0f);
    for (size_t n = 0; n + lag < out.size(); ++n) {
        y[n] = out[n + lag];
    }
    return y;
}

double Energy(const std::vector<float>& x, size_t at, size_t n)
{
    double sum = 0.0;
    // A sum, not a mean, so thresholds set against it must scale with n. A window that runs past
    // the end just counts fewer samples.
    for (size_t i = at; i < at + n && i < x.size(); ++i) {
        sum += double(x[i]) * x[i];
    }
    return sum;
}

double EnergyOfDifference(const std::vector<float>& a, const std::vector<float>& b, size_t at, size_t n)
{
    double sum = 0.0;
    // Only the length of a is checked, so b must be at least as long.
    for (size_t i = at; i < at + n && i < a.size(); ++i) {
        const double d = double(a[i]) - b[i];
        sum += d * d;
    }
    return sum;
}

std::vector<const Contender*> Of(Job job)
{
    std::vector<const Contender*> list;
    for (const Contender& c : voice::Contenders()) {
        if (c.job == job) {
            // Points into the list voice::Contenders() hands out, which has to outlive the
            // returned vector.
            list.push_back(&c);
        }
    }
    return list;
}

// ---- Noise suppression ----------------------------------------------------------------------------

struct NoiseFigures {
    double segSnrGain;
    double pauseDb;
};

NoiseFigures MeasureNoise(const voice::Speech& speech, const std::vector<float>& noisy, const std::vector<float>& out)
{
    // Aligned to the noisy input, skipping the first 2 s in which a processor may still be
    // adapting.
    const size_t lag = Lag(out, noisy, 2 * kSecond, std::min(noisy.size(), 8 * kSecond));
    const std::vector<float> y = Shift(out, lag);
    const auto clamp = [](double db) { return std::clamp(db, -10.0, 35.0); };
    double in = 0.0, outSum = 0.0;
    size_t frames = 0;
    double pauseIn = 0.0, pauseOut = 0.0;
    // Leaves out the stretch that Shift() may have filled with zeros. The subtraction is unsigned,
    // so the scene must be longer than kMaxLag; the shortest one, 6 s, is 96000 samples.
    const size_t end = noisy.size() - kMaxLag;
    for (size_t at = 0; at + kSegFrame <= end; at += kSegFrame) {
        const size_t active = size_t(std::count(speech.active.begin() + long(at), speech.active.begin() + long(at + kSegFrame), true));
        // A frame counts as speech when at least 160 of its 320 samples are active. Frames with
        // fewer go into the pause figures only if they pass the stricter test below.
        if (2 * active >= kSegFrame) {
            const double s = Energy(speech.x, at, kSegFrame);
            in += clamp(Db(s / std::max(EnergyOfDifference(noisy, speech.x, at, kSegFrame), 1e-9)));
            // The error is measured against the clean speech, so damage to the speech counts as
            // much as noise left in. An output of pure silence has an error equal to the speech
            // and scores 0 dB, which at 5 dB input SNR is a loss of about 5 dB.
            outSum += clamp(Db(s / std::max(EnergyOfDifference(y, speech.x, at, kSegFrame), 1e-9)));
            ++frames;
        }
        // Pauses: no speech within 100 ms either side, after 3 s of learning.
        const size_t guard = kSecond / 10;
        // Held at 0 because the index is unsigned and would wrap for frames near the start.
        const size_t a = at >= guard ? at - guard : 0;
        const size_t b = std::min(speech.active.size(), at + kSegFrame + guard);
        if (at >= 3 * kSecond && std::none_of(speech.active.begin() + long(a), speech.active.begin() + long(b), [](bool v) { return v; })) {
            pauseIn += Energy(noisy, at, kSegFrame);
            pauseOut += Energy(y, at, kSegFrame);
        }
    }
    // The gain is the mean over speech frames of output SNR minus input SNR, positive when the
    // processor helped, and 0 if there were no such frames. The pause figure compares total
    // energies, so louder pauses weigh more.
    return { frames == 0 ? 0.0 : (outSum - in) / double(frames), Db(pauseIn / std::max(pauseOut, 1e-9)) };
}

void NoiseSuppression(bool smoke)
{
    const double seconds = smoke ? 6.0 : 20.0;
    const voice::Speech speech = voice::MakeSpeech(seconds, 21);
    const std::vector<double> snrs = smoke ? std::vector<double> { 5.0 } : std::vector<double> { 0.0, 5.0, 10.0, 15.0 };
    const std::vector<speech_corpus::Noise> kinds = smoke ? std::vector<speech_corpus::Noise> { speech_corpus::Noise::Pink }
                                                          : std::vector<speech_corpus::Noise> { speech_corpus::Noise::White, speech_corpus::Noise::Pink, speech_corpus::Noise::Babble };
    std::printf("Noise suppression: corpus speech (RMS 3000 over its bursts, %.0f s) in noise; per input SNR the segmental SNR\n"
                "improvement (dB) / the noise attenuation in pauses (dB)\n", seconds);
    for (speech_corpus::Noise kind : kinds) {
        std::printf("\n  %-54s", (std::string(speech_corpus::NoiseName(kind)) + " noise").c_str());
        for (double snr : snrs) {
            std::printf("  %9.0f dB", snr);
        }
        std::printf("\n");
        std::vector<std::vector<float>> inputs;
        for (double snr : snrs) {
            // The noise level is set from the speech RMS of 3000: 5 dB asks for about 1687 and 15
            // dB for about 533. The seed is the same for each SNR, so the rows differ in level
            // rather than in the noise drawn.
            const std::vector<float> noise = voice::MakeNoise(kind, speech.x.size(), 3000.0 / std::pow(10.0, snr / 20.0), 22);
            std::vector<float> noisy(speech.x.size());
            for (size_t n = 0; n < noisy.size(); ++n) {
                noisy[n] = speech.x[n] + noise[n];
            }
            inputs.push_back(noisy);
        }
        for (const Contender* c : Of(Job::NoiseSuppression)) {
            std::printf("  %-54s", c->name.c_str());
            for (const std::vector<float>& noisy : inputs) {
                voice::Input in;
                in.mic = noisy;
                // Silent but of full length, since a processor may read the far end whether or not
                // it cancels echo, as OursEngine does.
                in.far.assign(noisy.size(), 0.0f);
                // A new processor for each input, so what it learned at one SNR does not help it
                // at the next.
                const auto p = c->make(voice::Setup {});
                const NoiseFigures f = MeasureNoise(speech, noisy, voice::Process(*p, in));
                std::printf("  %+5.1f/%5.1f", f.segSnrGain, f.pauseDb);
            }
            std::printf("\n");
        }
    }
}

// ---- Echo -----------------------------------------------------------------------------------------

struct EchoScene {
    std::vector<float> far, echo, near, mic;
    size_t change;             // the echo path changes here
    size_t talkFrom, talkTo;   // double talk
};

EchoScene MakeEchoScene(double seconds, size_t tail)
{
    EchoScene s;
    const size_t n = size_t(seconds * kSecond);
    s.far = voice::MakeSpeech(seconds, 31).x;
    // The three times are fractions of a 30 s timeline, so a short scene keeps its shape: at 6 s
    // the double talk runs from 2.4 to 3.6 s and the path changes at 4 s.
    s.change = size_t(double(n) * 20.0 / 30.0);
    s.talkFrom = size_t(double(n) * 12.0 / 30.0);
    s.talkTo = size_t(double(n) * 18.0 / 30.0);
    // The two paths differ only in their seed. The level passed falls with the square root of the
    // tail: 0.08 for 640 samples, about 0.046 for 1920.
    const std::vector<float> before = voice::Convolve(s.far, voice::RoomResponse(voice::kBulkDelay, tail, 0.08 * std::sqrt(640.0 / double(tail)), 32));
    const std::vector<float> after = voice::Convolve(s.far, voice::RoomResponse(voice::kBulkDelay, tail, 0.08 * std::sqrt(640.0 / double(tail)), 33));
    const voice::Speech talker = voice::MakeSpeech(seconds, 34, 2500.0);
    const std::vector<float> noise = voice::MakeNoise(speech_corpus::Noise::Pink, n, 10.0, 35);
    s.echo.resize(n);
    s.near.assign(n, 0.0f);
    s.mic.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Both paths were convolved over the whole far-end signal, so at the switch the new echo
        // already carries its full tail and does not build up from silence.
        s.echo[i] = i < s.change ? before[i] : after[i];
        if (i >= s.talkFrom && i < s.talkTo) {
            // Outside the double talk near stays exactly zero, which Erle() relies on to recognise
            // echo-only frames.
            s.near[i] = talker.x[i];
        }
        s.mic[i] = s.echo[i] + s.near[i] + noise[i];
    }
    return s;
}

// ERLE over the echo-only frames (echo above a floor, no near-end talk) of [from, to).
double Erle(const EchoScene& s, const std::vector<float>& y, size_t from, size_t to)
{
    double e = 0.0, r = 0.0;
    // Energy() sums over the frame, so the squared RMS of 100 is multiplied by the 320 samples.
    const double floor = 1e4 * double(kSegFrame);              // echo RMS above 100
    for (size_t at = from; at + kSegFrame <= to; at += kSegFrame) {
        const double echo = Energy(s.echo, at, kSegFrame);
        if (echo > floor && Energy(s.near, at, kSegFrame) == 0.0) {
            e += echo;
            // What remains includes the microphone noise, and that limits the figure: an echo of
            // RMS 1000 brought down to the untouched noise of RMS 10 reads 40 dB.
            r += Energy(y, at, kSegFrame);
        }
    }
    // NaN means that no frame qualified, which is different from 0 dB. TimeTo20Db() passes over
    // such windows and PrintFigure() shows a dash.
    return e == 0.0 ? NAN : Db(e / std::max(r, 1e-9));
}

// The first time from `from` at which the ERLE over the trailing 0.5 s reaches 20 dB; NaN if never.
double TimeTo20Db(const EchoScene& s, const std::vector<float>& y, size_t from, size_t to)
{
    // The clock starts with the first echo.
    size_t start = from;
    // Far-end silence at the start of the stretch is not charged to the canceller. The search
    // moves in 20 ms frames and uses the same floor as Erle().
    while (start < to && Energy(s.echo, start, kSegFrame) < 1e4 * double(kSegFrame)) {
        start += kSegFrame;
    }
    // at is the end of the trailing window, which never reaches back before start. The smallest
    // possible result is therefore 0.5 s, and results move in steps of 20 ms.
    for (size_t at = start + kSecond / 2; at + kSegFrame <= to; at += kSegFrame) {
        const double erle = Erle(s, y, at - kSecond / 2, at);
        if (!std::isnan(erle) && erle >= 20.0) {
            return double(at - start) / double(kSecond);
        }
    }
    return NAN;
}

// One column of the echo table (" %8.xf"); a figure that was never reached shows as "-".
void PrintFigure(double v, const char* format)
{
    if (std::isnan(v)) {
        std::printf(" %8s", "-");
    } else {
        // The format must take exactly one double and print nine characters, as the dash does, or
        // the columns drift apart.
        std::printf(format, v);
    }
}

void Echo(bool smoke)
{
    const double seconds = smoke ? 6.0 : 30.0;
    std::printf("\nEcho: far-end corpus speech through a room after the %zu-sample bulk delay, near-end talk %.0f-%.0f s, the\n"
                "echo path changed at %.0f s, pink noise 70 dB below full scale. ERLE over echo-only frames (dB); times from the\n"
                "first echo or the change (s, the end of the first 0.5 s window reaching 20 dB); near-end attenuation in\n"
                "double talk (dB, residual echo included). speexdsp's residual-echo suppression runs in its denoiser, set\n"
                "to no noise attenuation where noise suppression is not asked for.\n",
                voice::kBulkDelay, seconds * 0.4, seconds * 0.6, seconds * 2 / 3);
    for (size_t tail : { size_t(640), size_t(1920) }) {
        if (smoke && tail != 640) {
            break;
        }
        const EchoScene s = MakeEchoScene(seconds, tail);
        // Dividing by 16 samples per millisecond gives 40 and 120 ms.
        std::printf("\n  tail %zu ms %-58s %8s %8s %8s %8s %8s %8s %8s\n", tail / 16, "", "ERLE lin", "ERLE out", "t20 lin", "t20 out",
                    "near att", "re-c lin", "re-c out");
        std::vector<const Contender*> list = Of(Job::Echo);
        const std::vector<const Contender*> path = Of(Job::VoicePath);
        list.insert(list.end(), path.begin(), path.end());
        voice::Input in;
        in.mic = s.mic;
        in.far = s.far;
        // ERLE is read over the last third before the double talk, once the canceller has had time
        // to settle: from 8 to 12 s in the full scene, from 1.6 to 2.4 s in the short one.
        const size_t singleFrom = size_t(double(s.talkFrom) * 8.0 / 12.0);
        for (const Contender* c : list) {
            const auto p = c->make(voice::Setup {});
            std::vector<float> linear;
            const std::vector<float> raw = voice::Process(*p, in, &linear);
            // Aligned on the near-end talk, since that is what a canceller should let through; the
            // echo, being removed, would give a poor match.
            const size_t lag = Lag(raw, s.near, s.talkFrom, s.talkTo);
            const std::vector<float> y = Shift(raw, lag);
            // The linear signal gets its own lag, as it may leave the processor with a different
            // delay than the full output.
            const std::vector<float> lin = linear.empty() ? linear : Shift(linear, Lag(linear, s.near, s.talkFrom, s.talkTo));
            // Positive when the output is quieter than the near-end talk alone. Echo left in the
            // output raises its energy and so lowers the figure: 3 dB means half the energy came
            // out.
            const double nearAtt = Db(Energy(s.near, s.talkFrom, s.talkTo - s.talkFrom) / std::max(Energy(y, s.talkFrom, s.talkTo - s.talkFrom), 1e-9));
            std::printf("  %-70s", c->name.c_str());
            PrintFigure(lin.empty() ? NAN : Erle(s, lin, singleFrom, s.talkFrom), " %8.1f");
            PrintFigure(Erle(s, y, singleFrom, s.talkFrom), " %8.1f");
            PrintFigure(lin.empty() ? NAN : TimeTo20Db(s, lin, 0, s.talkFrom), " %8.2f");
            PrintFigure(TimeTo20Db(s, y, 0, s.talkFrom), " %8.2f");
            std::printf(" %8.1f", nearAtt);
            // Stops kMaxLag before the end, because the zeros Shift() leaves there would read as
            // perfect cancellation.
            PrintFigure(lin.empty() ? NAN : TimeTo20Db(s, lin, s.change, s.mic.size() - kMaxLag), " %8.2f");
            PrintFigure(TimeTo20Db(s, y, s.change, s.mic.size() - kMaxLag), " %8.2f");
            std::printf("\n");
        }
    }
}

// ---- Directivity ----------------------------------------------------------------------------------

void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Puts the samples into bit-reversed order, j being i with its bits mirrored: for n = 8, i = 1
    // pairs with 4 and i = 3 with 6. Swapping only when i < j keeps a pair from being swapped
    // back. The length must be a power of two.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    // Each pass joins pairs of finished half-length transforms into one of length len, in place,
    // until a single transform spans the whole array.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * kPi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// 32 ms at 16 kHz, which makes the bins 31.25 Hz wide. Fft() needs it to be a power of two.
constexpr size_t kSpectrum = 512;

// Power spectrum summed over the Hann-windowed frames (hop 256) lying wholly inside the marked samples.
std::vector<double> SpectrumOf(const std::vector<float>& x, const std::vector<bool>& mark)
{
    std::vector<double> power(kSpectrum / 2 + 1, 0.0);
    std::vector<std::complex<double>> a(kSpectrum);
    for (size_t at = 0; at + kSpectrum <= x.size() && at + kSpectrum <= mark.size(); at += kSpectrum / 2) {
        // A frame that is only partly marked would mix the talker with the interferer, so it is
        // dropped whole.
        if (!std::all_of(mark.begin() + long(at), mark.begin() + long(at + kSpectrum), [](bool v) { return v; })) {
            continue;
        }
        for (size_t i = 0; i < kSpectrum; ++i) {
            a[i] = x[at + i] * (0.5 - 0.5 * std::cos(2 * kPi * double(i) / kSpectrum));
        }
        Fft(a);
        for (size_t k = 0; k <= kSpectrum / 2; ++k) {
            // The sum is not divided by the number of frames. Directivity() only compares ratios
            // taken over the same marks, where the count cancels.
            power[k] += std::norm(a[k]);
        }
    }
    return power;
}

double Band(const std::vector<double>& p, double lo, double hi)
{
    // Starts just above zero so that an empty band can still be divided by.
    double sum = 1e-30;
    for (size_t k = 0; k < p.size(); ++k) {
        const double f = double(k) * voice::kRate / kSpectrum;
        // The upper edge is excluded, so neighbouring bands share no bin. The 500 Hz octave, 353.6
        // to 707.1 Hz, takes bins 12 to 22.
        if (f >= lo && f < hi) {
            sum += p[k];
        }
    }
    return sum;
}

struct Interferer {
    const char* name;
    double angle;              // NaN: diffuse
    bool inverted;             // the second microphone's polarity reversed
};

void Directivity(bool smoke)
{
    const double seconds = smoke ? 8.0 : 24.0;
    const voice::Speech target = voice::MakeSpeech(seconds, 41);
    const voice::Speech other = voice::MakeSpeech(seconds, 42);
    const size_t n = target.x.size();
    // Talker and interferer take turns: the interferer speaks only in the talker's pauses, 100 ms clear
    // of its bursts; the figures come from the stretches where one of them is alone.
    const size_t guard = kSecond / 10;
    std::vector<bool> nearTarget(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (target.active[i]) {
            // Widens each active sample by 1600 samples either way, cut off at the ends of the
            // signal; the comparison before the subtraction keeps the unsigned index from
            // wrapping.
            std::fill(nearTarget.begin() + long(i >= guard ? i - guard : 0), nearTarget.begin() + long(std::min(n, i + guard)), true);
        }
    }
    // The talker's own activity is enough for targetOnly, because the interferer is silent
    // wherever nearTarget is set.
    std::vector<bool> targetOnly(target.active), interfererOnly(n);
    for (size_t i = 0; i < n; ++i) {
        // The first 2 s have no interferer, so adaptive processors start on the talker and room
        // noise alone.
        interfererOnly[i] = !nearTarget[i] && i >= 2 * kSecond;
    }
    const std::vector<Interferer> interferers = smoke ? std::vector<Interferer> { { "60 deg", 60.0, false } }
                                                      : std::vector<Interferer> { { "30 deg", 30.0, false }, { "60 deg", 60.0, false },
                                                                                  { "90 deg", 90.0, false }, { "diffuse", NAN, false },
                                                                                  { "60 deg, mic 2 inverted", 60.0, true } };
    const double octaves[4] = { 500.0, 1000.0, 2000.0, 4000.0 };
    std::printf("\nDirectivity: a broadside talker (corpus speech) against an interferer, taking turns, %.0f s; target-to-interferer\n"
                "gain over the first microphone (dB) per octave and wideband (100 Hz-7 kHz)\n", seconds);
    for (int spacing : { 127, 50 }) {
        if (smoke && spacing != 127) {
            break;
        }
        for (const Interferer& it : interferers) {
            std::vector<float> stereo(2 * n, 0.0f);
            voice::AddPlaneWave(stereo, target.x, 0.0, spacing);
            std::vector<float> gated(n, 0.0f);
            for (size_t i = 0; i < n; ++i) {
                gated[i] = interfererOnly[i] ? 1.0f : 0.0f;
            }
            if (std::isnan(it.angle)) {
                std::vector<float> field(2 * n, 0.0f);
                voice::AddDiffuse(field, speech_corpus::Noise::Pink, 2000.0, spacing, 43);
                for (size_t i = 0; i < 2 * n; ++i) {
                    // field is interleaved, so samples 6 and 7 both belong to frame 3 of the gate.
                    stereo[i] += field[i] * gated[i / 2];
                }
            } else {
                // The other talker, heard only in its turns.
                std::vector<float> source(n);
                for (size_t i = 0; i < n; ++i) {
                    source[i] = other.x[i] * gated[i];
                }
                voice::AddPlaneWave(stereo, source, it.angle, spacing);
            }
            // A small level of room noise on each microphone, uncorrelated.
            const std::vector<float> hiss1 = voice::MakeNoise(speech_corpus::Noise::White, n, 3.0, 44);
            const std::vector<float> hiss2 = voice::MakeNoise(speech_corpus::Noise::White, n, 3.0, 45);
            for (size_t i = 0; i < n; ++i) {
                stereo[2 * i] += hiss1[i];
                stereo[2 * i + 1] += hiss2[i];
                if (it.inverted) {
                    // Applied after everything has been added, so the talker is inverted on this
                    // microphone too. A plain mean of the two then cancels the broadside talker it
                    // should keep.
                    stereo[2 * i + 1] = -stereo[2 * i + 1];
                }
            }
            std::vector<float> first(n);
            for (size_t i = 0; i < n; ++i) {
                first[i] = stereo[2 * i];
            }
            // The first microphone's spectra over the same marks are the baseline that each
            // contender's gain is measured against.
            const std::vector<double> micT = SpectrumOf(first, targetOnly), micI = SpectrumOf(first, interfererOnly);
            std::printf("\n  %d mm, interferer %-46s %7s %7s %7s %7s %9s\n", spacing, it.name, "500 Hz", "1 kHz", "2 kHz", "4 kHz", "wideband");
            voice::Input in;
            in.channels = 2;
            in.mic = stereo;
            in.far.assign(n, 0.0f);
            for (const Contender* c : Of(Job::TwoMicrophones)) {
                const auto p = c->make(voice::Setup { spacing });
                const std::vector<float> raw = voice::Process(*p, in);
                std::printf("  %-70s", c->name.c_str());
                // An empty output is how a contender reports that it cannot work with this
                // spacing; its row ends here and the others go on.
                if (raw.empty()) {
                    std::printf(" refused the geometry\n");
                    continue;
                }
                const std::vector<float> y = Shift(raw, Lag(raw, first, 2 * kSecond, std::min(n, 10 * kSecond)));
                const std::vector<double> outT = SpectrumOf(y, targetOnly), outI = SpectrumOf(y, interfererOnly);
                const auto gain = [&](double lo, double hi) {
                    // The target-to-interferer ratio at the output over that at the microphone. A
                    // plain change of volume cancels out; if the ratio rises from 1 to 4, the gain
                    // is 6 dB.
                    return Db(Band(outT, lo, hi) / Band(outI, lo, hi) / (Band(micT, lo, hi) / Band(micI, lo, hi)));
                };
                for (double f : octaves) {
                    // The edges lie half an octave either side of the centre, so the 4 kHz column
                    // covers about 2828 to 5657 Hz.
                    std::printf(" %7.1f", gain(f / std::sqrt(2.0), f * std::sqrt(2.0)));
                }
                std::printf(" %9.1f\n", gain(100.0, 7000.0));
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            // Any other argument ends the program with status 2 before a scene is made, so a
            // mistyped option does not start the long run.
            std::fprintf(stderr, "usage: voice_quality [--smoke]\n");
            return 2;
        }
    }
    NoiseSuppression(smoke);
    Echo(smoke);
    Directivity(smoke);
    return 0;
}
