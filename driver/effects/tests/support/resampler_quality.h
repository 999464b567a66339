#pragma once
// Quality measurements of a sample-rate converter, shared by the unit tests and the quality program:
// passband ripple, alias and image rejection of single tones, and the SNR of a logarithmic sweep.
//
// A converter is given as a function from a whole mono signal at the input rate to what it produced at
// the output rate (streaming converters run their input through in pieces and flush nothing: the
// measurements look at the middle of the output only).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

namespace quality {

constexpr double kPi = 3.14159265358979323846;

using Converter = std::function<std::vector<float>(const std::vector<float>& input)>;

struct Job {
    double inputRate;
    double outputRate;
    double passbandHz;     // edge of the band the figures are about
};

inline double Db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-15)); }

inline double BesselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 300 && term > 1e-21 * sum; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

inline void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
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
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> unit = std::polar(1.0, -2.0 * kPi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t j = 0; j < len / 2; ++j) {
                const std::complex<double> u = a[i + j];
                const std::complex<double> v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= unit;
            }
        }
    }
}

inline std::vector<float> Tone(double hz, double rate, size_t frames, double amplitude)
{
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i) {
        x[i] = float(amplitude * std::sin(2.0 * kPi * hz * double(i) / rate));
    }
    return x;
}

// Amplitude of the sinusoid at hz in x[first, first + count), by least squares on sine, cosine and DC.
inline double ToneAmplitude(const std::vector<float>& x, size_t first, size_t count, double hz, double rate)
{
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
    const double n = double(count);
    for (size_t i = first; i < first + count; ++i) {
        const double w = 2.0 * kPi * hz * double(i) / rate;
        const double s = std::sin(w), c = std::cos(w), v = x[i];
        ss += s * s; cc += c * c; sc += s * c; s1 += s; c1 += c;
        xs += v * s; xc += v * c; x1 += v;
    }
    // Normal equations of [s c 1] (3 x 3), solved by Cramer's rule.
    const double m[3][3] = { { ss, sc, s1 }, { sc, cc, c1 }, { s1, c1, n } };
    const double r[3] = { xs, xc, x1 };
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coefficient[2];
    for (int k = 0; k < 2; ++k) {
        double t[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                t[i][j] = j == k ? r[i] : m[i][j];
            }
        }
        coefficient[k] = det(t) / d;
    }
    return std::hypot(coefficient[0], coefficient[1]);
}

struct ToneProducts {
    double toneDb;         // level of the tone itself at the output (-300 when it is above the output Nyquist)
    double passbandDb;     // strongest other component up to the passband edge
    double fullBandDb;     // strongest other component up to the output Nyquist
};

constexpr size_t kSpectrumPoints = 32768;
constexpr double kSpectrumBeta = 20.0;         // window sidelobes far below any converter's products
constexpr size_t kGuardBins = 12;              // about the window's main lobe

// One tone of amplitude 0.5 at hz through the converter; levels relative to the input tone.
inline ToneProducts MeasureTone(const Converter& convert, const Job& job, double hz)
{
    constexpr double kAmplitude = 0.5;
    const size_t settle = 4096;
    const size_t inputFrames = size_t(double(kSpectrumPoints + 2 * settle) * job.inputRate / job.outputRate) + 2 * settle;
    const std::vector<float> out = convert(Tone(hz, job.inputRate, inputFrames, kAmplitude));
    ToneProducts result { .toneDb = -300, .passbandDb = -300, .fullBandDb = -300 };
    if (out.size() < settle + kSpectrumPoints) {
        return { .toneDb = -300, .passbandDb = 300, .fullBandDb = 300 };
    }
    std::vector<std::complex<double>> spectrum(kSpectrumPoints);
    double windowSum = 0;
    const double i0 = BesselI0(kSpectrumBeta);
    for (size_t i = 0; i < kSpectrumPoints; ++i) {
        const double u = 2.0 * (double(i) + 0.5) / double(kSpectrumPoints) - 1.0;
        const double w = BesselI0(kSpectrumBeta * std::sqrt(std::max(0.0, 1.0 - u * u))) / i0;
        windowSum += w;
        spectrum[i] = w * double(out[settle + i]);
    }
    Fft(spectrum);
    const double reference = kAmplitude * windowSum / 2.0;
    const double binHz = job.outputRate / double(kSpectrumPoints);
    const bool toneInBand = hz < job.outputRate / 2.0;
    const double toneBin = hz / binHz;
    for (size_t b = kGuardBins; b <= kSpectrumPoints / 2; ++b) {
        const double level = Db(std::abs(spectrum[b]) / reference);
        if (toneInBand && std::fabs(double(b) - toneBin) <= double(kGuardBins)) {
            result.toneDb = std::max(result.toneDb, level);
            continue;
        }
        result.fullBandDb = std::max(result.fullBandDb, level);
        if (double(b) * binHz <= job.passbandHz) {
            result.passbandDb = std::max(result.passbandDb, level);
        }
    }
    return result;
}

// Peak-to-peak gain in dB of tones from 20 Hz to the passband edge, log spaced.
inline double PassbandRippleDb(const Converter& convert, const Job& job, int tones)
{
    const size_t settle = 4096, count = 16384;
    const size_t inputFrames = size_t(double(count + 2 * settle) * job.inputRate / job.outputRate) + 2 * settle;
    double high = -1e9, low = 1e9;
    for (int t = 0; t < tones; ++t) {
        const double hz = 20.0 * std::pow(job.passbandHz / 20.0, double(t) / double(std::max(tones - 1, 1)));
        const std::vector<float> out = convert(Tone(hz, job.inputRate, inputFrames, 0.5));
        if (out.size() < settle + count) {
            return 300;
        }
        const double db = Db(ToneAmplitude(out, settle, count, hz, job.outputRate) / 0.5);
        high = std::max(high, db);
        low = std::min(low, db);
    }
    return high - low;
}

struct Rejection {
    double passbandDb;     // strongest product inside the passband over every tone, as a positive figure
    double fullBandDb;     // strongest product anywhere up to the output Nyquist
};

// Tones spread over the input band up to topHz (0: up to the input Nyquist).
inline Rejection AliasRejection(const Converter& convert, const Job& job, int tones, double topHz = 0)
{
    double passband = -300, fullBand = -300;
    const double top = topHz > 0 ? topHz : job.inputRate / 2.0;
    for (int t = 0; t < tones; ++t) {
        const double hz = top * (double(t) + 0.61) / double(tones);
        const ToneProducts p = MeasureTone(convert, job, hz);
        passband = std::max(passband, p.passbandDb);
        fullBand = std::max(fullBand, p.fullBandDb);
    }
    return { .passbandDb = -passband, .fullBandDb = -fullBand };
}

// A logarithmic sweep from 20 Hz to the passband edge over `seconds`, against the ideal sweep at the
// output rate delayed by the converter's measured delay (integer by correlation, then the fraction by
// a golden-section search).
inline double SweepSnrDb(const Converter& convert, const Job& job, double seconds)
{
    const double f1 = 20.0, f2 = job.passbandHz, amplitude = 0.5;
    const double k = std::log(f2 / f1) / seconds;
    auto sweep = [&](double t) { return t < 0 || t > seconds ? 0.0 : amplitude * std::sin(2.0 * kPi * f1 * (std::exp(k * t) - 1.0) / k); };
    std::vector<float> input(size_t(seconds * job.inputRate));
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = float(sweep(double(i) / job.inputRate));
    }
    const std::vector<float> out = convert(input);
    // From 0.1 s on (the start transient has died away) to 10 ms before the end (ringing of the abrupt
    // stop at the passband edge), so the figure covers the top octave too.
    const size_t first = size_t(0.1 * job.outputRate);
    const size_t last = std::min(out.size(), size_t((seconds - 0.01) * job.outputRate));
    if (last <= first + 1000) {
        return -300;
    }
    auto error = [&](double delay, double* signal) {
        double e = 0, s = 0;
        for (size_t i = first; i < last; ++i) {
            const double ideal = sweep((double(i) - delay) / job.outputRate);
            const double d = double(out[i]) - ideal;
            e += d * d;
            s += ideal * ideal;
        }
        if (signal != nullptr) {
            *signal = s;
        }
        return e;
    };
    // Integer delay: the peak of the cross-correlation with the undelayed ideal sweep over the whole
    // measured stretch (a transform of both), among lags up to 4096 output frames.
    size_t points = 1;
    while (points < 2 * last) {
        points <<= 1;
    }
    std::vector<std::complex<double>> a(points), b(points);
    for (size_t i = first; i < last; ++i) {
        a[i] = out[i];
        b[i] = sweep(double(i) / job.outputRate);
    }
    Fft(a);
    Fft(b);
    for (size_t i = 0; i < points; ++i) {
        a[i] = std::conj(a[i] * std::conj(b[i]));       // conjugated: the forward transform then inverts
    }
    Fft(a);
    double bestLag = 0, bestScore = -1e300;
    for (size_t lag = 0; lag < 4096 && lag < points; ++lag) {
        if (a[lag].real() > bestScore) {
            bestScore = a[lag].real();
            bestLag = double(lag);
        }
    }
    double lo = bestLag - 1.0, hi = bestLag + 1.0;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int i = 0; i < 40; ++i) {
        const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        if (error(a, nullptr) < error(b, nullptr)) {
            hi = b;
        } else {
            lo = a;
        }
    }
    double signal = 0;
    const double e = error((lo + hi) / 2.0, &signal);
    return 10.0 * std::log10(signal / std::max(e, 1e-300));
}

}  // namespace quality
