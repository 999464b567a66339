// The stream engine's processing pass on a kind-1 notebook with one simulated processor: 1, 8 and 24
// render streams at 48 kHz stereo, each fed from a looping buffer so none starves, mixed into the analog
// device with no effects, and again with the chains of the driver's equalizer-limiters (the profile and
// the jack equalizer on the render ring) and the capture volume, so that the chain's own cost shows
// beside the baseline and beside limiter_eq_bench's figure for the same modules alone. One iteration sleeps the machine's thread for one timer period of virtual time:
// the clock jumps to the timer, and the DPCs run until that pass has ended before the sleep returns.
// (The driver's start-up waits on the clock, so the machine boots on the automatic clock, which moves
// only when every simulated thread is blocked, as a manual one would between steps.) Items per second are
// virtual passes per wall second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_host.h"
#include "effects/effect_module.h"
#include "effects/limiter_eq_effect.h"
#include "engine/effect_creators.h"
#include "testing/pass_machine.h"

namespace {

constexpr double kPassMilliseconds = 5;
constexpr ULONG kLoopFrames = 4'800;

// The two equalizer-limiters and the capture volume; every other class is missing.
constexpr qhda::EffectCreatorTable EqualizersAndVolume()
{
    qhda::EffectCreatorTable table {};
    table.create[size_t(EffectClass::LimiterEq)] = &CreateLimiterEqEffect;
    table.create[size_t(EffectClass::Volume)] = &CreateVolumeEffect;
    return table;
}
constexpr qhda::EffectCreatorTable kEqualizersAndVolume = EqualizersAndVolume();

void RunPasses(benchmark::State& state, const qhda::EffectCreatorTable* creators)
{
    const auto streams = ULONG(state.range(0));
    auto machine = std::make_unique<ptest::PassMachine>(ptest::PassSetup {
        .processors = 1,
        .words = {},
        .creators = creators,
    });
    if (!machine->booted) {
        state.SkipWithError("the machine did not boot");
        return;
    }
    std::vector<float> loop(kLoopFrames * 2);
    for (size_t i = 0; i < loop.size(); ++i) {
        loop[i] = float(int(i % 2000) - 1000) / 32768.0f;   // 16-bit values as the engine holds them
    }
    std::vector<ptest::StreamDouble*> doubles;
    for (ULONG i = 0; i < streams; ++i) {
        ptest::StreamDouble* stream = machine->AddStream(qhda::StreamSlotType::Render, 2, 48'000);
        if (stream == nullptr) {
            state.SkipWithError("no slot for a render stream");
            return;
        }
        stream->Feed(loop, true);
        machine->SetState(stream, 3);
        doubles.push_back(stream);
    }
    machine->Run(100);   // the device is reconfigured and running
    const uint64_t dpcBefore = machine->DpcRuns();
    for (auto _ : state) {
        machine->Run(kPassMilliseconds);
    }
    const uint64_t dpcRuns = machine->DpcRuns() - dpcBefore;
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["dpc_runs_per_pass"] = double(dpcRuns) / double(state.iterations());
    state.counters["streams"] = double(streams);
    if (machine->Engine().Analog().state != 1) {
        state.SkipWithError("the analog device did not run throughout");
    }
    machine->Shutdown();
}

void ProcessingPass(benchmark::State& state) { RunPasses(state, nullptr); }
void ProcessingPassWithEqualizers(benchmark::State& state) { RunPasses(state, &kEqualizersAndVolume); }

BENCHMARK(ProcessingPass)->Arg(1)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ProcessingPassWithEqualizers)->Arg(1)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::AddHostContext(QHDA_BUILD_TYPE);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
