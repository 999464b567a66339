#pragma once
// The voice processors the voice benchmark and the quality program compare: ours and the libraries a user
// would pick instead, each streaming whole 16 kHz signals behind one interface, grouped by job.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voice {

constexpr int kRate = 16000;
constexpr size_t kBulkDelay = 128;         // the echo's bulk delay in every scene (the canceller's default)

enum class Job { NoiseSuppression, Echo, VoicePath, TwoMicrophones };

const char* JobName(Job job);

// One scene: the microphones (one or two channels, interleaved) and the far-end reference, floats in the
// 16-bit range, the same number of frames.
struct Input {
    int channels = 1;
    std::vector<float> mic;
    std::vector<float> far;
    size_t Frames() const { return mic.size() / size_t(channels); }
};

// What a contender is told of the scene: the microphone spacing of a pair.
struct Setup {
    int spacingMm = 127;
};

class Processor {
public:
    virtual ~Processor() = default;
    // A fresh state and the scene in the processor's own format and framing; not timed.
    virtual void Load(const Input& input) = 0;
    // Streams the whole loaded scene: the timed part.
    virtual void Run() = 0;
    // One output sample per input frame (whole frames only; the rest is 0), in the 16-bit range, with
    // the processor's own latency.
    virtual std::vector<float> Output() const = 0;
    // The linear echo stage's output, where the processor exposes it; empty otherwise.
    virtual std::vector<float> Linear() const { return {}; }
};

struct Contender {
    Job job;
    std::string name;
    bool ours;
    bool timed;                    // run by the benchmark (the delay-and-sum reference is not)
    std::function<std::unique_ptr<Processor>(const Setup&)> make;
};

// Per job, ours first, then the contenders.
const std::vector<Contender>& Contenders();

// Load, Run and Output at once.
std::vector<float> Process(Processor& processor, const Input& input, std::vector<float>* linear = nullptr);

}  // namespace voice
