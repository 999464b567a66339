// Throughput of the sample-rate converter beside the resamplers a user would pick instead.
//
// Stereo interleaved floats, one call per 5 ms of output (the engine's pass), buffers allocated before
// the timed loop. The reporter prints frames/s of every contender, its ratio to SrcModule and whether its
// quality is comparable: per library and job, the cheapest setting whose ripple is at most ours and whose
// passband rejection is at least ours. `--smoke` runs the first job once, briefly. On a shared machine,
// `--benchmark_repetitions=N` makes the reporter use the median of N runs. `--sse` keeps the converter to
// its SSE kernels (as a host that does not save the wide registers runs it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "effects/dsp/cpu_features.h"
#include "resampler_contenders.h"

namespace {

constexpr int kChannels = 2;
constexpr double kPassSeconds = 0.005;


std::string BenchName(const bench::Job& job, const bench::Contender& contender)
{
    return std::string(job.name) + "/" + contender.Name();
}

void RunConversion(benchmark::State& state, const bench::Job* job, const bench::Contender* contender)
{
    std::unique_ptr<bench::Stream> stream = contender->make(contender->code, job->inputRate, job->outputRate, kChannels);
    // One second of noise, offered in the input of 5 ms of output per call.
    const size_t seconds = size_t(job->inputRate);
    std::vector<float> input(seconds * kChannels);
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (float& x : input) {
        x = uniform(generator);
    }
    const double inPerPass = kPassSeconds * job->inputRate;
    std::vector<float> output(size_t(2 * kPassSeconds * job->outputRate + 512) * kChannels);
    size_t produced = 0;
    size_t position = 0;
    double owed = 0;
    for (auto _ : state) {
        owed += inPerPass;
        const size_t frames = size_t(owed);
        owed -= double(frames);
        if (position + frames > seconds) {
            position = 0;
        }
        size_t consumed = 0;
        produced += stream->Process(input.data() + position * kChannels, frames, &consumed, output.data(), output.size() / kChannels);
        benchmark::DoNotOptimize(output.data());
        position += frames;
    }
    state.SetItemsProcessed(int64_t(produced));
    state.counters["frames/s"] = benchmark::Counter(double(produced), benchmark::Counter::kIsRate);
}

// Figures beyond what the harness resolves count as equal: ripple below 0.001 dB, rejection above
// 120 dB (a float converter's own rounding noise sits around there).
constexpr double kRippleFloorDb = 0.001;
constexpr double kRejectionCeilingDb = 120.0;

bool AtLeast(const bench::Quality& ours, const bench::Quality& theirs)
{
    return std::max(theirs.rippleDb, kRippleFloorDb) <= std::max(ours.rippleDb, kRippleFloorDb) &&
           std::min(theirs.passbandRejectionDb, kRejectionCeilingDb) >= std::min(ours.passbandRejectionDb, kRejectionCeilingDb);
}

class ComparingReporter final : public benchmark::ConsoleReporter {
public:
    explicit ComparingReporter(int tones) : m_tones(tones) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark; a single run stands for itself.
        for (const Run& run : runs) {
            const auto counter = run.counters.find("frames/s");
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (counter != run.counters.end() && (run.run_type == Run::RT_Iteration || median)) {
                if (median || m_rate.count(run.run_name.str()) == 0 || !m_fromMedian[run.run_name.str()]) {
                    m_rate[run.run_name.str()] = counter->second.value;
                    m_fromMedian[run.run_name.str()] = median;
                }
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nframes/s (stereo, 5 ms of output per call); ratio = contender / SrcModule;\n"
                    "quality: ripple (dB peak-to-peak) and passband rejection (dB) of tones over the whole input band\n");
        for (const bench::Job& job : bench::Jobs()) {
            const bench::Contender& ours = bench::Contenders().front();
            if (m_rate.count(BenchName(job, ours)) == 0) {
                continue;                       // not run (filtered out)
            }
            const double ourRate = m_rate[BenchName(job, ours)];
            const bench::Quality ourQuality = bench::MeasureComparable(ours, job, m_tones);
            std::printf("\n%s  (passband %.1f kHz)\n", job.name, job.passbandHz / 1000.0);
            std::printf("  %-22s %12s %7s %9s %9s  %s\n", "contender", "Mframes/s", "ratio", "ripple", "reject", "comparable");
            std::printf("  %-22s %12.2f %7.2f %9.4f %9.1f\n", ours.Name().c_str(), ourRate / 1e6, 1.0,
                        ourQuality.rippleDb, ourQuality.passbandRejectionDb);
            std::map<std::string, bool> libraryDone;
            double fastestComparable = 0, fastestMeeting = 0;
            std::string fastestName = "none", fastestMeetingName = "none";
            for (const bench::Contender& c : bench::Contenders()) {
                if (&c == &ours) {
                    continue;
                }
                const double rate = m_rate[BenchName(job, c)];
                const bench::Quality q = bench::MeasureComparable(c, job, m_tones);
                const bool meets = AtLeast(ourQuality, q);
                const bool comparable = meets && !libraryDone[c.library];
                if (meets && rate > fastestMeeting) {
                    fastestMeeting = rate;
                    fastestMeetingName = c.Name();
                }
                if (comparable) {
                    libraryDone[c.library] = true;
                    if (rate > fastestComparable) {
                        fastestComparable = rate;
                        fastestName = c.Name();
                    }
                }
                std::printf("  %-22s %12.2f %7.2f %9.4f %9.1f  %s\n", c.Name().c_str(), rate / 1e6,
                            ourRate > 0 ? rate / ourRate : 0.0, q.rippleDb, q.passbandRejectionDb,
                            comparable ? "yes (cheapest of its library)" : meets ? "meets, not the cheapest" : "no");
            }
            if (fastestComparable > 0) {
                std::printf("  goal %s: SrcModule %.2fx the fastest comparable (%s)", ourRate >= fastestComparable ? "met" : "NOT met",
                            ourRate / fastestComparable, fastestName.c_str());
                std::printf("; %.2fx the fastest setting that meets our figures (%s)\n", ourRate / fastestMeeting,
                            fastestMeetingName.c_str());
            } else {
                std::printf("  no contender is comparable on this job\n");
            }
        }
    }

private:
    int m_tones;
    std::map<std::string, double> m_rate;
    std::map<std::string, bool> m_fromMedian;
};

}  // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (std::strcmp(argv[i], "--sse") == 0) {
            SetDspVectorSet(DspVectorSet::Sse);
        } else {
            args.push_back(argv[i]);
        }
    }
    static char quick[] = "--benchmark_min_time=0.001";
    if (smoke) {
        args.push_back(quick);
    }
    int count = int(args.size());
    for (const bench::Job& job : bench::Jobs()) {
        if (smoke && &job != &bench::Jobs().front()) {
            break;
        }
        for (const bench::Contender& contender : bench::Contenders()) {
            benchmark::RegisterBenchmark(BenchName(job, contender).c_str(), RunConversion, &job, &contender)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    ComparingReporter reporter(smoke ? 2 : 16);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
