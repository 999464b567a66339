#pragma once
// The converters the benchmarks compare: ours and the resamplers a user would pick instead, each in its
// streaming form behind one interface, and the jobs they are compared on.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "effects/tests/support/resampler_quality.h"

namespace bench {

// One streaming converter of interleaved float frames.
class Stream {
public:
    virtual ~Stream() = default;
    // Converts from up to inFrames input frames into up to outFrames output frames; returns the frames
    // produced and sets *consumed to the input frames taken.
    virtual size_t Process(const float* in, size_t inFrames, size_t* consumed, float* out, size_t outFrames) = 0;
};

struct Contender {
    std::string library;       // contenders of one library are listed from the cheapest setting up
    std::string setting;
    std::unique_ptr<Stream> (*make)(int setting, double inRate, double outRate, int channels);
    int code;                  // the library's own number for the setting
    std::string Name() const { return setting.empty() ? library : library + " " + setting; }
};

const std::vector<Contender>& Contenders();

struct Job {
    const char* name;
    double inputRate;
    double outputRate;
    double passbandHz;
};

// The engine's pass is 5 ms; every job converts stereo.
const std::vector<Job>& Jobs();

// A whole mono signal through a fresh stream of the contender, in pieces of 480 input frames.
quality::Converter MonoConverter(const Contender& contender, const Job& job);

struct Quality {
    double rippleDb;
    double passbandRejectionDb;
};

// The figures "comparable" is decided on: ripple over the passband and the strongest product inside
// it for tones over the whole input band.
Quality MeasureComparable(const Contender& contender, const Job& job, int tones);

}  // namespace bench
