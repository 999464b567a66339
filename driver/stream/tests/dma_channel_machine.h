/*
 * Boots a simulated notebook whose driver runs with a wrapped codec model, so that DMA channel
 * tests can steer the stream hooks and inspect the codec's converters. The driver entry installs
 * the model factory override, boot then builds the adapter around a ChannelModel, and a test lays
 * out pin rows before driving a channel through OwnedChannel. Converter state is read back from
 * the simulated codec, not from the driver. A test checks that boot succeeded first, releases its
 * channels, and removes the device last, when leftover pool blocks are reported.
 */
#pragma once
// A booted notebook for DMA channel tests: the adapter runs on a codec file, its model is the recording
// stand-in wrapped in ChannelModel (which answers the stream hooks as the test sets them), and the test
// lays out the pin rows the channels drive from the function group's real widgets.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "adapter/codec_function_group.h"
#include "adapter/codec_widget.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "adapter/tests/adapter_machine.h"
#include "interim/audio_endpoint.h"
#include "interim/codec_model_stream_hooks.h"
#include "interim/endpoint_pin.h"
#include "kernel/pool.h"
#include "stream/dma_channel.h"

namespace dtest {

// The recording stand-in model, plus the stream hooks with answers the test chooses.
class ChannelModel final : public qhda::CodecModel, public qhda::CodecModelStreamHooks {
public:
    static qhda::CodecModel* Create(qhda::AudioAdapter* adapter)
    {
        // The recorder is built first because the wrapper takes ownership of it. If the wrapper
        // cannot be allocated, the recorder is deleted here, so a null result leaves nothing
        // behind for the caller to free.
        qhda::CodecModel* inner = qhda::TestCodecModel::Create(adapter);
        if (inner == nullptr) {
            return nullptr;
        }
        auto* model = qhda::NewPoolObject<ChannelModel>(NonPagedPool, qhda::kTagModel, inner);
        if (model == nullptr) {
            qhda::DeletePoolObject(inner, qhda::kTagModel);
        }
        return model;
    }
    explicit ChannelModel(qhda::CodecModel* inner) : m_inner(inner) {}
    ~ChannelModel() override { qhda::DeletePoolObject(m_inner, qhda::kTagModel); }

    // The cast holds because Create always passes a TestCodecModel; a wrapper constructed directly
    // around another model must not use this.
    qhda::TestCodecModel& Recorder() { return *static_cast<qhda::TestCodecModel*>(m_inner); }

    // Stream hooks.
    void SetRenderStreamMute(ULONG mute) override
    {
        // Only the first 16 values are kept, but the count goes on. After a 17th call muteCount is
        // 17 while mutes still ends with the 16th value, so bound an index by mutes.size() as
        // well.
        if (muteCount < mutes.size()) {
            mutes[muteCount] = mute;
        }
        ++muteCount;
    }
    ULONG GetActiveAdcNode() override { return activeAdc; }
    NTSTATUS GetNodeChannelPair(ULONG node, PULONG pair) override
    {
        // The first row with a matching node wins. Unused rows hold node 0, so asking for node 0
        // while one is left succeeds with pair 0; a node without a row fails and leaves *pair
        // untouched.
        for (const auto& [pairNode, value] : channelPairs) {
            if (pairNode == node) {
                *pair = value;
                return STATUS_SUCCESS;
            }
        }
        return STATUS_UNSUCCESSFUL;
    }

    ULONG activeAdc = 0;
    std::array<std::pair<ULONG, ULONG>, 4> channelPairs {};     // node 0: unused row
    std::array<ULONG, 16> mutes {};
    size_t muteCount = 0;

    // The model interface, forwarded to the recorder.
    NTSTATUS Init(qhda::AudioAdapter* a, qhda::CodecFunctionGroup* g) override { return m_inner->Init(a, g); }
    NTSTATUS PrepareCaptureWidgets() override { return m_inner->PrepareCaptureWidgets(); }
    NTSTATUS CreateCaptureEndpoint(qhda::AudioEndpoint** e, ULONG* i, PDEVICE_OBJECT d) override
    {
        return m_inner->CreateCaptureEndpoint(e, i, d);
    }
    NTSTATUS PrepareRenderWidgets() override { return m_inner->PrepareRenderWidgets(); }
    NTSTATUS CreateRenderEndpoint(qhda::AudioEndpoint** e, ULONG* i) override
    {
        const NTSTATUS status = m_inner->CreateRenderEndpoint(e, i);
        // The recorder sets the code in its own object, so it is copied into the field this
        // wrapper inherits; otherwise the two would disagree. The copy is made whether or not the
        // creation succeeded.
        m_renderEndpointCode = m_inner->RenderEndpointCode();
        return status;
    }
    NTSTATUS SetProcessingOption(ULONG o, ULONG on) override { return m_inner->SetProcessingOption(o, on); }
    ULONG GetRouteState(ULONG m, ULONG n) override { return m_inner->GetRouteState(m, n); }
    void SelectOutput(ULONG i, ULONG r) override { m_inner->SelectOutput(i, r); }
    void ApplyInitialVerbs() override { m_inner->ApplyInitialVerbs(); }
    NTSTATUS SetExternalAmpEnable(ULONG on) override { return m_inner->SetExternalAmpEnable(on); }
    void OnPowerSourceChange(ULONG onAc) override { m_inner->OnPowerSourceChange(onAc); }
    BOOLEAN OmitsCaptureEndpoint() override { return m_inner->OmitsCaptureEndpoint(); }
    NTSTATUS OnAdapterTeardown() override { return m_inner->OnAdapterTeardown(); }
    NTSTATUS OnStartComplete() override { return m_inner->OnStartComplete(); }
    NTSTATUS PollGpioSense(ULONG a, ULONG b) override { return m_inner->PollGpioSense(a, b); }
    NTSTATUS ApplyAutoMute(qhda::AudioAdapter* a, ULONG s) override { return m_inner->ApplyAutoMute(a, s); }
    NTSTATUS ApplyExternalAmpPolicy(qhda::AudioAdapter* a, ULONG m) override
    {
        return m_inner->ApplyExternalAmpPolicy(a, m);
    }
    ULONG MapPin(ULONG m, ULONG v) override { return m_inner->MapPin(m, v); }
    NTSTATUS StartAutoMuteThread() override { return m_inner->StartAutoMuteThread(); }
    void StopAutoMuteThread() override { m_inner->StopAutoMuteThread(); }
    NTSTATUS ProcessDeferredRequest(PVOID request) override { return m_inner->ProcessDeferredRequest(request); }

private:
    qhda::CodecModel* m_inner;
};

// Both kinds lead to the same wrapper, which is what lets ChannelMachine::Model cast the adapter's
// model without checking its type.
constexpr qhda::ModelFactoryRow kChannelRows[] = {
    { .kind = 1, .create = ChannelModel::Create },
    { .kind = 3, .create = ChannelModel::Create },
};

inline NTSTATUS ChannelDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    NTSTATUS status = qhda::DriverEntry(driver, registryPath);
    if (NT_SUCCESS(status)) {
        // The override is set only once the real entry has succeeded, and before the entry
        // returns. It is handed the address of the plan held by the AdapterPlan service, not a
        // copy.
        qhda::SetModelFactoryOverride(driver, kChannelRows, ULONG(std::size(kChannelRows)),
                                      &sim::RequireContext("test").Service<atest::AdapterPlan>().plan);
    }
    return status;
}

// Converter nodes of a pin row, in pin order.
using Nodes = std::initializer_list<ULONG>;

struct ChannelMachine {
    explicit ChannelMachine(atest::MachineSetup setup = { .codec = "kind3.codec" }) : machine(atest::AdapterMachine::Config(setup))
    {
        // The plan, the driver and the registry values must all be in place before Boot, because
        // the driver entry runs during it and takes the plan's address.
        machine.Ctx().Service<atest::AdapterPlan>().plan = setup.plan;
        machine.Catalog().AddDriver(u"QHDA64.sys", ChannelDriverEntry);
        machine.Registry().PutKey(atest::kDriverKey);
        for (const atest::RegValue& v : setup.values) {
            machine.Registry().PutKey(atest::KeyPath(v.subPath));
            machine.Registry().PutValue(atest::KeyPath(v.subPath), v.name, v.type, v.data);
        }
        std::string error;
        booted = machine.Boot(&error);
        // A failed expectation does not leave the constructor, so the test itself has to check
        // booted before it uses the adapter.
        EXPECT_TRUE(booted) << error;
        // Engines that exist after boot are the baseline, so EnginesLeft counts only those added
        // since then.
        enginesAtStart = Hda().Engines().size();
    }

    sim::Context& Ctx() { return machine.Ctx(); }
    sim::HdaController& Hda() { return Ctx().Service<sim::HdaController>(); }
    sim::Codec& Codec() { return *Hda().CodecAt(Hda().CodecAddresses().at(0)); }
    qhda::AudioAdapter* Adapter() const
    {
        PDRIVER_OBJECT driver = machine.FunctionDriver();
        return driver != nullptr && driver->DeviceObject != nullptr ? qhda::ExtensionOf(driver->DeviceObject)->adapter
                                                                   : nullptr;
    }
    // Needs a booted machine: Adapter returns null without a driver or device object, and that is
    // not checked here.
    ChannelModel& Model() { return *static_cast<ChannelModel*>(Adapter()->Model()); }

    // Lays out pin row `row` of the capture or the main render endpoint with the given converters.
    void SetPin(bool capture, ULONG row, Nodes nodes)
    {
        // Slot 0 is the main render endpoint. The storage has room for rows 0 to 3 with up to four
        // nodes each, so callers must stay within that.
        qhda::AudioEndpoint* endpoint = Adapter()->Endpoint(capture ? qhda::kCaptureEndpointSlot : 0);
        ASSERT_NE(endpoint, nullptr);
        PinStorage& storage = pins[capture ? 1 : 0][row];
        storage.count = 0;
        for (ULONG node : nodes) {
            qhda::CodecWidget* widget = nullptr;
            if (node != 0) {
                // An unknown node ends only SetPin, not the calling test, and it does so before
                // the endpoint is pointed at the row.
                ASSERT_EQ(Adapter()->FunctionGroup()->GetWidget(node, &widget), STATUS_SUCCESS) << node;
            }
            storage.widgets[storage.count++] = widget;   // node 0: a missing widget
        }
        storage.row = { .widgets = storage.widgets.data(), .widgetCount = storage.count };
        // The pin count only grows. Laying out row 2 on an endpoint with one pin makes it 3, and
        // row 1 then counts too, although this call does not fill it.
        endpoint->pinCount = std::max<ULONG>(endpoint->pinCount, row + 1);
        endpoint->pins[row] = &storage.row;
    }

    // Lets the converter writes sent at raised IRQL (and the worker's deferred ones) reach the codec.
    void Settle(LONGLONG ticks = 10'000)
    {
        // A negative interval is relative, in 100 ns units, so the default of 10,000 waits 1 ms.
        // The wait lets other threads run, which the deferred writes depend on.
        LARGE_INTEGER interval { .QuadPart = -ticks };
        (void)KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }

    // Stream id (bits 7:4) and lowest channel (bits 3:0) as the codec holds them.
    ULONG StreamChannel(ULONG node) { return Codec().Peek(UCHAR(node), 0xF06) & 0xFF; }
    ULONG ConverterFormat(ULONG node) { return Codec().Peek(UCHAR(node), 0xA) & 0xFFFF; }
    ULONG DigitalControl(ULONG node) { return Codec().Peek(UCHAR(node), 0xF0D) & 0xFF; }

    uint64_t ChannelBlocks() { return Ctx().Service<sim::Pool>().Usage(qhda::kTagDmaChannel).blocks; }
    size_t EnginesLeft() { return Hda().Engines().size() - enginesAtStart; }

    // The endpoint points at row, and row points at widgets, so the ChannelMachine must stay where
    // it is while the driver can still use the pins.
    struct PinStorage {
        std::array<qhda::CodecWidget*, 4> widgets {};
        ULONG count = 0;
        qhda::EndpointPin row {};
    };
    sim::Machine machine;
    bool booted = false;
    size_t enginesAtStart = 0;
    // The first index is 0 for render and 1 for capture, the second is the pin row.
    PinStorage pins[2][4] {};
};

// Removes the device and shuts the machine down; true when the pool has nothing left.
inline ::testing::AssertionResult RemovesCleanly(ChannelMachine& m)
{
    // The order matters: the driver must give back its memory on removal and shutdown before the
    // report is taken. Release every OwnedChannel earlier, or its destructor calls Destroy after
    // the machine has shut down.
    m.machine.RemoveFunction();
    m.machine.Shutdown();
    std::vector<std::string> leaks = m.machine.LeakReport();
    if (leaks.empty()) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << "pool left:";
    for (const std::string& leak : leaks) {
        failure << " " << leak;
    }
    return failure;
}

// A channel that is destroyed (and freed) when the test's scope ends.
struct OwnedChannel {
    OwnedChannel()
    {
        EXPECT_EQ(qhda::CreateDmaChannel(&channel), STATUS_SUCCESS);
    }
    ~OwnedChannel() { Release(); }
    void Release()
    {
        if (channel != nullptr) {
            channel->Destroy(qhda::kDmaChannelFree);
            // Clearing the pointer makes a second Release, including the one from the destructor,
            // do nothing.
            channel = nullptr;
        }
    }
    qhda::DmaChannel* operator->() const { return channel; }
    qhda::DmaChannel* channel = nullptr;
};

inline qhda::DmaChannelFormat Format(ULONG capture, ULONG pinRow, USHORT channels, ULONG bufferBytes,
                                     USHORT validBits = 16, USHORT container = 16, ULONG rate = 48'000)
{
    return { .Stream = { .SampleRate = rate, .ValidBitsPerSample = validBits, .ContainerSize = container,
                         .NumberOfChannels = channels },
             .Direction = capture, .PinRow = pinRow, .BufferBytes = bufferBytes, .Callback = nullptr,
             .CallbackContext = nullptr };
}

}  // namespace dtest
