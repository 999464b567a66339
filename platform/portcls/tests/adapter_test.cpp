// The adapter driver's life over port-class: start, subdevices and their connection, the version
// query, what reached the framework, and a teardown that leaves nothing behind.
#include <gtest/gtest.h>

#include "portcls/com_object_tracker.h"
#include "portcls/port_base.h"
#include "portcls_fixture.h"
#include "registry/machine_registry.h"
#include "test_topology_miniport.h"
#include "test_wave_miniport.h"

namespace sim::test {
namespace {

using AdapterTest = PortClsMachineTest;

class RecordingPower : public IAdapterPowerManagement, public CUnknown {
public:
    RecordingPower() : CUnknown(nullptr) {}
    DECLARE_STD_UNKNOWN()
    void PowerChangeState(POWER_STATE NewState) override { states.push_back(NewState.DeviceState); }
    NTSTATUS QueryPowerChangeState(POWER_STATE) override { return STATUS_SUCCESS; }
    NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES) override { return STATUS_SUCCESS; }
    std::vector<DEVICE_POWER_STATE> states;
};

NTSTATUS RecordingPower::NonDelegatingQueryInterface(REFIID iid, PVOID* object)
{
    if (object != nullptr && IsEqualGUID(iid, IID_IAdapterPowerManagement)) {
        *object = static_cast<IAdapterPowerManagement*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

TEST_F(AdapterTest, StartRegistersTheNamedPairAndTheirConnection)
{
    ASSERT_EQ(m_startStatus, STATUS_SUCCESS);
    std::vector<std::u16string> names;
    for (const AudioStack::FilterInfo& filter : m_stack.Filters()) {
        EXPECT_EQ(filter.device, m_fdo);
        names.push_back(filter.name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string> { kTestWaveName, kTestTopoName }));

    const std::vector<PhysicalConnectionEntry> connections = Subdevices().Connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].from, Subdevices().Find(kTestWaveName));
    EXPECT_EQ(connections[0].fromPin, ULONG(kTestWaveBridgePin));
    EXPECT_EQ(connections[0].to, Subdevices().Find(kTestTopoName));
    EXPECT_EQ(connections[0].toPin, 0u);

    std::unique_ptr<KsFilter> filter;
    EXPECT_EQ(m_stack.OpenFilter(u"testwave", &filter), STATUS_SUCCESS);   // names compare without case
    ASSERT_TRUE(filter && filter->IsWave());
    EXPECT_EQ(filter->PinCount(), ULONG(kTestWavePinCount));
    EXPECT_EQ(m_stack.OpenFilter(u"NoSuchWave", &filter), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(AdapterTest, SecondSubdeviceOfTheSameNameIsRefused)
{
    ASSERT_EQ(m_startStatus, STATUS_SUCCESS);
    PUNKNOWN miniport = nullptr;
    ASSERT_EQ(TestTopologyMiniport::Create(&miniport), STATUS_SUCCESS);
    PPORT port = nullptr;
    ASSERT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
    ASSERT_EQ(port->Init(m_fdo, nullptr, miniport, nullptr, nullptr), STATUS_SUCCESS);
    miniport->Release();

    for (PCWSTR name : { u"TestTopo", u"TESTWAVE" }) {
        EXPECT_EQ(PcRegisterSubdevice(m_fdo, name, port), STATUS_OBJECT_NAME_COLLISION);
    }
    EXPECT_EQ(PcRegisterSubdevice(m_fdo, u"OtherTopo", port), STATUS_SUCCESS);
    EXPECT_EQ(PcRegisterSubdevice(m_fdo, u"ThirdName", port), STATUS_OBJECT_NAME_COLLISION);   // one name per port

    PUNREGISTERSUBDEVICE unregister = nullptr;
    ASSERT_EQ(port->QueryInterface(IID_IUnregisterSubdevice, reinterpret_cast<PVOID*>(&unregister)), STATUS_SUCCESS);
    EXPECT_EQ(unregister->UnregisterSubdevice(m_fdo, port), STATUS_SUCCESS);
    EXPECT_EQ(unregister->UnregisterSubdevice(m_fdo, port), STATUS_NOT_FOUND);
    unregister->Release();
    port->Release();

    std::vector<NTSTATUS> registrations;
    for (const PcCallRecord& call : Subdevices().Calls()) {
        if (call.call == PcCall::RegisterSubdevice) {
            registrations.push_back(call.status);
        }
    }
    EXPECT_EQ(registrations, (std::vector<NTSTATUS> { STATUS_SUCCESS, STATUS_SUCCESS, STATUS_OBJECT_NAME_COLLISION,
                                                      STATUS_OBJECT_NAME_COLLISION, STATUS_SUCCESS,
                                                      STATUS_OBJECT_NAME_COLLISION }));
}

TEST_F(AdapterTest, PhysicalConnectionIsUnregisteredThroughTheFromPort)
{
    ASSERT_EQ(m_startStatus, STATUS_SUCCESS);
    PUNKNOWN wave = Subdevices().Find(kTestWaveName);
    PUNKNOWN topology = Subdevices().Find(kTestTopoName);
    PUNREGISTERPHYSICALCONNECTION unregister = nullptr;
    ASSERT_EQ(wave->QueryInterface(IID_IUnregisterPhysicalConnection, reinterpret_cast<PVOID*>(&unregister)),
              STATUS_SUCCESS);
    EXPECT_EQ(unregister->UnregisterPhysicalConnection(m_fdo, topology, 0, wave, kTestWaveBridgePin), STATUS_NOT_FOUND);
    EXPECT_EQ(unregister->UnregisterPhysicalConnection(m_fdo, wave, kTestWaveBridgePin, topology, 0), STATUS_SUCCESS);
    unregister->Release();
    EXPECT_TRUE(Subdevices().Connections().empty());
    // A pin the filter does not have is refused.
    EXPECT_EQ(PcRegisterPhysicalConnection(m_fdo, wave, 7, topology, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(AdapterTest, PnpRequestsAndFilterCreatesGoToTheFramework)
{
    ASSERT_EQ(m_startStatus, STATUS_SUCCESS);
    PFILE_OBJECT file = nullptr;
    const std::u16string device = m_io.DeviceName(m_fdo);
    EXPECT_EQ(m_io.Open(device + u"\\TestWave", GENERIC_READ, KernelMode, &file), STATUS_SUCCESS);
    m_io.Close(file);
    EXPECT_EQ(m_io.Open(device + u"\\Nothing", GENERIC_READ, KernelMode, &file), STATUS_OBJECT_NAME_NOT_FOUND);
    {
        std::unique_ptr<KsFilter> filter;   // the audio stack opens its filters the same way
        ASSERT_EQ(m_stack.OpenFilter(kTestTopoName, &filter), STATUS_SUCCESS);
    }

    std::vector<std::pair<UCHAR, std::u16string>> seen;
    for (const PortClsMachine::DispatchRecord& record : m_portcls.Dispatched()) {
        seen.emplace_back(record.major, record.fileName);
    }
    const std::vector<std::pair<UCHAR, std::u16string>> expected {
        { IRP_MJ_PNP, u"" }, { IRP_MJ_CREATE, u"\\TestWave" }, { IRP_MJ_CLEANUP, u"\\TestWave" },
        { IRP_MJ_CLOSE, u"\\TestWave" }, { IRP_MJ_CREATE, u"\\Nothing" }, { IRP_MJ_CREATE, u"\\TestTopo" },
        { IRP_MJ_CLEANUP, u"\\TestTopo" }, { IRP_MJ_CLOSE, u"\\TestTopo" },
    };
    EXPECT_EQ(seen, expected);
}

// The driver starts only on port-class 11 or later; the version comes from the machine.
TEST(AdapterVersion, StartFollowsTheMachineVersion)
{
    struct Case {
        DWORD version;
        NTSTATUS start;
    };
    for (const Case& c : { Case { 10, STATUS_UNSUCCESSFUL }, Case { 11, STATUS_SUCCESS }, Case { 12, STATUS_SUCCESS } }) {
        struct Fixture : PortClsMachineTest {
            void TestBody() override {}
        } fixture;
        fixture.Boot(c.version);
        EXPECT_EQ(fixture.m_startStatus, c.start) << "version " << c.version;
        EXPECT_EQ(fixture.Extension().portClsVersion, c.version);
        EXPECT_EQ(fixture.m_stack.Filters().empty(), !NT_SUCCESS(c.start));
        fixture.Remove();
    }
}

TEST_F(AdapterTest, FailedConnectionFailsTheStart)
{
    Remove();
    struct Fixture : PortClsMachineTest {
        void TestBody() override {}
    } fixture;
    fixture.m_ctx.Faults().FailNth("portcls.RegisterPhysicalConnection", 1, "", STATUS_INSUFFICIENT_RESOURCES);
    fixture.Boot();
    EXPECT_EQ(fixture.m_startStatus, STATUS_INSUFFICIENT_RESOURCES);
    const std::vector<PcCallRecord> calls = fixture.Subdevices().Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].call, PcCall::RegisterPhysicalConnection);
    EXPECT_EQ(calls[2].name, u"TestWave->TestTopo");
    EXPECT_EQ(calls[2].status, STATUS_INSUFFICIENT_RESOURCES);
    fixture.Remove();
}

TEST_F(AdapterTest, DevicePowerRequestsReachTheRegisteredInterface)
{
    ASSERT_EQ(m_startStatus, STATUS_SUCCESS);
    auto* power = new (NonPagedPool, PoolTag("TsPw")) RecordingPower();
    power->AddRef();
    EXPECT_EQ(PcRegisterAdapterPowerManagement(static_cast<IAdapterPowerManagement*>(power), m_fdo), STATUS_SUCCESS);
    EXPECT_EQ(PcRegisterAdapterPowerManagement(static_cast<IAdapterPowerManagement*>(power), m_fdo),
              STATUS_INVALID_DEVICE_STATE);
    for (DEVICE_POWER_STATE state : { PowerDeviceD3, PowerDeviceD0 }) {
        POWER_STATE value;
        value.DeviceState = state;
        m_io.SendPower(m_node, IRP_MN_SET_POWER, DevicePowerState, value);
    }
    POWER_STATE system;
    system.SystemState = PowerSystemSleeping3;
    m_io.SendPower(m_node, IRP_MN_SET_POWER, SystemPowerState, system);   // system states are not passed on
    EXPECT_EQ(power->states, (std::vector<DEVICE_POWER_STATE> { PowerDeviceD3, PowerDeviceD0 }));
    EXPECT_EQ(power->ReferenceCount(), 2);   // ours and the device's
    Remove();
    EXPECT_EQ(power->ReferenceCount(), 1);   // removal gave the device's back
    power->Release();
}

TEST_F(AdapterTest, RemovalLeavesNoReferencePoolBlockKeyOrEngine)
{
    ASSERT_EQ(m_startStatus, STATUS_SUCCESS);
    {
        std::unique_ptr<KsFilter> filter;
        ASSERT_EQ(m_stack.OpenFilter(kTestWaveName, &filter), STATUS_SUCCESS);
        std::unique_ptr<KsPin> pin;
        ASSERT_EQ(filter->OpenPin(kTestWaveStreamingPin, PcmFormat(2, 16, 48000), &pin), STATUS_SUCCESS);
        EXPECT_EQ(m_hda.Engines().size(), 1u);
        PREGISTRYKEY key = nullptr;
        ASSERT_EQ(PcNewRegistryKey(&key, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, m_fdo, nullptr, nullptr, 0, nullptr),
                  STATUS_SUCCESS);
        key->Release();
    }
    Remove();
    EXPECT_EQ(m_ctx.Service<ComObjectTracker>().LiveCount(), 0u);
    EXPECT_EQ(m_ctx.Service<Pool>().LiveBlocks(), 0u);
    EXPECT_EQ(m_ctx.Service<MachineRegistry>().Store().OpenKeyCount(), 0u);
    EXPECT_TRUE(m_hda.Engines().empty());
    EXPECT_EQ(m_hda.InterfaceReferences(0), 0);
    EXPECT_TRUE(m_portcls.Devices().empty());
}

}  // namespace
}  // namespace sim::test
