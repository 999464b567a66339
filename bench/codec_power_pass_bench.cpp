// The widget power policy of kinds 4 and 5 on a booted kind-4 notebook with power saving (Flags3 0x800),
// in the default form and in the vendor form (Flags4 0x2000). One iteration is one pass of the policy:
// "stream" alternates a render stream starting and stopping on converter 16 (everything idle before a
// start), "volume" is one master-volume step of the render endpoint (the master-mute hook runs the pass).
// A headphone sits in port A. Counters per pass: the codec verbs sent and the register read-modify-writes
// of node 37 (each one read and one write). A last figure is the cost of GetActiveAdcNode, which the DMA channels ask from their
// DPCs. Kind 3's pass runs on a booted kind-3 notebook in the same two forms (stream and volume).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_host.h"
#include "codec/deferred_widget_write.h"
#include "testing/kind3_machine.h"
#include "testing/kind45_machine.h"

namespace {

constexpr ULONG kPowerSaving = 0x800;
constexpr ULONG kVendorPower = 0x2000;

std::unique_ptr<k45test::Kind45Machine> Boot(bool vendor)
{
    std::vector<atest::RegValue> values = { k1test::Oem(u"Flags3", kPowerSaving) };
    if (vendor) {
        values.push_back(k1test::Oem(u"Flags4", kVendorPower));
    }
    auto m = std::make_unique<k45test::Kind45Machine>(k45test::Setup("kind4.codec", values));
    if (m->booted && m->State() == sim::DeviceNodeState::Started) {
        m->Codec().Plug(25);         // a headphone on port A: the vendor form sequences its output path
        LARGE_INTEGER settle { .QuadPart = -10'000'000 };
        (void)KeDelayExecutionThread(KernelMode, FALSE, &settle);
        if (vendor) {
            m->Model().OnPowerUp();  // the vendor power control on, as after a wake
        }
    }
    return m;
}

void PowerPass(benchmark::State& state, bool vendor, bool stream)
{
    auto m = Boot(vendor);
    if (!m->booted || m->State() != sim::DeviceNodeState::Started) {
        state.SkipWithError("the notebook did not start");
        return;
    }
    sim::VerbLog& log = m->Codec().Log();
    log.Clear();
    bool started = false;
    for (auto _ : state) {
        if (stream) {
            started = !started;
            qhda::DeferredWidgetWrite write { .Node = 16, .Flags = started ? 0u : 1u, .Data = nullptr };
            benchmark::DoNotOptimize(m->Model().ProcessDeferredRequest(&write));
        } else {
            benchmark::DoNotOptimize(m->Model().QueryPinState(16, 0, ULONG(-1), 0));
        }
        if (log.Size() > 100'000) {
            state.PauseTiming();
            state.counters["verbs_per_pass"] += double(log.Size());
            state.counters["register_updates_per_pass"] += double(log.Count({ .node = 37, .verb = 2 }) +
                                                                 log.Count({ .node = 37, .verb = 3 }) +
                                                                 log.Count({ .node = 37, .verb = 4 }));
            log.Clear();
            state.ResumeTiming();
        }
    }
    state.counters["verbs_per_pass"] += double(log.Size());
    state.counters["register_updates_per_pass"] += double(log.Count({ .node = 37, .verb = 2 }) +
                                                         log.Count({ .node = 37, .verb = 3 }) +
                                                         log.Count({ .node = 37, .verb = 4 }));
    state.counters["verbs_per_pass"] = benchmark::Counter(state.counters["verbs_per_pass"], benchmark::Counter::kAvgIterations);
    state.counters["register_updates_per_pass"] =
        benchmark::Counter(state.counters["register_updates_per_pass"], benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(int64_t(state.iterations()));
    (void)k1test::RemovesCleanly(*m);
}

void DefaultStream(benchmark::State& state) { PowerPass(state, false, true); }
void DefaultVolume(benchmark::State& state) { PowerPass(state, false, false); }
void VendorStream(benchmark::State& state) { PowerPass(state, true, true); }
void VendorVolume(benchmark::State& state) { PowerPass(state, true, false); }

void ActiveAdcNode(benchmark::State& state)
{
    auto m = Boot(false);
    if (!m->booted || m->State() != sim::DeviceNodeState::Started) {
        state.SkipWithError("the notebook did not start");
        return;
    }
    qhda::CodecModel& model = m->Model();
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.GetActiveAdcNode());
    }
    (void)k1test::RemovesCleanly(*m);
}

// Kind 3: the same two passes with power saving and a headphone in port A (pin 22).
void Kind3Pass(benchmark::State& state, bool stream)
{
    auto m = std::make_unique<k3test::Kind3Machine>(k3test::Setup({ k1test::Oem(u"Flags3", kPowerSaving) }));
    if (!m->booted || m->State() != sim::DeviceNodeState::Started) {
        state.SkipWithError("the notebook did not start");
        return;
    }
    m->Codec().Plug(22);
    LARGE_INTEGER settle { .QuadPart = -10'000'000 };
    (void)KeDelayExecutionThread(KernelMode, FALSE, &settle);
    sim::VerbLog& log = m->Codec().Log();
    log.Clear();
    bool started = false;
    double verbs = 0;
    for (auto _ : state) {
        if (stream) {
            started = !started;
            qhda::DeferredWidgetWrite write { .Node = 16, .Flags = started ? 0u : 1u, .Data = nullptr };
            benchmark::DoNotOptimize(m->Model().ProcessDeferredRequest(&write));
        } else {
            benchmark::DoNotOptimize(m->Model().QueryPinState(16, 0, ULONG(-1), 0));
        }
        if (log.Size() > 100'000) {
            state.PauseTiming();
            verbs += double(log.Size());
            log.Clear();
            state.ResumeTiming();
        }
    }
    verbs += double(log.Size());
    state.counters["verbs_per_pass"] = benchmark::Counter(verbs, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(int64_t(state.iterations()));
    (void)k1test::RemovesCleanly(*m);
}

void Kind3Stream(benchmark::State& state) { Kind3Pass(state, true); }
void Kind3Volume(benchmark::State& state) { Kind3Pass(state, false); }

BENCHMARK(DefaultStream)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DefaultVolume)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(VendorStream)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(VendorVolume)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ActiveAdcNode)->Unit(benchmark::kNanosecond);
BENCHMARK(Kind3Stream)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Kind3Volume)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
