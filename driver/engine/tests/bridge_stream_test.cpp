// Streaming through the external bridge on simulated devices: what a headset or USB device receives and
// delivers, corrections on mono and stereo pins, restarts, and drift correction over a long run.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "bridge_rig.h"

namespace bridgetest {
namespace {

std::vector<SHORT> Samples(const std::vector<BYTE>& bytes)
{
    std::vector<SHORT> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

double Peak(const std::vector<SHORT>& samples, size_t from, size_t step = 1, size_t offset = 0)
{
    double peak = 0;
    for (size_t i = from + offset; i < samples.size(); i += step) {
        peak = std::max(peak, std::abs(double(samples[i])));
    }
    return peak;
}

// A headset's microphone: a 1 kHz tone at half scale, 8 kHz mono.
void Microphone(std::span<BYTE> out, ULONGLONG offset)
{
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        const double n = double(offset + i) / 2;
        const auto value = SHORT(std::lround(16'384 * std::sin(2 * M_PI * 1000 * n / 8000)));
        out[i] = BYTE(value);
        out[i + 1] = BYTE(USHORT(value) >> 8);
    }
}

TEST(BridgeStream, HeadsetGetsTheMixAt8kHzMinus6dBAndDeliversItsMicrophone)
{
    BridgeRig rig;
    sim::ExternalKsDevice& headset = rig.Plug(Device(kHeadset));
    qhda::KsExternalAudioBridge* bridge = rig.MakeBridge(0);
    ASSERT_EQ(bridge->Open(1, 12), 1u);
    headset.PinOf(1)->SetCaptureSignal(Microphone);
    std::vector<SHORT> captured;
    for (ULONG block = 0; block < 400; ++block) {   // 2 s
        rig.Block(SineBlock(block * 240, 0.5f), &captured);
        BridgeRig::PauseMs(5);
    }
    EXPECT_EQ(headset.PinOf(0)->State(), KSSTATE_RUN);
    EXPECT_EQ(headset.PinOf(1)->State(), KSSTATE_RUN);
    EXPECT_EQ(bridge->RenderPin()->Restarts(), 0u);
    EXPECT_EQ(bridge->CapturePin()->Restarts(), 0u);
    const std::vector<SHORT> received = Samples(headset.PinOf(0)->Received());
    EXPECT_GT(received.size(), 8'000u);            // over a second of 8 kHz mono
    EXPECT_NEAR(Peak(received, 2'000), 0.25 * 32'768, 0.03 * 32'768);   // half scale at -6 dB
    // The microphone at 48 kHz stereo: the tone's level in both channels once the capture runs.
    ASSERT_EQ(captured.size(), 400u * 480);
    EXPECT_NEAR(Peak(captured, 96'000, 2, 0), 16'384, 0.1 * 16'384);
    EXPECT_NEAR(Peak(captured, 96'000, 2, 1), 16'384, 0.1 * 16'384);
    bridge->Close();
    EXPECT_TRUE(rig.Clean());
}

// Capture's edges: a late pass asking for more than one buffer's worth, a USB device at 96 kHz, a rate
// the bridge has no converter for, and the leftover of a Bluetooth call carried into the next.
TEST(BridgeStream, CaptureFillsEverySampleItIsAskedFor)
{
    struct Case {
        const char* what;
        const char16_t* device;
        ULONG choice;
        ULONG count;
        ULONG rate;
        bool silent;
    };
    const Case cases[] = {
        { "late pass, headset", kHeadset, 0, 10'000, 48'000, false },
        { "late pass, USB", kMakerUsb, 1, 10'000, 48'000, false },
        { "USB at 96 kHz", kMakerUsb, 1, 960, 96'000, true },
        { "headset at 44.1 kHz", kHeadset, 0, 882, 44'100, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeRig rig;
        sim::ExternalKsDevice& device = rig.Plug(Device(c.device));
        qhda::KsExternalAudioBridge* bridge = rig.MakeBridge(c.choice);
        ASSERT_EQ(bridge->Open(1, c.choice == 1 ? 15 : 12), 1u);
        device.PinOf(1)->SetCaptureSignal([](std::span<BYTE> out, ULONGLONG) { std::fill(out.begin(), out.end(), BYTE(0x40)); });
        std::vector<SHORT> captured;
        for (ULONG block = 0; block < 200; ++block) {
            rig.Block(SineBlock(block * 240, 0.5f), &captured);
            BridgeRig::PauseMs(5);
        }
        ASSERT_TRUE(bridge->CapturePin()->IsRunning());
        std::vector<SHORT> out(c.count + 16, SHORT(0x5A5A));
        KIRQL old = 0;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        EXPECT_EQ(bridge->Capture(out.data(), c.count, c.rate), c.count);
        KeLowerIrql(old);
        EXPECT_EQ(std::count(out.begin(), out.begin() + c.count, SHORT(0x5A5A)), 0) << "samples left unwritten";
        EXPECT_EQ(std::count(out.begin() + c.count, out.end(), SHORT(0x5A5A)), 16) << "written past the count";
        const auto silent = std::count(out.begin(), out.begin() + c.count, SHORT(0));
        if (c.silent) {
            EXPECT_GE(silent, LONG(c.count) - 24);   // at most a leftover of the last call comes first
        } else {
            EXPECT_LT(silent, LONG(c.count));
        }
        bridge->Close();
        EXPECT_TRUE(rig.Clean());
    }
}

// The mono USB device: each device sample is delivered twice, and what a call does not take of the last
// pair is the next call's first sample, without asking the pin for more.
TEST(BridgeStream, MonoUsbCaptureDoublesAndCarriesItsLeftover)
{
    BridgeRig rig;
    sim::ExternalKsDevice& usb = rig.Plug(Device(kMonoUsb));
    qhda::KsExternalAudioBridge* bridge = rig.MakeBridge(1);
    ASSERT_EQ(bridge->Open(1, 15), 1u);
    usb.PinOf(1)->SetCaptureSignal([](std::span<BYTE> out, ULONGLONG offset) {
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            const auto v = SHORT(((offset + i) / 2) % 20'000 + 1);
            out[i] = BYTE(v);
            out[i + 1] = BYTE(USHORT(v) >> 8);
        }
    });
    std::vector<SHORT> captured;
    for (ULONG block = 0; block < 100; ++block) {
        rig.Block(SineBlock(block * 240, 0.5f), &captured);
        BridgeRig::PauseMs(5);
    }
    ASSERT_TRUE(bridge->CapturePin()->IsRunning());
    KIRQL old = 0;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    std::vector<SHORT> out(101);
    const ULONG ring = 2 * 1024 * 12;
    const ULONG before = bridge->CapturePin()->ClientPosition();
    EXPECT_EQ(bridge->Capture(out.data(), 101, 48'000), 101u);
    EXPECT_EQ((bridge->CapturePin()->ClientPosition() + ring - before) % ring, 102u);   // 51 device samples
    for (size_t i = 0; i + 1 < 100; i += 2) {
        EXPECT_EQ(out[i], out[i + 1]) << i;
    }
    const SHORT last = out[100];
    const ULONG again = bridge->CapturePin()->ClientPosition();
    EXPECT_EQ(bridge->Capture(out.data(), 1, 48'000), 1u);
    EXPECT_EQ(bridge->CapturePin()->ClientPosition(), again);
    EXPECT_EQ(out[0], last);
    KeLowerIrql(old);
    EXPECT_NE(last, 0);
}

// The control codes, the attenuation modes and the capture nudge, which the engine does not call today.
TEST(BridgeStream, ControlsAttenuationAndNudge)
{
    BridgeRig rig;
    sim::ExternalKsDevice& headset = rig.Plug(Device(kHeadset));
    qhda::KsExternalAudioBridge* bridge = rig.MakeBridge(0);
    ASSERT_EQ(bridge->Open(1, 12), 1u);
    headset.PinOf(1)->SetCaptureSignal(Microphone);
    for (ULONG code : { 0x1000u, 0x2000u, 0x4000u, 0x8000u }) {
        EXPECT_EQ(bridge->SetControl(code), 1u) << code;
    }
    EXPECT_EQ(bridge->SetControl(0x1001), 0u);
    ULONG frame = 0;
    std::vector<SHORT> scratch;
    auto run = [&](ULONG blocks, std::vector<SHORT>* captured) {
        for (ULONG b = 0; b < blocks; ++b, ++frame) {
            scratch.clear();
            rig.Block(SineBlock(frame * 240, 0.5f), captured != nullptr ? captured : &scratch);   // keeps capture running
            BridgeRig::PauseMs(5);
        }
    };
    struct Step {
        const char* what;
        ULONG control;
        ULONG attenuation;
        double renderPeak;    // of what the headset receives, full scale 1
        double capturePeak;   // of what the engine gets
    };
    const Step steps[] = {
        { "-6 dB", 0x2000, 1, 0.25, 0.5 },
        { "mode 2 shifts by 8", 0x2000, 2, 0.5 / 256, 0.5 },
        { "+6 dB", 0x2000, 3, 1.0, 0.5 },
        { "render zero", 0x1000, 1, 0.0, 0.5 },
        { "capture mute", 0x4000, 1, 0.25, 0.0 },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        bridge->SetControl(step.control == 0x4000 ? 0x2000 : 0x8000);
        bridge->SetControl(step.control);
        bridge->SetRenderAttenuation(step.attenuation);
        run(250, nullptr);   // past the pin's latency
        const size_t from = headset.PinOf(0)->Received().size() / 2;
        std::vector<SHORT> captured;
        run(100, &captured);
        const std::vector<SHORT> received = Samples(headset.PinOf(0)->Received());
        EXPECT_NEAR(Peak(received, from) / 32'768, std::min(step.renderPeak, 32'767.0 / 32'768), 0.03);
        EXPECT_NEAR(Peak(captured, 0) / 32'768, step.capturePeak, 0.06);
    }
    bridge->SetControl(0x8000);
    // The nudge reads the capture pin's pending correction, then moves its total by one frame.
    bridge->CapturePin()->DriftForTest().SetCorrection(1);
    EXPECT_EQ(bridge->NudgeCapture(0), 1u);
    const LONGLONG total = bridge->CapturePin()->CorrectionTotal();
    EXPECT_EQ(bridge->NudgeCapture(1), 0u);
    EXPECT_EQ(bridge->CapturePin()->CorrectionTotal(), total + 2);
    EXPECT_EQ(bridge->NudgeCapture(0), 0u);
    bridge->Close();
    EXPECT_EQ(bridge->NudgeCapture(0), 0u);   // without a capture pin
    EXPECT_TRUE(rig.Clean());
}

// Opens a Bluetooth render pin directly on the headset's filter, with its own ring.
struct DirectPin {
    explicit DirectPin(BridgeRig& rig, sim::ExternalKsDevice& device, ULONG flags, ULONG ringBytes, ULONG period)
    {
        link = device.Links()[1];   // the render link
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, link.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK io {};
        EXPECT_EQ(ZwCreateFile(&filter, 0xC0000000, &attributes, &io, nullptr, 0x80, 0, FILE_OPEN, 0, nullptr, 0),
                  STATUS_SUCCESS);
        PVOID object = nullptr;
        EXPECT_EQ(ObReferenceObjectByHandle(filter, 0, nullptr, KernelMode, &object, nullptr), STATUS_SUCCESS);
        file = static_cast<PFILE_OBJECT>(object);
        qhda::BridgeRingRequest request { .ringBytes = ringBytes, .latencyPeriods = 12, .ring = nullptr };
        EXPECT_EQ(qhda::BridgePin::Create(flags, filter, file, &request, &rig.captureRestart, &pin), STATUS_SUCCESS);
        ring = reinterpret_cast<SHORT*>(request.ring);
        pin->SetRing(ringBytes, period, request.ring);
        samples = ringBytes / 2;
    }
    ~DirectPin()
    {
        (void)qhda::BridgePin::Destroy(pin);
        ObDereferenceObject(file);
        (void)ZwClose(filter);
    }
    // One 5 ms block of the ramp into the ring at the client position.
    void Write(ULONG count)
    {
        const ULONG at = pin->ClientPosition() / 2;
        for (ULONG i = 0; i < count; ++i) {
            ring[(at + i) % samples] = Ramp(next++);
        }
        KIRQL old = 0;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        (void)pin->Advance(2 * count);
        KeLowerIrql(old);
    }
    // Steps of 96, so that a blend and a repeat differ from the ramp even halved.
    static SHORT Ramp(ULONG k) { return SHORT((k % 300) * 96); }

    std::u16string link;
    HANDLE filter = nullptr;
    PFILE_OBJECT file = nullptr;
    qhda::BridgePin* pin = nullptr;
    SHORT* ring = nullptr;
    ULONG samples = 0;
    ULONG next = 0;
};

// A +1 correction repeats one sample (shifted once like every other), a -1 correction blends the last two
// samples of a request with the dropped one; the correction total keeps the difference.
TEST(BridgeStream, MonoCorrectionsRepeatAndBlendOneSample)
{
    BridgeRig rig;
    sim::ExternalKsDevice& headset = rig.Plug(Device(kHeadset));
    constexpr ULONG kFlags = qhda::kBridgePin16Bit | qhda::kBridgePinRender | qhda::kBridgePinOwnRing | qhda::kBridgePinBluetooth;
    DirectPin direct(rig, headset, kFlags, 24'576, 768);
    direct.pin->SetSampleShift(1);
    auto run = [&](ULONG blocks) {
        for (ULONG b = 0; b < blocks; ++b) {
            direct.Write(40);
            BridgeRig::PauseMs(5);
        }
    };
    run(300);
    ASSERT_EQ(direct.pin->State(), KSSTATE_RUN) << direct.pin->Restarts() << " restarts, " << headset.PinOf(0)->State()
                                                << " device, " << direct.pin->Outstanding() << " outstanding, "
                                                << direct.pin->Available() << " available";
    // A correction at the ring's end is dropped; ask again until one is applied.
    for (int tries = 0; tries < 5 && direct.pin->CorrectionTotal() == 0; ++tries) {
        direct.pin->DriftForTest().SetCorrection(1);
        run(30);
    }
    ASSERT_EQ(direct.pin->CorrectionTotal(), -2) << direct.pin->Restarts() << " restarts " << direct.pin->RequestPosition();
    for (int tries = 0; tries < 5 && direct.pin->CorrectionTotal() == -2; ++tries) {
        direct.pin->DriftForTest().SetCorrection(-1);
        run(30);
    }
    ASSERT_EQ(direct.pin->CorrectionTotal(), 0);
    run(300);   // past the device's latency, so it has played both
    EXPECT_EQ(direct.pin->Restarts(), 0u);

    // The device's samples are the ramp halved, except one repeat and one blend.
    const std::vector<SHORT> got = Samples(headset.PinOf(0)->Received());
    ASSERT_GT(got.size(), 6'000u);
    auto raw = [](ULONG k) { return LONG(DirectPin::Ramp(k)); };
    ULONG k = 0;
    while (k < 300 && (raw(k) >> 1) != got[0]) {
        ++k;
    }
    int repeats = 0;
    int blends = 0;
    for (size_t i = 0; i < got.size(); ++i, ++k) {
        if (got[i] == raw(k) >> 1) {
            continue;
        }
        if (repeats == 0 && i > 0 && got[i] == got[i - 1] && got[i] == raw(k - 1) >> 1) {
            ++repeats;   // the repeated sample, halved once like the others
            --k;
            continue;
        }
        // The blend: s[k-3] and s[k-2] of the request take in the dropped s[k-1].
        const LONG a = (raw(k) * 0x5555 >> 15) + (raw(k + 1) * 0x2AAB >> 15);
        const LONG b = (raw(k + 2) * 0x5555 >> 15) + (raw(k + 1) * 0x2AAB >> 15);
        ASSERT_EQ(blends, 0) << "second deviation at " << i;
        ASSERT_LT(i + 1, got.size());
        EXPECT_EQ(got[i], a >> 1) << "at " << i;
        EXPECT_EQ(got[i + 1], b >> 1) << "at " << i;
        ++blends;
        ++i;
        k += 2;
    }
    EXPECT_EQ(repeats, 1);
    EXPECT_EQ(blends, 1);
}

// On the stereo USB pin a correction moves a whole frame, so left stays left.
TEST(BridgeStream, StereoCorrectionsKeepTheChannels)
{
    BridgeRig rig;
    sim::ExternalKsDevice& usb = rig.Plug(Device(kMakerUsb));
    qhda::KsExternalAudioBridge* bridge = rig.MakeBridge(1);
    ASSERT_EQ(bridge->Open(1, 15), 1u);
    std::vector<float> mix(480);
    for (size_t i = 0; i < mix.size(); ++i) {
        mix[i] = i % 2 == 0 ? 0.5f : -0.5f;
    }
    for (ULONG block = 0; block < 900; ++block) {
        if (block >= 300 && block % 25 == 0) {
            bridge->RenderPin()->DriftForTest().SetCorrection(block % 50 == 0 ? 1 : -1);
        }
        rig.Block(mix);
        BridgeRig::PauseMs(5);
    }
    EXPECT_EQ(bridge->RenderPin()->Restarts(), 0u);
    const std::vector<SHORT> got = Samples(usb.PinOf(0)->Received());
    ASSERT_GT(got.size(), 100'000u);
    size_t swapped = 0;
    for (size_t i = 20'000; i + 1 < got.size(); i += 2) {
        swapped += got[i] <= 0 || got[i + 1] >= 0 ? 1 : 0;
    }
    EXPECT_EQ(swapped, 0u);
    EXPECT_EQ(bridge->RenderPin()->CorrectionTotal() % 4, 0);
    bridge->Close();
    EXPECT_TRUE(rig.Clean());
}

// A capture device that stops completing restarts the capture pin once 91 requests are outstanding;
// closing with requests held and workers queued leaves nothing behind.
TEST(BridgeStream, StalledCaptureRestartsAndCloseTakesBackEverything)
{
    BridgeRig rig;
    sim::ExternalKsDevice& headset = rig.Plug(Device(kHeadset));
    qhda::KsExternalAudioBridge* bridge = rig.MakeBridge(0);
    ASSERT_EQ(bridge->Open(1, 12), 1u);
    headset.PinOf(1)->SetMode(sim::ExternalPinMode::Stall);
    std::vector<SHORT> captured;
    ULONG restartedAt = 0;
    LONG most = 0;
    for (ULONG block = 0; block < 2'400 && restartedAt == 0; ++block) {
        rig.Block(SineBlock(block * 240, 0.5f), &captured);
        most = std::max(most, bridge->CapturePin()->Outstanding());
        if (bridge->CapturePin()->Restarts() != 0) {
            restartedAt = block;
        }
        BridgeRig::PauseMs(5);
    }
    EXPECT_NE(restartedAt, 0u);
    EXPECT_GE(most, 85);   // seen between blocks; the restart comes inside the run that passes 90
    EXPECT_LE(most, 91);
    // The stop cancelled the held ones; the pass may already have started the pin again, whose first run
    // sends at most its ten requests.
    EXPECT_LE(bridge->CapturePin()->Outstanding(), LONG(qhda::BridgePin::kMaxIterations));
    EXPECT_EQ(bridge->RenderPin()->Restarts(), 0u);
    // Stall the render side too, and close with everything held.
    headset.PinOf(0)->SetMode(sim::ExternalPinMode::Stall);
    for (ULONG block = 0; block < 200; ++block) {
        rig.Block(SineBlock(block * 240, 0.5f), &captured);
        BridgeRig::PauseMs(5);
    }
    EXPECT_GT(headset.RequestsInFlight(), 2);
    bridge->Close();
    EXPECT_TRUE(rig.Clean());
}

// A device clock 200 ppm off for a minute: the render pin measures the drift within the first half minute
// and from then on inserts (fast device) or drops (slow device) one frame at the interval it implies,
// whole frames on the stereo device, and no pin restarts.
TEST(BridgeStream, DriftingDeviceClockIsCorrectedFrameByFrame)
{
    struct Case {
        const char16_t* instance;
        ULONG choice;
        ULONG latency;
        ULONG bytesPerSecond;   // of the device's render format
        ULONG frame;
        LONG ppm;
    };
    constexpr Case kCases[] = {
        { kHeadset, 0, 12, 16'000, 2, 200 },
        { kHeadset, 0, 12, 16'000, 2, -200 },
        { kMakerUsb, 1, 15, 192'000, 4, 200 },
        { kMakerUsb, 1, 15, 192'000, 4, -200 },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << sim::Narrow(c.instance) << " " << c.ppm << " ppm");
        BridgeRig rig;
        sim::ExternalKsDevice& device = rig.Plug(Device(c.instance));
        qhda::KsExternalAudioBridge* bridge = rig.MakeBridge(c.choice);
        ASSERT_EQ(bridge->Open(1, c.latency), 1u);
        device.PinOf(0)->SetDriftPpm(c.ppm);
        device.PinOf(1)->SetDriftPpm(c.ppm);
        std::vector<SHORT> captured;
        for (ULONG block = 0; block < 12'000; ++block) {   // 60 s; the right channel stays silent
            captured.clear();
            rig.Block(SineBlock(block * 240, 0.5f, 440.0, 0.0), &captured);
            BridgeRig::PauseMs(5);
        }
        qhda::BridgePin* pin = bridge->RenderPin();
        EXPECT_EQ(pin->Restarts(), 0u);
        EXPECT_EQ(bridge->CapturePin()->Restarts(), 0u);
        EXPECT_EQ(device.PinOf(0)->State(), KSSTATE_RUN);

        // One correction per 1/ppm frames of the bridge's data.
        const double interval = 1e6 / c.ppm * c.frame * 100 / 101;
        EXPECT_NEAR(pin->Drift().Drift(), interval, std::abs(interval) * 0.2);
        // The ring moved against the device by whole frames, against the drift, and by no more than the
        // minute's drift; the first estimate comes within the first half of it.
        const LONGLONG total = pin->CorrectionTotal();
        const double minute = std::abs(c.ppm) * 1e-6 * c.bytesPerSecond * 60;
        EXPECT_EQ(total % LONGLONG(c.frame), 0);
        EXPECT_EQ(total < 0, c.ppm > 0);
        EXPECT_GT(double(std::abs(total)), minute / 3);
        EXPECT_LT(double(std::abs(total)), minute * 1.1);
        if (c.frame == 4) {   // frames moved whole: nothing of the left channel reaches the right
            EXPECT_LT(Peak(Samples(device.PinOf(0)->Received()), 0, 2, 1), 2.0);
        }
        bridge->Close();
        EXPECT_TRUE(rig.Clean());
    }
}

}  // namespace
}  // namespace bridgetest
