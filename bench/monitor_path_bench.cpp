// The input monitor path's cost on a kind-4 notebook whose two monitor inputs record tones: the timer's
// monitor step alone (the whole input buffer converted, scaled, mixed and written into the analog
// buffer) with one and with both inputs on, and the processing pass with one render stream with the
// monitor off and on, the monitor's share of a pass beside processing_pass_bench's one-stream figure.
// A pass iteration sleeps the machine's thread for one timer period of virtual time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "adapter/audio_adapter.h"
#include "engine/stream_engine.h"
#include "hdaudio/capture_source.h"
#include "testing/pass_machine.h"

namespace {

constexpr double kPassMilliseconds = 5;

std::unique_ptr<ptest::PassMachine> Boot(ULONG processors)
{
    ptest::PassSetup setup;
    setup.processors = processors;
    setup.codec = "kind4.codec";
    setup.words = { { u"Settings\\OEM", u"Flags", 0x18000000 }, { u"Settings\\OEM", u"MicMutePlaybackInterval", 0 } };
    setup.captureSources = [](ULONG order) -> std::shared_ptr<sim::CaptureSource> {
        if (order == 0) {
            return std::make_shared<sim::SilenceSource>();
        }
        return std::make_shared<sim::ToneSource>(order == 1 ? 1'000.0 : 500.0, 0.5);
    };
    return std::make_unique<ptest::PassMachine>(setup);
}

void Enable(ptest::PassMachine& machine, ULONG a, ULONG b)
{
    machine.Adapter()->SetBridgeSwitch(qhda::BridgeSwitch::LineInMonitor, a);
    machine.Adapter()->SetBridgeSwitch(qhda::BridgeSwitch::MicMonitor, b);
    (void)machine.Engine().WakeBridge();
    machine.Run(100);
}

void MonitorTick(benchmark::State& state)
{
    auto machine = Boot(1);
    if (!machine->booted) {
        state.SkipWithError("the machine did not boot");
        return;
    }
    Enable(*machine, 1, state.range(0) == 2 ? 1 : 0);
    for (auto _ : state) {
        if (!NT_SUCCESS(machine->Engine().MonitorTick())) {
            state.SkipWithError("the monitor step did nothing");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["inputs"] = double(state.range(0));
    machine->Shutdown();
}

void PassWithMonitor(benchmark::State& state)
{
    auto machine = Boot(1);
    if (!machine->booted) {
        state.SkipWithError("the machine did not boot");
        return;
    }
    std::vector<float> loop(2 * 4'800);
    for (size_t i = 0; i < loop.size(); ++i) {
        loop[i] = float(int(i % 2000) - 1000) / 32768.0f;
    }
    ptest::StreamDouble* stream = machine->AddStream(qhda::StreamSlotType::Render, 2, 48'000);
    stream->Feed(loop, true);
    machine->SetState(stream, 3);
    Enable(*machine, state.range(0), state.range(0));
    for (auto _ : state) {
        machine->Run(kPassMilliseconds);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["monitor"] = double(state.range(0));
    machine->Shutdown();
}

}  // namespace

BENCHMARK(MonitorTick)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(PassWithMonitor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
