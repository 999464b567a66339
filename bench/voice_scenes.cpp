#include "voice_scenes.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace voice {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSoundMmPerSample = 344424.0 / 16000.0;
constexpr int kHalfTaps = 32;

// Windowed sinc at offset t (samples), Blackman window over +-kHalfTaps.
double Sinc(double t)
{
    if (std::fabs(t) >= kHalfTaps) {
        return 0.0;
    }
    const double w = 0.42 + 0.5 * std::cos(kPi * t / kHalfTaps) + 0.08 * std::cos(2 * kPi * t / kHalfTaps);
    return t == 0.0 ? 1.0 : w * std::sin(kPi * t) / (kPi * t);
}

// y[n] = x[n - delay] for a fractional delay (looking ahead where the delay is below the filter's half).
std::vector<float> Delay(const std::vector<float>& x, double delay)
{
    const long whole = long(std::floor(delay));
    const double frac = delay - double(whole);
    double h[2 * kHalfTaps + 1];
    for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
        h[k + kHalfTaps] = Sinc(double(k) - frac);
    }
    std::vector<float> y(x.size(), 0.0f);
    const long n = long(x.size());
    for (long i = 0; i < n; ++i) {
        double acc = 0.0;
        for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
            const long j = i - whole - k;
            if (j >= 0 && j < n) {
                acc += h[k + kHalfTaps] * x[size_t(j)];
            }
        }
        y[size_t(i)] = float(acc);
    }
    return y;
}

double Rms(const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x) {
        sum += v * v;
    }
    return std::sqrt(sum / double(std::max<size_t>(x.size(), 1)));
}

}  // namespace

Speech MakeSpeech(double seconds, uint32_t seed, double rms)
{
    // Speech alone (the noise 300 dB down) at 8 kHz, then every second sample interpolated.
    const speech_corpus::Corpus c = speech_corpus::Make(speech_corpus::Noise::White, 300.0, seed, seconds, rms);
    const size_t n8 = c.samples.size();
    Speech s;
    s.x.assign(2 * n8, 0.0f);
    s.active.assign(2 * n8, false);
    for (size_t i = 0; i < n8; ++i) {
        s.x[2 * i] = float(c.samples[i]);
        double acc = 0.0;
        for (long m = 1 - kHalfTaps; m <= kHalfTaps; ++m) {
            const long j = long(i) + m;
            if (j >= 0 && j < long(n8)) {
                acc += c.samples[size_t(j)] * Sinc(double(m) - 0.5);
            }
        }
        s.x[2 * i + 1] = float(acc);
        s.active[2 * i] = s.active[2 * i + 1] = c.inBurst[i];
    }
    return s;
}

std::vector<float> MakeNoise(speech_corpus::Noise kind, size_t count, double rms, uint32_t seed)
{
    std::mt19937 random(seed);
    const std::vector<double> noise = speech_corpus::detail::MakeNoise(kind, count, random);
    const double gain = rms / std::max(Rms(noise), 1e-12);
    std::vector<float> y(count);
    for (size_t i = 0; i < count; ++i) {
        y[i] = float(noise[i] * gain);
    }
    return y;
}

std::vector<float> RoomResponse(size_t bulk, size_t tail, double gain, uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<float> h(bulk + tail, 0.0f);
    for (size_t i = 0; i < tail; ++i) {
        h[bulk + i] = float(gain * gauss(random) * std::exp(-6.9 * double(i) / double(tail)));
    }
    return h;
}

std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h)
{
    size_t first = 0;
    while (first < h.size() && h[first] == 0.0f) {
        ++first;
    }
    std::vector<double> acc(x.size(), 0.0);
    for (size_t k = first; k < h.size(); ++k) {
        const double g = h[k];
        for (size_t n = k; n < x.size(); ++n) {
            acc[n] += g * x[n - k];
        }
    }
    return std::vector<float>(acc.begin(), acc.end());
}

void AddPlaneWave(std::vector<float>& stereo, const std::vector<float>& source, double angleDeg, double spacingMm)
{
    const double lag = spacingMm * std::sin(angleDeg * kPi / 180.0) / kSoundMmPerSample;
    const std::vector<float> second = Delay(source, lag);
    for (size_t n = 0; n < source.size() && 2 * n + 1 < stereo.size(); ++n) {
        stereo[2 * n] += source[n];
        stereo[2 * n + 1] += second[n];
    }
}

void AddDiffuse(std::vector<float>& stereo, speech_corpus::Noise kind, double rms, double spacingMm, uint32_t seed)
{
    constexpr int kWaves = 24;
    const size_t frames = stereo.size() / 2;
    for (int w = 0; w < kWaves; ++w) {
        // Directions evenly spread over the sphere: the cosine to the pair's axis is uniform in [-1, 1].
        const double axis = -1.0 + (2.0 * w + 1.0) / kWaves;
        const double angle = std::asin(axis) * 180.0 / kPi;
        AddPlaneWave(stereo, MakeNoise(kind, frames, rms / std::sqrt(double(kWaves)), seed + uint32_t(w)), angle, spacingMm);
    }
}

}  // namespace voice
