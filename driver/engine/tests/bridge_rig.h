#pragma once
// A bare kernel with simulated external audio devices plugged in, for the bridge and its pins: devices
// by link shape (a Bluetooth headset, the maker's stereo USB device, a mono USB device, a generic media
// device), ledgers and pool counts, and the engine's pass as the bridge sees it (blocks at
// DISPATCH_LEVEL every 5 ms of virtual time).
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ks_external_audio_bridge.h"
#include "kernel/kernel_machine.h"
#include "kernel/object_name.h"
#include "kernel/io_manager.h"
#include "kernel/wdm.h"
#include "portcls/external_ks_device.h"
#include "portcls/ks_guids.h"
#include "sim/context.h"
#include "sim/thread.h"

namespace bridgetest {

inline const sim::ExternalPinConfig kRenderSink { KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_IN };
inline const sim::ExternalPinConfig kCaptureSink { KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_OUT };
inline const sim::ExternalPinConfig kSource { KSPIN_COMMUNICATION_SOURCE, KSPIN_DATAFLOW_IN };

inline constexpr char16_t kHeadset[] = u"BTHENUM\\{0000111E}_BTAUDIO\\8&1";
inline constexpr char16_t kMakerUsb[] = u"USB\\Vid_5154&Pid_7a01\\5&1";
inline constexpr char16_t kMonoUsb[] = u"USB\\Vid_0d8c&Pid_0001\\5&2";
inline constexpr char16_t kMedia[] = u"ROOT\\MEDIA\\0001";

inline sim::ExternalKsDeviceConfig Device(const char16_t* instance, bool render = true, bool capture = true)
{
    return { .instanceId = instance,
             .render = render,
             .capture = capture,
             .pins = { kRenderSink, kCaptureSink },
             .topologyNodes = { KSNODETYPE_DAC } };
}

class BridgeRig {
public:
    BridgeRig() { sim::StartKernel(ctx); }
    ~BridgeRig()
    {
        if (bridge != nullptr) {
            bridge->Destroy(1);
        }
        devices.clear();
    }

    sim::ExternalKsDevice& Plug(sim::ExternalKsDeviceConfig config)
    {
        devices.push_back(std::make_unique<sim::ExternalKsDevice>(std::move(config)));
        EXPECT_EQ(devices.back()->Plug(), STATUS_SUCCESS);
        return *devices.back();
    }

    // The production bridge as the engine sets it up: device choice, restart word, a 48 kHz stereo mix.
    qhda::KsExternalAudioBridge* MakeBridge(ULONG choice, ULONG rate = 48'000, ULONG channels = 2)
    {
        qhda::ExternalAudioBridge* made = nullptr;
        EXPECT_EQ(qhda::CreateExternalAudioBridge(&made), STATUS_SUCCESS);
        bridge = static_cast<qhda::KsExternalAudioBridge*>(made);
        bridge->SetDeviceChoice(choice);
        bridge->SetCaptureRestartFlag(&captureRestart);
        bridge->SetRenderRate(rate, channels);
        return bridge;
    }
    void DestroyBridge()
    {
        bridge->Destroy(1);
        bridge = nullptr;
    }

    uint64_t Blocks(const char (&tag)[5]) { return ctx.Service<sim::Pool>().Usage(PoolTag(tag)).blocks; }
    // Nothing of the bridge is left: no open file on any device, no request in flight, no pool block.
    ::testing::AssertionResult Clean()
    {
        for (const auto& d : devices) {
            if (d->OpenFilters() != 0 || d->OpenPins() != 0 || d->RequestsInFlight() != 0) {
                return ::testing::AssertionFailure() << "device " << sim::Narrow(d->Config().instanceId) << ": "
                                                     << d->OpenFilters() << " filters, " << d->OpenPins()
                                                     << " pins, " << d->RequestsInFlight() << " requests";
            }
        }
        if (ctx.Service<sim::IoManager>().KernelFileCount() != 0) {
            return ::testing::AssertionFailure() << "kernel files left open";
        }
        if (uint64_t rings = Blocks("Wdm "); rings != 0) {
            return ::testing::AssertionFailure() << rings << " pin rings left";
        }
        if (bridge == nullptr && (Blocks("PcNw") != 0 || Blocks("AzAt") != 0)) {
            return ::testing::AssertionFailure() << Blocks("PcNw") << " PcNw and " << Blocks("AzAt") << " AzAt blocks left";
        }
        return ::testing::AssertionSuccess();
    }

    static void PauseMs(LONGLONG ms)
    {
        LARGE_INTEGER interval { .QuadPart = -ms * 10'000 };
        (void)KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }

    // One engine block at DISPATCH_LEVEL: `frames` of the mix to render, and the same 5 ms of capture.
    void Block(const std::vector<float>& mix, std::vector<SHORT>* captured = nullptr, ULONG captureRate = 48'000)
    {
        KIRQL old = 0;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        (void)bridge->Render(mix.data(), ULONG(mix.size()));
        if (captured != nullptr) {
            std::vector<SHORT> piece(captureRate / 200 * 2);
            (void)bridge->Capture(piece.data(), ULONG(piece.size()), captureRate);
            captured->insert(captured->end(), piece.begin(), piece.end());
        }
        KeLowerIrql(old);
    }

    sim::Context ctx;
    sim::AttachThread thread { ctx };
    std::vector<std::unique_ptr<sim::ExternalKsDevice>> devices;
    qhda::KsExternalAudioBridge* bridge = nullptr;
    volatile LONG captureRestart = 0;
};

// 5 ms of a stereo 48 kHz sine pair starting at frame `start`, left and right at their own frequencies.
inline std::vector<float> SineBlock(ULONG start, float amplitude, double left = 440.0, double right = 440.0,
                                    ULONG rate = 48'000, ULONG channels = 2)
{
    const ULONG frames = rate / 200;
    std::vector<float> block(size_t(frames) * channels, 0.0f);
    for (ULONG i = 0; i < frames; ++i) {
        const double t = double(start + i) / rate;
        block[size_t(i) * channels] = float(amplitude * std::sin(2 * M_PI * left * t));
        block[size_t(i) * channels + 1] = float(amplitude * std::sin(2 * M_PI * right * t));
    }
    return block;
}

}  // namespace bridgetest
