// The converter's coefficient sets: one Kaiser-windowed sinc design per set (src_filter_designs.h),
// measured here before it is written. A set that misses its ripple or rejection fails the build.
#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>

#include "effects/dsp/src_filter_designs.h"
#include "effects/tools/design_fft.h"
#include "table_family.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double BesselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 200 && term > 1e-21 * sum; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

// Rows in window order, each of unity DC gain. Prototype sample n sits at (n + 1/2) / phases - taps / 2
// tap periods from the centre, so single rows are symmetric; row r, tap k is prototype sample
// (taps - 1 - k) x phases + r, and a larger r puts the output later in time.
std::vector<double> DesignRows(const SrcFilterDesign& d)
{
    const size_t length = size_t(d.phases) * d.taps;
    std::vector<double> prototype(length);
    const double i0Beta = BesselI0(d.beta);
    for (size_t n = 0; n < length; ++n) {
        const double t = (double(n) + 0.5) / d.phases - d.taps / 2.0;
        const double u = 2.0 * t / d.taps;
        const double window = std::fabs(u) < 1.0 ? BesselI0(d.beta * std::sqrt(1.0 - u * u)) / i0Beta : 0.0;
        const double x = 2.0 * d.cutoff * t;
        const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        prototype[n] = sinc * window;
    }
    std::vector<double> rows(length);
    for (size_t r = 0; r < d.phases; ++r) {
        double sum = 0.0;
        for (size_t k = 0; k < d.taps; ++k) {
            sum += prototype[(d.taps - 1 - k) * d.phases + r];
        }
        for (size_t k = 0; k < d.taps; ++k) {
            rows[r * d.taps + k] = prototype[(d.taps - 1 - k) * d.phases + r] / sum;
        }
    }
    return rows;
}

struct Figures {
    double rippleDb;
    double rejectionDb;
};

double ResponseDb(const SrcFilterDesign& d, const std::vector<float>& rows, double f)
{
    std::complex<double> sum = 0.0;
    for (size_t r = 0; r < d.phases; ++r) {
        for (size_t k = 0; k < d.taps; ++k) {
            const double n = double((d.taps - 1 - k) * d.phases + r);
            sum += double(rows[r * d.taps + k]) * std::polar(1.0, -2.0 * kPi * f * n / d.phases);
        }
    }
    return 20.0 * std::log10(std::abs(sum) / d.phases + 1e-30);
}

// The response of the rows as they are stored (floats), put back into one prototype: a transform for
// the whole band, and the response itself close to both edges, where it changes too fast for the grid.
Figures Measure(const SrcFilterDesign& d, const std::vector<float>& rows)
{
    const size_t length = size_t(d.phases) * d.taps;
    size_t points = 8192;
    while (points < 16 * length) {
        points <<= 1;
    }
    std::vector<std::complex<double>> spectrum(points);
    for (size_t r = 0; r < d.phases; ++r) {
        for (size_t k = 0; k < d.taps; ++k) {
            spectrum[(d.taps - 1 - k) * d.phases + r] = rows[r * d.taps + k];
        }
    }
    design::Fft(spectrum);
    double high = -1e9, low = 1e9, stop = -1e9;
    auto take = [&](double f, double db) {
        if (f <= d.passband) {
            high = std::max(high, db);
            low = std::min(low, db);
        }
        if (f >= d.stopband) {
            stop = std::max(stop, db);
        }
    };
    for (size_t b = 0; b <= points / 2; ++b) {
        const double f = double(b) * d.phases / double(points);      // in tap-rate units
        take(f, 20.0 * std::log10(std::abs(spectrum[b]) / d.phases + 1e-30));
    }
    const double near = 2.0 / d.taps;                                 // about two side lobes
    for (int i = 0; i <= 200; ++i) {
        const double f = d.passband - near * i / 200.0;
        take(f, ResponseDb(d, rows, f));
        const double g = d.stopband + near * i / 200.0;
        take(g, ResponseDb(d, rows, g));
    }
    return { .rippleDb = high - low, .rejectionDb = -stop };
}

}  // namespace

void WriteSrcTables(std::FILE* out)
{
    std::fprintf(out, "#include \"effects/dsp/src_filter_designs.h\"\n\n");
    for (const SrcFilterDesign& d : kSrcFilterDesigns) {
        const std::vector<double> rows = DesignRows(d);
        std::vector<float> stored(rows.begin(), rows.end());
        const Figures figures = Measure(d, stored);
        std::fprintf(stderr, "src set %-12s ripple %.4f dB (at most %.4f), rejection %.1f dB (at least %.1f)\n",
                     d.name, figures.rippleDb, d.rippleDb, figures.rejectionDb, d.rejectionDb);
        if (!(figures.rippleDb <= d.rippleDb) || !(figures.rejectionDb >= d.rejectionDb)) {
            std::fprintf(stderr, "table_gen: set %s misses its design note\n", d.name);
            std::exit(1);
        }
        std::fprintf(out, "alignas(64) static const float k_%s[%zu] = {\n", d.name, stored.size());
        for (size_t i = 0; i < stored.size(); i += 4) {
            std::fprintf(out, "    %.9ef, %.9ef, %.9ef, %.9ef,\n", stored[i], stored[i + 1], stored[i + 2], stored[i + 3]);
        }
        std::fprintf(out, "};\n");
    }
    std::fprintf(out, "\nconst SrcCoefficientData kSrcCoefficientData[size_t(SrcSet::Count)] = {\n");
    for (const SrcFilterDesign& d : kSrcFilterDesigns) {
        std::fprintf(out, "    { k_%s, %u },\n", d.name, d.phases * d.taps);
    }
    std::fprintf(out, "};\n");
}
