#pragma once
// A machine with the kind 1 codec on the HD Audio link, its function node in the Plug and Play tree
// (the bus answers IRP_MN_QUERY_INTERFACE with the codec's bus interface), and the test adapter driver
// loaded and started on it. Render DMA lands in a memory sink. TearDown removes the device and unloads
// the driver, so a test ends with nothing of the driver left behind.
#include <gtest/gtest.h>

#include <memory>

#include "hdaudio/codec_file.h"
#include "hdaudio/hda_controller.h"
#include "kernel/io_manager.h"
#include "kernel/kernel_machine.h"
#include "kernel/wdm.h"
#include "portcls/audio_stack.h"
#include "portcls/portcls_machine.h"
#include "sim/context.h"
#include "sim/testing.h"
#include "test_adapter_driver.h"

namespace sim::test {

class PortClsMachineTest : public ::testing::Test {
public:
    void SetUp() override { Boot(); }
    void TearDown() override { Remove(); }

    void Boot(DWORD version = 11, bool start = true)
    {
        StartKernel(m_ctx);
        m_portcls.SetVersion(version);
        CodecFileResult file = CodecFile::Load(std::string(QHDA_CODEC_DIR) + "/kind1.codec");
        ASSERT_TRUE(file.Ok()) << file.error.Text();
        m_hda.AttachCodec(std::move(*file.codec));
        m_hda.SetRenderSink(m_sink);
        DeviceNode node;
        node.instanceId = u"HDAUDIO\\FUNC_01&VEN_TEST&DEV_0001\\1&0&0001";
        node.service = u"TestAudio";
        node.driverKey = u"{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0000";
        node.queryInterface = [this](PIO_STACK_LOCATION stack) {
            auto& q = stack->Parameters.QueryInterface;
            return m_hda.QueryBusInterface(0, reinterpret_cast<HDAUDIO_BUS_INTERFACE*>(q.Interface), q.Size, q.Version);
        };
        m_node = m_io.AddNode(std::move(node), 1);
        m_pdo = m_io.CreatePhysicalDevice(m_node);
        ASSERT_EQ(m_io.LoadDriver(u"TestAudio", TestDriverEntry, &m_driver), STATUS_SUCCESS);
        ASSERT_EQ(m_driver->DriverExtension->AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        m_fdo = m_portcls.Devices().empty() ? nullptr : m_portcls.Devices().back();
        ASSERT_NE(m_fdo, nullptr);
        if (start) {
            m_startStatus = m_io.SendPnp(m_node, IRP_MN_START_DEVICE).status;
        }
    }

    void Remove()
    {
        if (m_driver == nullptr) {
            return;
        }
        m_io.SendPnp(m_node, IRP_MN_REMOVE_DEVICE);
        m_io.UnloadDriver(m_driver);
        m_io.DeletePhysicalDevice(m_node);
        m_driver = nullptr;
    }

    TestAdapterExtension& Extension() { return *static_cast<TestAdapterExtension*>(m_fdo->DeviceExtension); }
    SubdeviceTable& Subdevices() { return *m_portcls.FindDevice(m_fdo)->subdevices; }

    Context m_ctx;
    AttachThread m_test { m_ctx };
    HdaController& m_hda = m_ctx.Service<HdaController>();
    IoManager& m_io = m_ctx.Service<IoManager>();
    PortClsMachine& m_portcls = m_ctx.Service<PortClsMachine>();
    AudioStack m_stack { m_ctx };
    std::shared_ptr<MemoryRenderSink> m_sink = std::make_shared<MemoryRenderSink>();
    ULONG m_node = 0;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
    PDRIVER_OBJECT m_driver = nullptr;
    NTSTATUS m_startStatus = STATUS_UNSUCCESSFUL;
};

inline LARGE_INTEGER Relative(Duration d)
{
    LARGE_INTEGER value;
    value.QuadPart = -d.ticks;
    return value;
}

inline void Sleep(Duration d)
{
    LARGE_INTEGER interval = Relative(d);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// A ramp of 16-bit stereo frames whose bytes never repeat within 64 KiB, so a lost, doubled or
// reordered block shows.
inline std::vector<BYTE> RampBytes(size_t frames)
{
    std::vector<BYTE> bytes(frames * 4);
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
        const USHORT value = USHORT(i * 7 + 1);
        bytes[2 * i] = BYTE(value);
        bytes[2 * i + 1] = BYTE(value >> 8);
    }
    return bytes;
}

}  // namespace sim::test
