// The input monitor path's cost on a kind-4 notebook whose two monitor inputs record tones: the timer's
// monitor step alone (the whole input buffer converted, scaled, mixed and written into the analog
// buffer) with one and with both inputs on, and the processing pass with one render stream with the
// monitor off and on, the monitor's share of a pass beside processing_pass_bench's one-stream figure.
// A pass iteration sleeps the machine's thread for one timer period of virtual time.
//
// Before the timings it prints the path's quality: a tone and a sweep, as 16-bit input samples, through
// a gain stage at -6 dB and the output converter (48 to 48 and 48 to 96 kHz), as level error and SNR
// against the ideal signal at that gain, beside soxr and speexdsp behind the same gain.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "adapter/audio_adapter.h"
#include "effects/dsp/dsp_module.h"
#include "effects/dsp/src_module.h"
#include "effects/dsp/volume_adjust.h"
#include "engine/stream_engine.h"
#include "hdaudio/capture_source.h"
#include "resampler_contenders.h"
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

// The quality half.
constexpr double kGainDb = -6.0;
constexpr size_t kPieceFrames = 240;    // one 5 ms pass at 48 kHz

double Gain() { return std::pow(10.0, kGainDb / 20.0); }

// What a 16-bit capture buffer holds of x.
std::vector<float> Captured16(const std::vector<float>& x)
{
    std::vector<BYTE> pcm(x.size() * 2);
    std::vector<float> out(x.size());
    SrcModule::FloatToPcm(x.data(), pcm.data(), ULONG(x.size()), 16);
    (void)SrcModule::PcmToFloat(pcm.data(), out.data(), ULONG(out.size()), 16);
    return out;
}

// The monitor's gain stage on a stereo copy of x, pass by pass; channel 0 back.
std::vector<float> ThroughGainStage(const std::vector<float>& x)
{
    std::vector<std::byte> block(VolumeAdjust::GetStateSize());
    VolumeAdjust* stage = AttachDspState<VolumeAdjust>(block.data(), ULONG(block.size()));
    stage->Init();
    stage->Reset();
    for (ULONG slot : { 0u, 1u }) {
        const VolumeAdjust::GainPair pair { .slot = slot, .gain = LONG(kGainDb * 65536) };
        (void)stage->SetParam(VolumeAdjust::GainPairs, &pair, ULONG(sizeof pair));
    }
    std::vector<float> stereo(2 * x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        stereo[2 * i] = stereo[2 * i + 1] = x[i];
    }
    for (size_t at = 0; at < x.size(); at += kPieceFrames) {
        const size_t frames = std::min(kPieceFrames, x.size() - at);
        stage->Process(stereo.data() + 2 * at, stereo.data() + 2 * at, ULONG(2 * frames));
    }
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        out[i] = stereo[2 * i];
    }
    return out;
}

// A chain as a converter of whole mono signals: the 16-bit input, the gain (the monitor's stage for our
// converter, a multiplication for the others), the converter; the output divided by the nominal gain,
// so that the sweep is measured against the ideal sweep.
quality::Converter Chain(const bench::Contender& contender, const bench::Job& job, bool ours)
{
    return [&contender, &job, ours](const std::vector<float>& input) {
        std::vector<float> x = Captured16(input);
        if (ours) {
            x = ThroughGainStage(x);
        } else {
            for (float& v : x) {
                v = float(v * Gain());
            }
        }
        std::vector<float> out = bench::MonoConverter(contender, job)(x);
        for (float& v : out) {
            v = float(v / Gain());
        }
        return out;
    };
}

// A tone through the chain: its level error against the nominal gain and its SNR (the fitted tone
// against everything else), over the middle of the output.
void ToneFigures(const quality::Converter& chain, const bench::Job& job, double* levelDb, double* snrDb)
{
    constexpr double kHz = 997;
    constexpr double kAmplitude = 0.5;
    const std::vector<float> out = chain(quality::Tone(kHz, job.inputRate, size_t(job.inputRate), kAmplitude));
    const size_t first = out.size() / 4;
    const size_t count = out.size() / 2;
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = first; i < first + count; ++i) {
        const double w = 2.0 * quality::kPi * kHz * double(i) / job.outputRate;
        const double sn = std::sin(w), cs = std::cos(w), v = out[i];
        ss += sn * sn; cc += cs * cs; sc += sn * cs; xs += v * sn; xc += v * cs;
    }
    const double d = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / d;
    const double b = (xc * ss - xs * sc) / d;
    double residual = 0;
    for (size_t i = first; i < first + count; ++i) {
        const double w = 2.0 * quality::kPi * kHz * double(i) / job.outputRate;
        const double e = out[i] - (a * std::sin(w) + b * std::cos(w));
        residual += e * e;
    }
    const double amplitude = std::hypot(a, b);
    *levelDb = quality::Db(amplitude / kAmplitude);
    *snrDb = quality::Db((amplitude / std::sqrt(2.0)) / std::sqrt(std::max(residual / double(count), 1e-30)));
}

void ReportQuality()
{
    const bench::Job jobs[] = { { "48->48", 48'000, 48'000, 20'000 }, { "48->96", 48'000, 96'000, 20'000 } };
    struct Entry {
        const char* library;
        const char* setting;
        bool ours;
    };
    // Our converter also behind a plain gain: the gain stage's DC blocker shows apart from the converter.
    const Entry entries[] = { { "SrcModule", "", true }, { "SrcModule", "", false }, { "soxr", "HQ", false },
                              { "speexdsp", "q5", false } };
    std::printf("monitor path quality: 16-bit input, gain %.1f dB, level error and SNR against the ideal\n", kGainDb);
    std::printf("%-8s %-24s %12s %10s %10s\n", "job", "chain", "tone level", "tone SNR", "sweep SNR");
    for (const bench::Job& job : jobs) {
        for (const Entry& entry : entries) {
            const bench::Contender* contender = nullptr;
            for (const bench::Contender& c : bench::Contenders()) {
                if (c.library == entry.library && c.setting == entry.setting) {
                    contender = &c;
                }
            }
            if (contender == nullptr) {
                continue;
            }
            const quality::Converter chain = Chain(*contender, job, entry.ours);
            double level = 0;
            double snr = 0;
            ToneFigures(chain, job, &level, &snr);
            const quality::Job q { .inputRate = job.inputRate, .outputRate = job.outputRate, .passbandHz = job.passbandHz };
            const double sweep = quality::SweepSnrDb(chain, q, 2.0);
            const std::string name = entry.ours ? "gain stage + SrcModule" : "gain + " + contender->Name();
            std::printf("%-8s %-24s %+9.3f dB %7.1f dB %7.1f dB\n", job.name, name.c_str(), level, snr, sweep);
        }
    }
    std::fflush(stdout);
}

}  // namespace

BENCHMARK(MonitorTick)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(PassWithMonitor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    ReportQuality();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
