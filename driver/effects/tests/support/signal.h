#pragma once
// Signal helpers of the effects tests: aligned sample arrays, seeded noise, tones and their levels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <span>

class AlignedFloats {
public:
    explicit AlignedFloats(size_t count, float fill = 0.0f)
        : m_data(static_cast<float*>(::operator new[](count * sizeof(float) + 1, std::align_val_t(16)))), m_count(count)
    {
        for (size_t i = 0; i < count; ++i) {
            m_data[i] = fill;
        }
    }
    ~AlignedFloats() { ::operator delete[](m_data, std::align_val_t(16)); }
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;

    float* data() { return m_data; }
    const float* data() const { return m_data; }
    size_t size() const { return m_count; }
    float& operator[](size_t i) { return m_data[i]; }
    float operator[](size_t i) const { return m_data[i]; }
    std::span<float> span() { return { m_data, m_count }; }

private:
    float* m_data;
    size_t m_count;
};

// Uniform noise in [-amplitude, amplitude); the seed makes every run the same.
inline void FillNoise(std::span<float> out, uint32_t seed, float amplitude = 1.0f)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    for (float& x : out) {
        x = uniform(generator);
    }
}

// An interleaved tone of `channels` equal channels, starting at frame `firstFrame`.
inline void FillTone(std::span<float> out, unsigned channels, double hz, double rate, double amplitude,
                     uint64_t firstFrame = 0)
{
    constexpr double kTwoPi = 6.283185307179586;
    for (size_t i = 0; i < out.size(); ++i) {
        const double frame = double(firstFrame + i / channels);
        out[i] = float(amplitude * std::sin(kTwoPi * hz * frame / rate));
    }
}

// RMS level in dB of one channel of interleaved samples (every stride-th sample from first).
inline double RmsDb(std::span<const float> in, size_t stride = 1, size_t first = 0)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = first; i < in.size(); i += stride, ++n) {
        sum += double(in[i]) * double(in[i]);
    }
    return n == 0 || sum == 0.0 ? -1000.0 : 10.0 * std::log10(sum / double(n));
}
