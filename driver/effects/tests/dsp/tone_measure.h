#pragma once
// Steady-state measurements of the DSP tests: the amplitude of one integer-Hz tone over exactly one second
// of samples (every tone of integer Hz is then orthogonal to every other), and an independent evaluation of
// the cookbook band shapes in double precision.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>

namespace tone {

constexpr double kPi = 3.14159265358979323846;

// Amplitude of the tone at hz in samples[first + k * stride], k < rate (one second at that rate).
inline double Amplitude(const float* samples, size_t stride, size_t first, uint32_t hz, uint32_t rate)
{
    double re = 0.0;
    double im = 0.0;
    for (uint32_t k = 0; k < rate; ++k) {
        const double phase = 2.0 * kPi * double((uint64_t(hz) * k) % rate) / double(rate);
        const double x = samples[first + k * stride];
        re += x * std::cos(phase);
        im -= x * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / double(rate);
}

inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

// The cookbook section of one band, straight from its formulas: gain in dB, bandwidth in octaves.
struct Section {
    double b0, b1, b2, a0, a1, a2;

    double MagnitudeDb(double hz, double rate) const
    {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rate);
        const std::complex<double> z2 = z1 * z1;
        return Db(std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2)));
    }
};

enum class Shape { Peaking, LowShelf, HighShelf, LowPass, HighPass };

inline Section Cookbook(Shape shape, double hz, double octaves, double gainDb, double rate)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * kPi * hz / rate;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / std::sin(w0));
    const double r = 2.0 * std::sqrt(a) * alpha;
    switch (shape) {
    case Shape::LowShelf:
        return { a * ((a + 1) - (a - 1) * cw + r), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - r),
                 (a + 1) + (a - 1) * cw + r, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - r };
    case Shape::HighShelf:
        return { a * ((a + 1) + (a - 1) * cw + r), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - r),
                 (a + 1) - (a - 1) * cw + r, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - r };
    case Shape::LowPass:    // the pass shapes carry the band gain as a plain factor
        return { a * a * (1 - cw) / 2, a * a * (1 - cw), a * a * (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
    case Shape::HighPass:
        return { a * a * (1 + cw) / 2, -a * a * (1 + cw), a * a * (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
    case Shape::Peaking:
    default:
        return { 1 + alpha * a, -2 * cw, 1 - alpha * a, 1 + alpha / a, -2 * cw, 1 - alpha / a };
    }
}

}  // namespace tone
