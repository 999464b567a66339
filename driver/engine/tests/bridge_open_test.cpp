// Opening the external bridge: which device's filters it takes, the pins it creates on them, and that
// every failure leaves nothing open, referenced or allocated.
#include <functional>

#include <gtest/gtest.h>

#include "bridge_rig.h"
#include "portcls/ks_guids.h"

namespace bridgetest {
namespace {

using qhda::kBridgePinBluetooth;
using qhda::kBridgePinMonoCapture;
using qhda::kBridgePinStereoCapture;
using qhda::kBridgePinUsb;

struct SearchCase {
    const char* what;
    std::vector<sim::ExternalKsDeviceConfig> devices;
    ULONG choice;
    size_t renderDevice;    // index of the device whose render pin is opened
    size_t captureDevice;   // and whose capture pin
    ULONG deviceFlag;       // kBridgePinBluetooth or kBridgePinUsb
    ULONG captureLayout;    // USB: stereo or mono capture
    ULONG ratio48;
};

TEST(BridgeOpen, DeviceSearchTakesTheMatchingLinks)
{
    auto captureOnly = [](const char16_t* id) { return Device(id, false, true); };
    auto renderOnly = [](const char16_t* id) { return Device(id, true, false); };
    const SearchCase cases[] = {
        { "first capture link with BTAUDIO", { Device(kHeadset), Device(kMedia) }, 0, 0, 0, kBridgePinBluetooth, 0, 12 },
        { "BTAUDIO wins over an earlier media link", { Device(kMedia), Device(kHeadset) }, 0, 1, 1, kBridgePinBluetooth, 0, 12 },
        { "media fallback", { Device(u"USB\\Vid_1234&Pid_0001\\1"), Device(kMedia) }, 0, 1, 1, kBridgePinBluetooth, 0, 12 },
        { "no capture interface: both pins on the render filter", { renderOnly(kHeadset) }, 0, 0, 0, kBridgePinBluetooth, 0, 12 },
        { "capture from its own filter", { renderOnly(kHeadset), captureOnly(u"BTHENUM\\X_BTAUDIO\\9&1") }, 0, 0, 1,
          kBridgePinBluetooth, 0, 12 },
        { "maker's USB device: stereo capture", { Device(kMonoUsb), Device(kMakerUsb) }, 1, 1, 1, kBridgePinUsb,
          kBridgePinStereoCapture, 1 },
        { "other USB device: mono capture", { Device(kMonoUsb) }, 1, 0, 0, kBridgePinUsb, kBridgePinMonoCapture, 2 },
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeRig rig;
        for (const auto& config : c.devices) {
            rig.Plug(config);
        }
        qhda::KsExternalAudioBridge* bridge = rig.MakeBridge(c.choice);
        ASSERT_EQ(bridge->Open(1, c.choice == 1 ? 15 : 12), 1u);
        ASSERT_NE(bridge->RenderPin(), nullptr);
        ASSERT_NE(bridge->CapturePin(), nullptr);
        for (size_t i = 0; i < c.devices.size(); ++i) {
            const size_t pins = size_t(i == c.renderDevice) + size_t(i == c.captureDevice);
            EXPECT_EQ(rig.devices[i]->OpenPins(), pins) << "device " << i;
        }
        EXPECT_EQ(bridge->CaptureSharesRenderFilter(), !c.devices[c.captureDevice].capture);   // one file for both
        EXPECT_EQ(bridge->RenderFlags() & (kBridgePinBluetooth | kBridgePinUsb), c.deviceFlag);
        EXPECT_EQ(bridge->CaptureFlags() & (kBridgePinStereoCapture | kBridgePinMonoCapture), c.captureLayout);
        EXPECT_EQ(bridge->CaptureRatio48(), c.ratio48);
        // The pin formats the device was asked for.
        const WORD renderChannels = c.deviceFlag == kBridgePinBluetooth ? 1 : 2;
        const DWORD rate = c.deviceFlag == kBridgePinBluetooth ? 8'000 : 48'000;
        const WORD captureChannels = c.captureLayout == kBridgePinStereoCapture ? 2 : 1;
        const sim::ExternalKsPin* render = rig.devices[c.renderDevice]->PinOf(0);
        const sim::ExternalKsPin* capture = rig.devices[c.captureDevice]->PinOf(1);
        ASSERT_NE(render, nullptr);
        ASSERT_NE(capture, nullptr);
        EXPECT_EQ(render->Format().nChannels, renderChannels);
        EXPECT_EQ(render->Format().nSamplesPerSec, rate);
        EXPECT_EQ(render->Format().wBitsPerSample, 16);
        EXPECT_EQ(capture->Format().nChannels, captureChannels);
        EXPECT_EQ(capture->Format().nBlockAlign, captureChannels * 2);
        EXPECT_EQ(render->State(), KSSTATE_PAUSE);

        bridge->Close();
        EXPECT_EQ(bridge->IsOpen(), 0u);
        EXPECT_TRUE(rig.Clean());
        rig.DestroyBridge();
        EXPECT_TRUE(rig.Clean());
    }
}

// A render pin goes to the first sink that takes data in, past a source pin.
TEST(BridgeOpen, RenderPinSkipsSourcePins)
{
    BridgeRig rig;
    sim::ExternalKsDeviceConfig config = Device(kHeadset);
    config.pins = { kSource, kRenderSink, kCaptureSink };
    sim::ExternalKsDevice& headset = rig.Plug(config);
    ASSERT_EQ(rig.MakeBridge(0)->Open(1, 12), 1u);
    EXPECT_NE(headset.PinOf(1), nullptr);
    EXPECT_NE(headset.PinOf(2), nullptr);
    EXPECT_EQ(headset.PinOf(0), nullptr);
    EXPECT_EQ(headset.Creates().size(), 2u);   // the source pin was never tried
}

struct FailureCase {
    const char* what;
    std::function<void(BridgeRig&)> arrange;
};

TEST(BridgeOpen, EveryFailureLeavesNothingBehind)
{
    const FailureCase cases[] = {
        { "no device", [](BridgeRig&) {} },
        { "interfaces disabled",
          [](BridgeRig& rig) {
              auto config = Device(kHeadset);
              config.enabled = false;
              rig.Plug(config);
          } },
        { "USB device asked, only a headset there", [](BridgeRig& rig) { rig.Plug(Device(kHeadset)); rig.bridge->SetDeviceChoice(1); } },
        { "unknown device choice", [](BridgeRig& rig) { rig.Plug(Device(kHeadset)); rig.bridge->SetDeviceChoice(2); } },
        { "filter refused", [](BridgeRig& rig) { rig.Plug(Device(kHeadset)).RefuseFilterOpen(STATUS_ACCESS_DENIED); } },
        { "render filter refused after the capture filter opened",
          [](BridgeRig& rig) {
              rig.Plug(Device(kHeadset, false, true));
              rig.Plug(Device(u"BTHENUM\\Y_BTAUDIO\\9&2", true, false)).RefuseFilterOpen(STATUS_DEVICE_BUSY);
          } },
        { "no matching pin",
          [](BridgeRig& rig) {
              auto config = Device(kHeadset);
              config.pins = { kSource, kCaptureSink };
              rig.Plug(config);
          } },
        { "no capture pin: the render pin goes again",
          [](BridgeRig& rig) {
              auto config = Device(kHeadset);
              config.pins = { kRenderSink };
              rig.Plug(config);
          } },
        { "topology query refused", [](BridgeRig& rig) { rig.Plug(Device(kHeadset)).FailTopologyQuery(STATUS_NOT_SUPPORTED); } },
        { "pin refused", [](BridgeRig& rig) { rig.Plug(Device(kHeadset)).RefusePinCreation(STATUS_INSUFFICIENT_RESOURCES); } },
        { "interface list fails",
          [](BridgeRig& rig) {
              rig.Plug(Device(kHeadset));
              rig.ctx.Faults().FailAlways("io.get_interfaces");
          } },
        { "ring memory", [](BridgeRig& rig) { rig.Plug(Device(kHeadset)); rig.ctx.Faults().FailAlways("pool", "Wdm "); } },
        { "work item", [](BridgeRig& rig) { rig.Plug(Device(kHeadset)); rig.ctx.Faults().FailAlways("io.allocate_workitem"); } },
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeRig rig;
        rig.MakeBridge(0);
        c.arrange(rig);
        EXPECT_EQ(rig.bridge->Open(1, 12), 0u);
        EXPECT_EQ(rig.bridge->IsOpen(), 0u);
        EXPECT_EQ(rig.bridge->RenderPin(), nullptr);
        EXPECT_EQ(rig.bridge->CapturePin(), nullptr);
        rig.ctx.Faults().Disarm("pool");
        EXPECT_TRUE(rig.Clean());
        // Render and Capture pass through without effect.
        std::vector<float> mix = SineBlock(0, 0.5f);
        EXPECT_EQ(rig.bridge->Render(mix.data(), ULONG(mix.size())), 0u);
        rig.DestroyBridge();
        EXPECT_TRUE(rig.Clean());
    }
}

}  // namespace
}  // namespace bridgetest
