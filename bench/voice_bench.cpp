// The voice core's cost beside the libraries a user would pick instead: ms of CPU per second of 16 kHz
// audio for noise suppression, echo cancellation, the whole voice path and two microphones, each
// contender streaming the same seeded scene (far-end speech and its echo through a room, near-end speech,
// a diffuse noise field, on a microphone pair 127 mm apart; one-microphone jobs take the first). Loading
// and converting the scene stay outside the timed region. The reporter prints per job ours and every
// contender with its ratio to ours and whether ours is at or below the cheapest. Then the worst 4 ms
// block of VoiceEngine::Frame with every stage on.
//
// voice_bench [--smoke] [--worst-runs=N] [benchmark flags]
//   --smoke: 3 s of audio, one quick pass; --worst-runs: runs of the worst-block measure (5; 0 skips it)
// On a shared machine, --benchmark_repetitions=N makes the reporter use the median of N runs.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "effects/dsp/voice_engine.h"
#include "voice_contenders.h"
#include "voice_scenes.h"

namespace {

voice::Input BenchScene(double seconds)
{
    const voice::Speech far = voice::MakeSpeech(seconds, 11);
    const voice::Speech near = voice::MakeSpeech(seconds, 13, 2500.0);
    const std::vector<float> echo = voice::Convolve(far.x, voice::RoomResponse(voice::kBulkDelay, 640, 0.08, 12));
    voice::Input in;
    in.channels = 2;
    in.far = far.x;
    in.mic.assign(2 * far.x.size(), 0.0f);
    voice::AddPlaneWave(in.mic, near.x, 0.0, 127.0);
    voice::AddPlaneWave(in.mic, echo, 60.0, 127.0);
    voice::AddDiffuse(in.mic, speech_corpus::Noise::Pink, 60.0, 127.0, 14);
    return in;
}

const voice::Input* g_scene = nullptr;

void RunContender(benchmark::State& state, const voice::Contender* contender)
{
    std::unique_ptr<voice::Processor> p = contender->make(voice::Setup {});
    for (auto _ : state) {
        state.PauseTiming();
        p->Load(*g_scene);
        state.ResumeTiming();
        p->Run();
    }
    state.counters["audio_s"] = double(g_scene->Frames()) / voice::kRate;
}

class VoiceReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration || median) {
                if (median || m_ms.count(name) == 0 || !m_fromMedian[name]) {
                    const double cpuSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                    m_ms[name] = cpuSeconds * 1000.0 / run.counters.at("audio_s").value;
                    m_fromMedian[name] = median;
                }
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nms of CPU per second of 16 kHz audio, one thread; ratio = contender / ours\n");
        for (voice::Job job : { voice::Job::NoiseSuppression, voice::Job::Echo, voice::Job::VoicePath, voice::Job::TwoMicrophones }) {
            std::vector<std::pair<std::string, double>> ours;
            double cheapest = 0.0;
            std::string cheapestName;
            bool first = true;
            for (const voice::Contender& c : voice::Contenders()) {
                if (c.job != job || m_ms.count(c.name) == 0) {
                    continue;
                }
                const double ms = m_ms[c.name];
                if (c.ours) {
                    ours.emplace_back(c.name, ms);
                } else if (cheapestName.empty() || ms < cheapest) {
                    cheapest = ms;
                    cheapestName = c.name;
                }
                std::printf("  %-18s %-62s %8.3f ms/s", first ? voice::JobName(job) : "", c.name.c_str(), ms);
                if (!c.ours && !ours.empty()) {
                    std::printf("  %5.2f x ours", ms / ours.front().second);
                }
                std::printf("\n");
                first = false;
            }
            for (const auto& [name, ms] : ours) {
                if (!cheapestName.empty()) {
                    std::printf("  %-18s goal %s: %s %.2f x the cheapest contender (%s)\n", "", ms <= cheapest ? "met" : "NOT met",
                                name.substr(6).c_str(), ms / cheapest, cheapestName.c_str());
                }
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::string, double> m_ms;
    std::map<std::string, bool> m_fromMedian;
};

double ThreadCpuMicroseconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// The worst block of VoiceEngine::Frame with every stage on (two microphones). The engine is
// deterministic, so block i does the same work in every run: the smallest time of a block over several
// runs is its own cost, with the machine's preemptions and interrupts left out.
void WorstBlock(const voice::Input& scene, int runs)
{
    const size_t blocks = scene.Frames() / kVoiceBlock;
    std::vector<double> cpu(blocks, 1e30), wall(blocks, 1e30);
    double rawWorst = 0.0;
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<unsigned char[]> block(new unsigned char[VoiceEngine::GetStateSize()]());
        VoiceEngine& ve = *new (reinterpret_cast<void*>((ULONG_PTR(block.get()) + 15) & ~ULONG_PTR(15))) VoiceEngine();
        ve.settings.micChannels = 2;
        ve.settings.echoCancellation = 1;
        ve.settings.noiseReduction = 1;
        ve.settings.beamforming = 1;
        ve.Init();
        ve.SetNoiseBands();
        ve.Reset();
        alignas(16) float m[2 * kVoiceBlock];
        alignas(16) float r[kVoiceBlock];
        alignas(16) float out[kVoiceBlock];
        for (size_t b = 0; b < blocks; ++b) {
            if (ve.settings.blockCount == 20) {
                ve.SetNoiseSchedule(true);
            }
            std::copy_n(scene.mic.begin() + long(2 * kVoiceBlock * b), 2 * kVoiceBlock, m);
            std::copy_n(scene.far.begin() + long(kVoiceBlock * b), kVoiceBlock, r);
            const double c0 = ThreadCpuMicroseconds();
            const auto w0 = std::chrono::steady_clock::now();
            ve.Frame(m, r, out);
            const double w = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count();
            const double c = ThreadCpuMicroseconds() - c0;
            ++ve.settings.blockCount;
            benchmark::DoNotOptimize(out);
            cpu[b] = std::min(cpu[b], c);
            wall[b] = std::min(wall[b], w);
            rawWorst = std::max(rawWorst, w);
        }
    }
    const auto at = [](std::vector<double> v, double q) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
    };
    const size_t worstBlock = size_t(std::max_element(wall.begin(), wall.end()) - wall.begin());
    std::string load = "?";
    std::ifstream("/proc/loadavg") >> load;
    std::printf("VoiceEngine::Frame per 4 ms block, every stage on (two microphones), %zu blocks, each block's least\n"
                "time over %d runs (machine load average %s):\n"
                "  wall: median %.1f us, 99.9 %% %.1f us, worst %.1f us = %.2f %% of the block (block %zu)\n"
                "  thread CPU: median %.1f us, worst %.1f us = %.2f %%\n"
                "  worst single measurement of all runs, preemptions included: %.1f us = %.1f %%\n",
                blocks, runs, load.c_str(), at(wall, 0.5), at(wall, 0.999), wall[worstBlock], wall[worstBlock] / 40.0, worstBlock,
                at(cpu, 0.5), at(cpu, 1.0), at(cpu, 1.0) / 40.0, rawWorst, rawWorst / 40.0);
}

}  // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    int worstRuns = -1;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (std::strncmp(argv[i], "--worst-runs=", 13) == 0) {
            worstRuns = std::max(0, std::atoi(argv[i] + 13));
        } else {
            args.push_back(argv[i]);
        }
    }
    static char quick[] = "--benchmark_min_time=0.001";
    if (smoke) {
        args.push_back(quick);
    }
    const voice::Input scene = BenchScene(smoke ? 3.0 : 60.0);
    g_scene = &scene;
    for (const voice::Contender& c : voice::Contenders()) {
        if (c.timed) {
            benchmark::RegisterBenchmark(c.name.c_str(), RunContender, &c)->Unit(benchmark::kMillisecond);
        }
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    VoiceReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (worstRuns != 0) {
        WorstBlock(scene, worstRuns > 0 ? worstRuns : smoke ? 1 : 5);
    }
    return 0;
}
