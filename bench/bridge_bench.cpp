// The external audio bridge: what Render and Capture cost per 5 ms engine block on a simulated headset
// and USB device (render at 48, 96 and 192 kHz; capture at the two rates it serves), what the render
// pin's Advance costs per call, and then the quality of the bridge's converter chains beside soxr and
// speexdsp doing the same conversions in one step: passband ripple, alias rejection and sweep SNR
// through bench's quality harness, and the click one drift correction leaves in an 8 kHz tone beside the
// same frame gained or lost by those libraries' variable-ratio resampling.
//
// bridge_bench [benchmark flags] [--smoke]   (--smoke: brief timings, the least measurement)
// The timings' baseline lives in baselines/bridge.json (the optimised build, --benchmark_out_format=json).
//
// Each timed block lets 5 ms of virtual time pass first (the device takes what the bridge wrote and the
// pin's worker runs), and only the call itself is timed.
#include <benchmark/benchmark.h>

#include <soxr.h>
#include <speex/speex_resampler.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_host.h"
#include "effects/dsp/src_module.h"
#include "engine/bridge_pin.h"
#include "engine/ks_external_audio_bridge.h"
#include "kernel/kernel_machine.h"
#include "kernel/wdm.h"
#include "portcls/external_ks_device.h"
#include "portcls/ks_guids.h"
#include "resampler_contenders.h"
#include "sim/context.h"
#include "sim/thread.h"

namespace {

constexpr ULONG kBluetooth = 0;
constexpr ULONG kUsb = 1;

// A kernel with one external device plugged and the bridge open on it, as the engine's bridge thread
// leaves it; Block plays one 5 ms engine block at DISPATCH_LEVEL.
class OpenBridge {
public:
    OpenBridge(ULONG choice, ULONG renderRate)
    {
        sim::StartKernel(m_ctx);
        m_thread = std::make_unique<sim::AttachThread>(m_ctx);
        const char16_t* instance = choice == kUsb ? u"USB\\Vid_5154&Pid_7a01\\5&1" : u"BTHENUM\\{0000111E}_BTAUDIO\\8&1";
        m_device = std::make_unique<sim::ExternalKsDevice>(sim::ExternalKsDeviceConfig {
            .instanceId = instance,
            .render = true,
            .capture = true,
            .pins = { { KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_IN }, { KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_OUT } },
            .topologyNodes = { KSNODETYPE_DAC } });
        qhda::ExternalAudioBridge* made = nullptr;
        if (!NT_SUCCESS(m_device->Plug()) || !NT_SUCCESS(qhda::CreateExternalAudioBridge(&made))) {
            return;
        }
        m_bridge = static_cast<qhda::KsExternalAudioBridge*>(made);
        m_bridge->SetDeviceChoice(choice);
        m_bridge->SetCaptureRestartFlag(&m_captureRestart);
        m_bridge->SetRenderRate(renderRate, 2);
        m_open = m_bridge->Open(1, choice == kUsb ? 15 : 12) == 1;
        m_mix.resize(size_t(renderRate / 200) * 2);
        for (size_t i = 0; i < m_mix.size() / 2; ++i) {
            m_mix[2 * i] = m_mix[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / renderRate));
        }
    }
    ~OpenBridge()
    {
        if (m_bridge != nullptr) {
            m_bridge->Destroy(1);
        }
        m_device.reset();
    }
    OpenBridge(const OpenBridge&) = delete;
    OpenBridge& operator=(const OpenBridge&) = delete;

    bool Open() const { return m_open; }
    qhda::KsExternalAudioBridge& Bridge() { return *m_bridge; }

    static void Pass5ms()
    {
        LARGE_INTEGER interval { .QuadPart = -50'000 };
        (void)KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    // One block; the seconds the chosen call took.
    double Block(bool timeRender, ULONG captureRate, std::vector<SHORT>* captured)
    {
        Pass5ms();
        KIRQL old = 0;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const auto t0 = std::chrono::steady_clock::now();
        (void)m_bridge->Render(m_mix.data(), ULONG(m_mix.size()));
        const auto t1 = std::chrono::steady_clock::now();
        (void)m_bridge->Capture(captured->data(), ULONG(captured->size()), captureRate);
        const auto t2 = std::chrono::steady_clock::now();
        KeLowerIrql(old);
        return std::chrono::duration<double>(timeRender ? t1 - t0 : t2 - t1).count();
    }

private:
    sim::Context m_ctx;
    std::unique_ptr<sim::AttachThread> m_thread;
    std::unique_ptr<sim::ExternalKsDevice> m_device;
    qhda::KsExternalAudioBridge* m_bridge = nullptr;
    volatile LONG m_captureRestart = 0;
    std::vector<float> m_mix;
    bool m_open = false;
};

const char* DeviceName(int64_t choice) { return choice == kUsb ? "usb" : "headset"; }

// Blocks before the measurement: the pins prefill, start and settle.
constexpr int kSettleBlocks = 400;

void Run(benchmark::State& state, bool render)
{
    const auto choice = ULONG(state.range(0));
    const auto rate = ULONG(state.range(1));
    OpenBridge rig(choice, render ? rate : 48'000);
    if (!rig.Open()) {
        state.SkipWithError("the bridge did not open");
        return;
    }
    const ULONG captureRate = render ? 48'000 : rate;
    std::vector<SHORT> captured(captureRate / 200 * 2);
    for (int i = 0; i < kSettleBlocks; ++i) {
        (void)rig.Block(render, captureRate, &captured);
    }
    for (auto _ : state) {
        state.SetIterationTime(rig.Block(render, captureRate, &captured));
    }
    qhda::BridgePin* pin = render ? rig.Bridge().RenderPin() : rig.Bridge().CapturePin();
    if (pin == nullptr || pin->State() != KSSTATE_RUN || pin->Restarts() != 0) {
        state.SkipWithError("the pin did not run throughout");
    }
    state.SetLabel(std::string(DeviceName(choice)) + (render ? ", mix at " : ", capture at ") + std::to_string(rate / 1000) + " kHz");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BridgeRender(benchmark::State& state) { Run(state, true); }
void BridgeCapture(benchmark::State& state) { Run(state, false); }

// The render pin's Advance for one block's bytes, as Render calls it after its conversion. Every call
// finds the last worker run ended and queues the next, so the figure includes handing the work item to
// the simulation's worker thread.
void BridgePinAdvance(benchmark::State& state)
{
    const auto choice = ULONG(state.range(0));
    OpenBridge rig(choice, 48'000);
    if (!rig.Open()) {
        state.SkipWithError("the bridge did not open");
        return;
    }
    std::vector<SHORT> captured(480);
    for (int i = 0; i < kSettleBlocks; ++i) {
        (void)rig.Block(true, 48'000, &captured);
    }
    qhda::BridgePin* pin = rig.Bridge().RenderPin();
    const ULONG bytes = choice == kUsb ? 960 : 80;
    for (auto _ : state) {
        OpenBridge::Pass5ms();
        KIRQL old = 0;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pin->Advance(bytes));
        const auto t1 = std::chrono::steady_clock::now();
        KeLowerIrql(old);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetLabel(std::string(DeviceName(choice)) + ", " + std::to_string(bytes) + " bytes");
}

BENCHMARK(BridgeRender)
    ->ArgsProduct({ { kBluetooth, kUsb }, { 48'000, 96'000, 192'000 } })
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgeCapture)->ArgsProduct({ { kBluetooth, kUsb }, { 48'000, 96'000 } })->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgePinAdvance)->Arg(kBluetooth)->Arg(kUsb)->UseManualTime()->Unit(benchmark::kNanosecond);

// ---- quality ---------------------------------------------------------------------------------------

// One SrcModule stage as the bridge sets its converters up.
class Stage {
public:
    Stage(ULONG inRate, ULONG inChannels, ULONG outRate, ULONG outChannels)
        : m_block(std::make_unique<BYTE[]>(SrcModule::GetStateSize())),
          m_module(AttachDspState<SrcModule>(m_block.get(), SrcModule::GetStateSize())), m_in(inChannels), m_out(outChannels)
    {
        m_module->Init();
        m_ok = m_module->SetFormat({ .inputRate = inRate, .inputChannels = inChannels, .inputStride = inChannels,
                                     .outputRate = outRate, .outputChannels = outChannels, .outputStride = outChannels });
    }
    bool Ok() const { return m_ok; }
    // All of `in` through the stage.
    std::vector<float> Run(const std::vector<float>& in)
    {
        std::vector<float> out;
        std::vector<float> piece(4096 * m_out);
        for (size_t at = 0; at < in.size();) {
            ULONG inWords = ULONG(std::min<size_t>(in.size() - at, 480 * m_in));
            ULONG outWords = ULONG(piece.size());
            m_module->Process(in.data() + at, &inWords, piece.data(), &outWords);
            out.insert(out.end(), piece.begin(), piece.begin() + outWords);
            at += inWords;
            if (inWords == 0 && outWords == 0) {
                break;
            }
        }
        return out;
    }

private:
    std::unique_ptr<BYTE[]> m_block;
    SrcModule* m_module;
    ULONG m_in;
    ULONG m_out;
    bool m_ok = false;
};

struct Chain {
    const char* name;
    bench::Job job;   // the conversion end to end
    std::vector<std::array<ULONG, 4>> stages;   // in rate, in channels, out rate, out channels
};

std::vector<Chain> Chains()
{
    return {
        { "render 48->8 (headset)", { "48->8", 48'000, 8'000, 3'400 }, { { 48'000, 2, 16'000, 2 }, { 16'000, 2, 8'000, 1 } } },
        { "render 96->8 (headset)", { "96->8", 96'000, 8'000, 3'400 }, { { 96'000, 2, 16'000, 2 }, { 16'000, 2, 8'000, 1 } } },
        { "render 192->8 (headset)", { "192->8", 192'000, 8'000, 3'400 }, { { 192'000, 2, 16'000, 2 }, { 16'000, 2, 8'000, 1 } } },
        { "render 96->48 (usb)", { "96->48", 96'000, 48'000, 20'000 }, { { 96'000, 2, 48'000, 2 } } },
        { "render 192->48 (usb)", { "192->48", 192'000, 48'000, 20'000 }, { { 192'000, 2, 48'000, 2 } } },
        { "capture 8->48 (headset)", { "8->48", 8'000, 48'000, 3'400 }, { { 8'000, 1, 16'000, 2 }, { 16'000, 2, 48'000, 2 } } },
        { "capture 8->96 (headset)", { "8->96", 8'000, 96'000, 3'400 }, { { 8'000, 1, 16'000, 2 }, { 16'000, 2, 96'000, 2 } } },
    };
}

// A mono signal through the bridge's stages: duplicated where a stage takes two channels, channel 0 out.
quality::Converter ChainConverter(const Chain& chain)
{
    return [&chain](const std::vector<float>& input) {
        std::vector<float> signal = input;
        ULONG channels = 1;
        for (const auto& [inRate, inChannels, outRate, outChannels] : chain.stages) {
            if (inChannels == 2 && channels == 1) {
                std::vector<float> pair(signal.size() * 2);
                for (size_t i = 0; i < signal.size(); ++i) {
                    pair[2 * i] = pair[2 * i + 1] = signal[i];
                }
                signal.swap(pair);
            }
            Stage stage(inRate, inChannels, outRate, outChannels);
            signal = stage.Run(signal);
            channels = outChannels;
        }
        if (channels == 2) {
            std::vector<float> left(signal.size() / 2);
            for (size_t i = 0; i < left.size(); ++i) {
                left[i] = signal[2 * i];
            }
            signal.swap(left);
        }
        return signal;
    };
}

void PrintChainQuality(int tones, double sweepSeconds, bool smoke)
{
    std::printf("\nconverter chains: %d tones per figure, %.2f s sweep; rejections in dB below the input tone, ripple in dB"
                " peak-to-peak\n", tones, sweepSeconds);
    const std::vector<Chain> chains = Chains();
    for (const Chain& chain : chains) {
        const quality::Job q { .inputRate = chain.job.inputRate, .outputRate = chain.job.outputRate,
                               .passbandHz = chain.job.passbandHz };
        std::printf("\n%s  (passband %.1f kHz)\n", chain.name, chain.job.passbandHz / 1000.0);
        std::printf("  %-22s %9s %14s %11s %10s\n", "converter", "ripple", "pass (all in)", "full band", "sweep SNR");
        auto row = [&](const std::string& name, const quality::Converter& convert) {
            const double ripple = quality::PassbandRippleDb(convert, q, tones);
            const quality::Rejection all = quality::AliasRejection(convert, q, tones);
            const double snr = quality::SweepSnrDb(convert, q, sweepSeconds);
            std::printf("  %-22s %9.4f %14.1f %11.1f %10.1f\n", name.c_str(), ripple, all.passbandDb, all.fullBandDb, snr);
            std::fflush(stdout);
        };
        row("bridge chain", ChainConverter(chain));
        for (const bench::Contender& c : bench::Contenders()) {
            if (c.library == "soxr" || c.library == "speexdsp") {
                row(c.Name(), bench::MonoConverter(c, chain.job));
            }
        }
        if (smoke) {
            break;
        }
    }
}

// ---- one correction's click ------------------------------------------------------------------------

constexpr double kRate = 8'000;
constexpr double kToneHz = 1'000;
constexpr size_t kSignal = 16'384;
constexpr size_t kCorrectionAt = 8'000;   // where the request carrying the correction ends
constexpr size_t kRequestSamples = 600;   // the headset's 1,200-byte request
constexpr size_t kWindow = 4'096;

std::vector<float> ToneAt8k()
{
    std::vector<float> x(kSignal);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = float(0.5 * std::sin(2 * M_PI * kToneHz * double(i) / kRate));
    }
    return x;
}

// Energy outside the tone (beyond +-50 Hz of it) in a Hann window centred on `centre`, in dB below the
// tone's energy there.
double ClickDb(const std::vector<float>& y, size_t centre)
{
    if (centre < kWindow / 2 || centre + kWindow / 2 > y.size()) {
        return NAN;
    }
    double tone = 0;
    double rest = 0;
    for (size_t k = 1; k < kWindow / 2; ++k) {
        double re = 0;
        double im = 0;
        for (size_t n = 0; n < kWindow; ++n) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(n) / kWindow);
            const double v = w * y[centre - kWindow / 2 + n];
            re += v * std::cos(2 * M_PI * double(k * n) / kWindow);
            im -= v * std::sin(2 * M_PI * double(k * n) / kWindow);
        }
        const double energy = re * re + im * im;
        (std::abs(double(k) * kRate / kWindow - kToneHz) <= 50 ? tone : rest) += energy;
    }
    return 10 * std::log10(std::max(rest, 1e-30) / std::max(tone, 1e-30));
}

std::vector<float> As16Bit(const std::vector<float>& x)
{
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = float(std::lround(x[i] * 32'767.0)) / 32'768.0f;
    }
    return y;
}

// The bridge's corrections on the 16-bit stream: +1 sends the request's third-last sample twice; -1 blends
// the last three into two and drops the last.
std::vector<float> BridgeCorrection(int correction)
{
    std::vector<SHORT> s(kSignal);
    const std::vector<float> x = ToneAt8k();
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = SHORT(std::lround(x[i] * 32'767.0));
    }
    std::vector<SHORT> out;
    const size_t k = kCorrectionAt;
    if (correction > 0) {
        out.assign(s.begin(), s.begin() + ptrdiff_t(k - 2));
        out.insert(out.end(), s.begin() + ptrdiff_t(k - 3), s.end());
    } else if (correction < 0) {
        const LONG a = s[k - 3], b = s[k - 2], c = s[k - 1];
        s[k - 3] = SHORT((a * 0x5555 >> 15) + (b * 0x2AAB >> 15));
        s[k - 2] = SHORT((c * 0x5555 >> 15) + (b * 0x2AAB >> 15));
        out.assign(s.begin(), s.begin() + ptrdiff_t(k - 1));
        out.insert(out.end(), s.begin() + ptrdiff_t(k), s.end());
    } else {
        out = s;
    }
    std::vector<float> y(out.size());
    for (size_t i = 0; i < y.size(); ++i) {
        y[i] = float(out[i]) / 32'768.0f;
    }
    return y;
}

// A variable-ratio resampler gaining or losing the frame over the request before the correction point;
// `ratio` sets input/output for that stretch. The output, and where the correction point landed in it.
using RatioStep = std::function<void(double ratio)>;
using Feed = std::function<size_t(const float* in, size_t frames, float* out, size_t room)>;

std::vector<float> Slide(const Feed& feed, const RatioStep& setRatio, int correction, size_t* centre)
{
    const std::vector<float> x = ToneAt8k();
    std::vector<float> y;
    std::vector<float> piece(4'096);
    size_t at = 0;
    auto run = [&](size_t until) {
        while (at < until) {
            const size_t frames = std::min<size_t>(80, until - at);
            const size_t produced = feed(x.data() + at, frames, piece.data(), piece.size());
            y.insert(y.end(), piece.begin(), piece.begin() + ptrdiff_t(produced));
            at += frames;
        }
    };
    run(kCorrectionAt - kRequestSamples);
    setRatio(double(kRequestSamples) / double(ptrdiff_t(kRequestSamples) + correction));
    run(kCorrectionAt);
    setRatio(1.0);
    *centre = y.size();
    run(x.size());
    return y;
}

void PrintClicks()
{
    std::printf("\none correction in a 1 kHz tone at 8 kHz (the headset's stream): energy beside the tone, dB below"
                " it, in a %zu-sample window\n", kWindow);
    std::printf("  %-34s %10s %10s %10s\n", "method", "none", "+1 frame", "-1 frame");
    std::printf("  %-34s %10.1f %10.1f %10.1f\n", "bridge (repeat / blend, 16-bit)", ClickDb(BridgeCorrection(0), kCorrectionAt),
                ClickDb(BridgeCorrection(1), kCorrectionAt), ClickDb(BridgeCorrection(-1), kCorrectionAt));

    double speex[3] {};
    double soxr[3] {};
    const int corrections[3] = { 0, 1, -1 };
    for (int i = 0; i < 3; ++i) {
        int error = 0;
        SpeexResamplerState* st = speex_resampler_init(1, 8'000, 8'000, 5, &error);
        size_t centre = 0;
        const std::vector<float> ys = Slide(
            [&](const float* in, size_t frames, float* out, size_t room) {
                spx_uint32_t inLen = spx_uint32_t(frames), outLen = spx_uint32_t(room);
                speex_resampler_process_float(st, 0, in, &inLen, out, &outLen);
                return size_t(outLen);
            },
            [&](double ratio) {
                // input/output = num/den
                const spx_uint32_t den = 6'000;
                (void)speex_resampler_set_rate_frac(st, spx_uint32_t(std::lround(ratio * den)), den, 8'000, 8'000);
            },
            corrections[i], &centre);
        speex_resampler_destroy(st);
        speex[i] = ClickDb(As16Bit(ys), centre);

        soxr_error_t soxrError = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, SOXR_VR);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_t s = soxr_create(2.0, 1.0, 1, &soxrError, &io, &q, &runtime);
        if (soxrError != nullptr) {
            soxr[i] = NAN;
            continue;
        }
        (void)soxr_set_io_ratio(s, 1.0, 0);
        const std::vector<float> yx = Slide(
            [&](const float* in, size_t frames, float* out, size_t room) {
                size_t done = 0, produced = 0;
                (void)soxr_process(s, in, frames, &done, out, room, &produced);
                return produced;
            },
            [&](double ratio) { (void)soxr_set_io_ratio(s, ratio, 0); }, corrections[i], &centre);
        soxr_delete(s);
        soxr[i] = ClickDb(As16Bit(yx), centre);
    }
    std::printf("  %-34s %10.1f %10.1f %10.1f\n", "speexdsp q5, ratio over one request", speex[0], speex[1], speex[2]);
    std::printf("  %-34s %10.1f %10.1f %10.1f\n", "soxr HQ variable-rate, one request", soxr[0], soxr[1], soxr[2]);
}

}  // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    static char minTime[] = "--benchmark_min_time=0.001";
    if (smoke) {
        args.push_back(minTime);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    bench::AddHostContext(QHDA_BUILD_TYPE);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintChainQuality(smoke ? 2 : 48, smoke ? 0.25 : 3.0, smoke);
    PrintClicks();
    return 0;
}
