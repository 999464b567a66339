// Kernels of the 44.1 kHz rate adapters: 160 phases of 8 taps for 44.1 -> 48 kHz and 147 phases of 8 taps
// for 48 -> 44.1 kHz, both on the common rate of 7.056 MHz (160 x 44.1 kHz = 147 x 48 kHz).
//
// Design note. Each kernel is a symmetric prototype of 6 input periods (6 L taps at L times the input
// rate), taken as a piecewise polynomial of degree 7 in each input period, fitted by weighted least
// squares with Lawson reweighting towards equiripple in the stopband. The voice modules keep 0-8 kHz of
// the 48 kHz signal (their own 3:1 stage removes the rest), so:
//   passband  0-8 kHz, flat;
//   stopbands every m x f_out +- 8 kHz, m = 1, 2, ... up to 3.528 MHz: what lands there folds into 0-8 kHz
//             at the output rate (images of the interpolator, aliases of the decimator).
// Reached, measured on the float rows at 25 Hz steps (the tests assert these figures): passband within
// +-0.01 dB for both; stopband rejection at least 77 dB for 44.1 -> 48 kHz and 65 dB for 48 -> 44.1 kHz.
//
// Row layout: row[i] weights the window sample w[i], w[7] the newest input; rows start with two zero taps
// and use the six newest inputs. Row r of the interpolator sits 2.5 + (79.5 - r) / 160 input periods
// behind the newest input, row r of the decimator 2.5 + (73 - r) / 147, so the decimator's middle row 73
// is symmetric. Every row is scaled to sum to 1 (unity gain at DC for every phase).
#include <algorithm>
#include <cmath>
#include <vector>

#include "table_family.h"

namespace {

constexpr int kKernelTaps = 6;
constexpr int kRowTaps = 8;
constexpr int kDegree = 7;
constexpr int kSegments = kKernelTaps / 2;                 // the positive half; the kernel is even
constexpr int kUnknowns = kSegments * (kDegree + 1);
constexpr double kPi = 3.14159265358979323846;
constexpr double kPassEdge = 8000.0;
constexpr double kStopHalfWidth = 8000.0;

struct KernelPlan {
    const char* name;
    int phases;          // L
    double inputRate;
    double outputRate;
    double centre;       // row r lies (centre - r) / L periods after the kernel's middle
};

constexpr KernelPlan kInterpolator { .name = "kAdaptIn44Rows", .phases = 160, .inputRate = 44100.0,
                                     .outputRate = 48000.0, .centre = 79.5 };
constexpr KernelPlan kDecimator { .name = "kAdaptOut44Rows", .phases = 147, .inputRate = 48000.0,
                                  .outputRate = 44100.0, .centre = 73.0 };

// Offset in input periods of prototype tap (row r, window sample i) from the kernel's middle.
double TapTime(const KernelPlan& plan, int row, int i)
{
    return (4.5 - i) - (plan.centre - row) / plan.phases;
}

// Basis value of unknown (segment k, power j) at time t: non-zero only in segment floor(|t|).
double Basis(double t, int unknown)
{
    const double a = std::fabs(t);
    const int segment = unknown / (kDegree + 1);
    if (int(a) != segment) {
        return 0.0;
    }
    const double u = 2.0 * (a - segment) - 1.0;            // [-1, 1]: keeps the normal matrix well conditioned
    return std::pow(u, unknown % (kDegree + 1));
}

struct GridPoint {
    double hz;
    double desired;
    bool stop;
};

std::vector<GridPoint> MakeGrid(const KernelPlan& plan, double step)
{
    std::vector<GridPoint> grid;
    for (double f = 0.0; f <= kPassEdge; f += step) {
        grid.push_back({ f, 1.0, false });
    }
    const double nyquist = plan.phases * plan.inputRate / 2.0;
    for (int m = 1; m * plan.outputRate - kStopHalfWidth < nyquist; ++m) {
        for (double f = m * plan.outputRate - kStopHalfWidth; f <= m * plan.outputRate + kStopHalfWidth; f += step) {
            if (f < nyquist) {
                grid.push_back({ f, 0.0, true });
            }
        }
    }
    return grid;
}

// Response of the rows (as a prototype, normalised to 1 at DC) at hz.
double RowsResponse(const KernelPlan& plan, const std::vector<double>& rows, double hz)
{
    double sum = 0.0;
    for (int r = 0; r < plan.phases; ++r) {
        for (int i = 2; i < kRowTaps; ++i) {
            sum += rows[r * kRowTaps + i] * std::cos(2.0 * kPi * hz * TapTime(plan, r, i) / plan.inputRate);
        }
    }
    return sum / plan.phases;
}

// Solves the symmetric positive definite system a x = b in place (Cholesky); a is n x n.
void SolveSpd(std::vector<double>& a, std::vector<double>& b, int n)
{
    for (int j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (int k = 0; k < j; ++k) {
            d -= a[j * n + k] * a[j * n + k];
        }
        d = std::sqrt(std::max(d, 1e-300));
        a[j * n + j] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (int k = 0; k < j; ++k) {
                s -= a[i * n + k] * a[j * n + k];
            }
            a[i * n + j] = s / d;
        }
    }
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) {
            s -= a[i * n + k] * b[k];
        }
        b[i] = s / a[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) {
            s -= a[k * n + i] * b[k];
        }
        b[i] = s / a[i * n + i];
    }
}

std::vector<double> DesignRows(const KernelPlan& plan)
{
    const std::vector<GridPoint> grid = MakeGrid(plan, 100.0);
    // Response of each basis function over the grid, normalised by L like RowsResponse.
    std::vector<double> basis(grid.size() * kUnknowns, 0.0);
    for (int r = 0; r < plan.phases; ++r) {
        for (int i = 2; i < kRowTaps; ++i) {
            const double t = TapTime(plan, r, i);
            double values[kUnknowns];
            for (int u = 0; u < kUnknowns; ++u) {
                values[u] = Basis(t, u);
            }
            for (size_t g = 0; g < grid.size(); ++g) {
                const double c = std::cos(2.0 * kPi * grid[g].hz * t / plan.inputRate) / plan.phases;
                for (int u = 0; u < kUnknowns; ++u) {
                    basis[g * kUnknowns + u] += values[u] * c;
                }
            }
        }
    }
    std::vector<double> weight(grid.size());
    for (size_t g = 0; g < grid.size(); ++g) {
        weight[g] = grid[g].stop ? 1.0 : 30.0;
    }
    std::vector<double> x(kUnknowns, 0.0);
    for (int iteration = 0; iteration < 30; ++iteration) {
        std::vector<double> a(kUnknowns * kUnknowns, 0.0);
        std::vector<double> b(kUnknowns, 0.0);
        for (size_t g = 0; g < grid.size(); ++g) {
            const double* row = &basis[g * kUnknowns];
            for (int i = 0; i < kUnknowns; ++i) {
                b[i] += weight[g] * row[i] * grid[g].desired;
                for (int j = 0; j < kUnknowns; ++j) {
                    a[i * kUnknowns + j] += weight[g] * row[i] * row[j];
                }
            }
        }
        for (int i = 0; i < kUnknowns; ++i) {
            a[i * kUnknowns + i] += 1e-12;
        }
        SolveSpd(a, b, kUnknowns);
        x = b;
        // Lawson: raise the weight where the stopband error is large, so the fit tends to equiripple.
        double stopTotal = 0.0;
        size_t stopCount = 0;
        for (size_t g = 0; g < grid.size(); ++g) {
            if (!grid[g].stop) {
                continue;
            }
            double response = 0.0;
            for (int u = 0; u < kUnknowns; ++u) {
                response += basis[g * kUnknowns + u] * x[u];
            }
            weight[g] *= std::fabs(response) + 1e-12;
            stopTotal += weight[g];
            ++stopCount;
        }
        for (size_t g = 0; g < grid.size(); ++g) {
            if (grid[g].stop) {
                weight[g] *= double(stopCount) / stopTotal;
            }
        }
    }
    std::vector<double> rows(plan.phases * kRowTaps, 0.0);
    for (int r = 0; r < plan.phases; ++r) {
        double sum = 0.0;
        for (int i = 2; i < kRowTaps; ++i) {
            double v = 0.0;
            const double t = TapTime(plan, r, i);
            for (int u = 0; u < kUnknowns; ++u) {
                v += Basis(t, u) * x[u];
            }
            rows[r * kRowTaps + i] = v;
            sum += v;
        }
        for (int i = 2; i < kRowTaps; ++i) {
            rows[r * kRowTaps + i] /= sum;
        }
    }
    return rows;
}

void WriteKernel(std::FILE* out, const KernelPlan& plan)
{
    const std::vector<double> rows = DesignRows(plan);
    std::vector<double> stored(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        stored[i] = double(float(rows[i]));
    }
    double worstStop = 0.0;
    double worstPass = 0.0;
    for (const GridPoint& p : MakeGrid(plan, 25.0)) {
        const double response = std::fabs(RowsResponse(plan, stored, p.hz));
        if (p.stop) {
            worstStop = std::max(worstStop, response);
        } else {
            worstPass = std::max(worstPass, std::fabs(20.0 * std::log10(response)));
        }
    }
    std::fprintf(out, "// %d phases of %d taps; passband 0-8 kHz within %.4f dB, stopbands %.0f Hz x m +- 8 kHz "
                      "down %.2f dB.\n",
                 plan.phases, kRowTaps, worstPass, plan.outputRate, -20.0 * std::log10(worstStop));
    std::fprintf(out, "alignas(16) const float %s[%d][%d] = {\n", plan.name, plan.phases, kRowTaps);
    for (int r = 0; r < plan.phases; ++r) {
        std::fprintf(out, "    {");
        for (int i = 0; i < kRowTaps; ++i) {
            std::fprintf(out, " %.9ef,", float(rows[r * kRowTaps + i]));
        }
        std::fprintf(out, " },\n");
    }
    std::fprintf(out, "};\n\n");
}

}  // namespace

void WriteRateAdapterTables(std::FILE* out)
{
    std::fprintf(out, "#include \"effects/dsp/rate_adapter_tables.h\"\n\n");
    WriteKernel(out, kInterpolator);
    WriteKernel(out, kDecimator);
}
