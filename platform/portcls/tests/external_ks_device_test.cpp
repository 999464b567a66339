// The simulated external KS device: pin creation, requests paced by the device clock, and its faults.
#include <gtest/gtest.h>

#include "kernel/kernel_machine.h"
#include "kernel/wdm.h"
#include "portcls/audio_stack.h"
#include "kernel/io_manager.h"
#include "portcls/external_ks_device.h"
#include "portcls/ks_client.h"
#include "portcls/ks_guids.h"
#include "portcls_fixture.h"
#include "sim/context.h"

namespace sim {
namespace {

using test::Sleep;

class ExternalDeviceTest : public ::testing::Test {
public:
    void SetUp() override
    {
        StartKernel(m_ctx);
        ASSERT_EQ(m_device.CreatePin(0, PcmFormat(2, 16, 48000), &m_pin), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        m_pin.reset();
    }

    // Queues `count` requests of 10 ms each; the statuses land in m_results as they complete.
    void Submit(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto& buffer = m_buffers.emplace_back(test::RampBytes(480));
            ASSERT_EQ(m_pin->Submit({ buffer, [this](NTSTATUS status, ULONG) { m_results.push_back(status); } }),
                      STATUS_PENDING);
        }
    }

    Context m_ctx;
    AttachThread m_test { m_ctx };
    ExternalKsDevice m_device { { .instanceId = u"USB\\VID_0000&PID_0001\\1",
                                         .render = true,
                                         .pins = { { KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_IN },
                                                   { KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_OUT } },
                                         .topologyNodes = { KSNODETYPE_DAC } } };
    std::unique_ptr<ExternalKsPin> m_pin;
    std::deque<std::vector<BYTE>> m_buffers;
    std::vector<NTSTATUS> m_results;
};

TEST_F(ExternalDeviceTest, RequestsWaitForRunThenCompleteOnTheDeviceClock)
{
    Submit(10);
    Sleep(Milliseconds(50));
    EXPECT_TRUE(m_results.empty());   // held while stopped
    ASSERT_EQ(m_pin->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(m_pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(m_pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    Sleep(Milliseconds(55));
    EXPECT_GE(m_results.size(), 4u);
    EXPECT_LE(m_results.size(), 5u);
    Sleep(Milliseconds(60));
    EXPECT_EQ(m_results.size(), 10u);
    std::vector<BYTE> sent;
    for (const auto& buffer : m_buffers) {
        sent.insert(sent.end(), buffer.begin(), buffer.end());
    }
    EXPECT_TRUE(m_pin->Received() == sent);
    ASSERT_EQ(m_pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(ExternalDeviceTest, PositionFollowsTheDriftedClockAtItsGranularity)
{
    struct Case {
        LONG ppm;
        ULONG granularity;
        ULONGLONG expected;   // after one second at 192000 bytes per second
    };
    for (const Case& c : { Case { 0, 1, 192000 }, Case { 1000, 1, 192192 }, Case { -500, 1, 191904 },
                           Case { 1000, 1024, 191488 } }) {
        m_pin->SetDriftPpm(c.ppm);
        m_pin->SetGranularity(c.granularity);
        ASSERT_EQ(m_pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
        Sleep(Seconds(1));
        EXPECT_EQ(m_pin->Position().PlayOffset, c.expected) << c.ppm << " ppm";
        ASSERT_EQ(m_pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
        EXPECT_EQ(m_pin->Position().PlayOffset, 0u);
    }
}

TEST_F(ExternalDeviceTest, StallInstantAndStopModes)
{
    m_pin->SetMode(ExternalPinMode::Stall);
    ASSERT_EQ(m_pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    Submit(3);
    Sleep(Milliseconds(100));
    EXPECT_TRUE(m_results.empty());
    m_pin->SetMode(ExternalPinMode::CompleteInstantly);
    EXPECT_EQ(m_results, (std::vector<NTSTATUS>(3, STATUS_SUCCESS)));
    m_pin->SetMode(ExternalPinMode::Stall);
    Submit(2);
    ASSERT_EQ(m_pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(m_results.size(), 5u);
    EXPECT_EQ(m_results[3], STATUS_CANCELLED);
    EXPECT_EQ(m_results[4], STATUS_CANCELLED);
    Submit(1);
    m_pin.reset();   // closing cancels too
    EXPECT_EQ(m_results.back(), STATUS_CANCELLED);
}

TEST_F(ExternalDeviceTest, CreationTopologyAndStateFaults)
{
    std::unique_ptr<ExternalKsPin> pin;
    EXPECT_EQ(m_device.CreatePin(1, PcmFormat(2, 16, 48000), &pin), STATUS_INVALID_PARAMETER);   // not a sink
    EXPECT_EQ(m_device.CreatePin(5, PcmFormat(2, 16, 48000), &pin), STATUS_INVALID_PARAMETER);
    m_device.RefusePinCreation(STATUS_DEVICE_BUSY);
    EXPECT_EQ(m_device.CreatePin(0, PcmFormat(2, 16, 44100), &pin), STATUS_DEVICE_BUSY);
    const auto creates = m_device.Creates();
    ASSERT_EQ(creates.size(), 4u);
    EXPECT_TRUE(creates[3].format == PcmFormat(2, 16, 44100));   // the refused format is still recorded

    std::vector<GUID> nodes;
    EXPECT_EQ(m_device.TopologyNodes(&nodes), STATUS_SUCCESS);
    EXPECT_EQ(nodes, std::vector<GUID> { KSNODETYPE_DAC });
    m_device.FailTopologyQuery(STATUS_NOT_FOUND);
    EXPECT_EQ(m_device.TopologyNodes(&nodes), STATUS_NOT_FOUND);
    m_device.FailConnectionState(STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(m_pin->SetState(KSSTATE_RUN), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(m_pin->State(), KSSTATE_STOP);
    EXPECT_EQ(m_device.Categories(), (std::vector<GUID> { KSCATEGORY_AUDIO, KSCATEGORY_RENDER }));
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// The device as another driver reaches it: opened by its link, a pin created relative to the filter,
// properties and stream requests through IRPs, and closes that the ledgers follow.
class ExternalDeviceIrpTest : public ::testing::Test {
public:
    void SetUp() override
    {
        StartKernel(m_ctx);
        ASSERT_EQ(m_device.Plug(), STATUS_SUCCESS);
    }
    void TearDown() override { m_device.Unplug(); }

    NTSTATUS OpenFilter(const std::u16string& link, HANDLE* handle, PFILE_OBJECT* file)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, link.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK io {};
        NTSTATUS status = ZwCreateFile(handle, 0xC0000000, &attributes, &io, nullptr, 0x80, 0, FILE_OPEN, 0, nullptr, 0);
        if (NT_SUCCESS(status)) {
            PVOID object = nullptr;
            status = ObReferenceObjectByHandle(*handle, 0, nullptr, KernelMode, &object, nullptr);
            *file = static_cast<PFILE_OBJECT>(object);
        }
        return status;
    }
    template <class T>
    NTSTATUS Get(PFILE_OBJECT file, const GUID& set, ULONG id, T* value, ULONG pin = ~0u)
    {
        KSP_PIN request {};
        request.Property.Set = set;
        request.Property.Id = id;
        request.Property.Flags = KSPROPERTY_TYPE_GET;
        request.PinId = pin;
        ULONG returned = 0;
        return KsSynchronousIoControlDevice(file, KernelMode, IOCTL_KS_PROPERTY, &request,
                                            pin == ~0u ? sizeof(KSPROPERTY) : sizeof(KSP_PIN), value, sizeof(T),
                                            &returned);
    }

    Context m_ctx;
    AttachThread m_test { m_ctx };
    ExternalKsDevice m_device { { .instanceId = u"BTHENUM\\X_BTAUDIO\\1",
                                  .render = true,
                                  .capture = true,
                                  .pins = { { KSPIN_COMMUNICATION_SOURCE, KSPIN_DATAFLOW_OUT },
                                            { KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_IN } },
                                  .topologyNodes = { KSNODETYPE_DAC, KSNODETYPE_VOLUME } } };
};

TEST_F(ExternalDeviceIrpTest, FilterPinPropertiesAndStreamsThroughIrps)
{
    const std::vector<std::u16string> links = m_device.Links();
    ASSERT_EQ(links.size(), 3u);   // audio, render, capture
    PWSTR list = nullptr;
    ASSERT_EQ(IoGetDeviceInterfaces(&KSCATEGORY_CAPTURE, nullptr, 0, &list), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(list), links[2]);
    ExFreePool(list);

    HANDLE filter = nullptr;
    PFILE_OBJECT filterFile = nullptr;
    ASSERT_EQ(OpenFilter(links[1], &filter, &filterFile), STATUS_SUCCESS);
    HANDLE second = nullptr;
    PFILE_OBJECT secondFile = nullptr;
    ASSERT_EQ(OpenFilter(links[2], &second, &secondFile), STATUS_SUCCESS);   // several opens
    EXPECT_EQ(m_device.OpenFilters(), 2u);

    ULONG value = 0;
    EXPECT_EQ(Get(filterFile, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(Get(filterFile, KSPROPSETID_Pin, KSPROPERTY_PIN_COMMUNICATION, &value, 1), STATUS_SUCCESS);
    EXPECT_EQ(value, ULONG(KSPIN_COMMUNICATION_SINK));
    EXPECT_EQ(Get(filterFile, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, &value, 0), STATUS_SUCCESS);
    EXPECT_EQ(value, ULONG(KSPIN_DATAFLOW_OUT));
    struct {
        KSMULTIPLE_ITEM header;
        GUID nodes[4];
    } nodes {};
    EXPECT_EQ(Get(filterFile, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &nodes), STATUS_SUCCESS);
    EXPECT_EQ(nodes.header.Count, 2u);
    EXPECT_EQ(nodes.nodes[1], KSNODETYPE_VOLUME);
    m_device.FailTopologyQuery(STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Get(filterFile, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &nodes), STATUS_NOT_SUPPORTED);

    struct {
        KSPIN_CONNECT connect;
        KSDATAFORMAT_WAVEFORMATEX format;
    } request {};
    request.connect.Interface.Set = KSINTERFACESETID_Standard;
    request.connect.Medium.Set = KSMEDIUMSETID_Standard;
    request.connect.PinId = 1;
    request.format.DataFormat.FormatSize = kKsDataFormatWaveFormatExSize;
    request.format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    request.format.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    request.format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    request.format.WaveFormatEx = { WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0 };
    HANDLE pinHandle = nullptr;
    ASSERT_EQ(KsCreatePin(filter, &request.connect, 0x40000000, &pinHandle), STATUS_SUCCESS);
    ASSERT_EQ(m_device.OpenPins(), 1u);
    ExternalKsPin* pin = m_device.PinOf(1);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->Format().nSamplesPerSec, 8000u);
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(pinHandle, 0, nullptr, KernelMode, &object, nullptr), STATUS_SUCCESS);
    auto* pinFile = static_cast<PFILE_OBJECT>(object);

    // A write held outside run, completed on the device clock once the pin runs.
    std::vector<BYTE> data = test::RampBytes(400);   // 1600 bytes, 100 ms at 16,000 bytes per second
    KSSTREAM_HEADER header { .Size = sizeof(KSSTREAM_HEADER), .FrameExtent = ULONG(data.size()),
                             .DataUsed = ULONG(data.size()), .Data = data.data() };
    struct Completion {
        KEVENT done;
        NTSTATUS status;
    } completion {};
    KeInitializeEvent(&completion.done, NotificationEvent, FALSE);
    PDEVICE_OBJECT target = IoGetRelatedDeviceObject(pinFile);
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    irp->AssociatedIrp.SystemBuffer = &header;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->FileObject = pinFile;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_KS_WRITE_STREAM;
    next->Parameters.DeviceIoControl.InputBufferLength = sizeof header;
    PMDL mdl = IoAllocateMdl(data.data(), ULONG(data.size()), FALSE, FALSE, irp);
    MmBuildMdlForNonPagedPool(mdl);
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP done, PVOID context) -> NTSTATUS {
            auto* c = static_cast<Completion*>(context);
            c->status = done->IoStatus.Status;
            IoFreeMdl(done->MdlAddress);
            done->MdlAddress = nullptr;
            IoFreeIrp(done);
            KeSetEvent(&c->done, IO_NO_INCREMENT, FALSE);
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &completion, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(target, irp), STATUS_PENDING);
    EXPECT_EQ(m_device.RequestsInFlight(), 1);
    test::Sleep(Milliseconds(50));
    EXPECT_EQ(m_device.RequestsInFlight(), 1);   // held in pause
    KSPROPERTY state { .Set = KSPROPSETID_Connection, .Id = KSPROPERTY_CONNECTION_STATE, .Flags = KSPROPERTY_TYPE_SET };
    KSSTATE run = KSSTATE_RUN;
    ULONG returned = 0;
    ASSERT_EQ(KsSynchronousIoControlDevice(pinFile, KernelMode, IOCTL_KS_PROPERTY, &state, sizeof state, &run, sizeof run,
                                           &returned),
              STATUS_SUCCESS);
    test::Sleep(Milliseconds(150));
    EXPECT_EQ(completion.status, STATUS_SUCCESS);
    EXPECT_EQ(m_device.RequestsInFlight(), 0);
    EXPECT_TRUE(pin->Received() == data);
    KSAUDIO_POSITION position {};
    EXPECT_EQ(Get(pinFile, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, &position), STATUS_SUCCESS);
    EXPECT_GE(position.PlayOffset, data.size());

    // The pin goes when its last reference does, then the filters with their handles.
    ObDereferenceObject(pinFile);
    EXPECT_EQ(m_device.OpenPins(), 1u);
    EXPECT_EQ(ZwClose(pinHandle), STATUS_SUCCESS);
    EXPECT_EQ(m_device.OpenPins(), 0u);
    ObDereferenceObject(filterFile);
    ObDereferenceObject(secondFile);
    EXPECT_EQ(ZwClose(filter), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(second), STATUS_SUCCESS);
    EXPECT_EQ(m_device.OpenFilters(), 0u);
    EXPECT_EQ(m_ctx.Service<IoManager>().KernelFileCount(), 0u);
}

TEST_F(ExternalDeviceIrpTest, RefusedAndDisabledOpens)
{
    const std::u16string link = m_device.Links()[1];
    HANDLE handle = nullptr;
    PFILE_OBJECT file = nullptr;
    m_device.RefuseFilterOpen(STATUS_DEVICE_BUSY);
    EXPECT_EQ(OpenFilter(link, &handle, &file), STATUS_DEVICE_BUSY);
    m_device.RefuseFilterOpen(STATUS_SUCCESS);
    ASSERT_EQ(m_device.SetInterfacesEnabled(false), STATUS_SUCCESS);
    PWSTR list = nullptr;
    ASSERT_EQ(IoGetDeviceInterfaces(&KSCATEGORY_RENDER, nullptr, 0, &list), STATUS_SUCCESS);
    EXPECT_EQ(list[0], u'\0');   // disabled interfaces are not listed
    ExFreePool(list);
    EXPECT_NE(OpenFilter(link, &handle, &file), STATUS_SUCCESS);   // nor is their link there
    EXPECT_EQ(m_device.OpenFilters(), 0u);
    EXPECT_EQ(m_ctx.Service<IoManager>().KernelFileCount(), 0u);
}

}  // namespace
}  // namespace sim
