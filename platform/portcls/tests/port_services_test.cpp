// What the ports offer their miniports besides streaming: the master DMA channel, notification, DRM
// content and registry keys.
#include <gtest/gtest.h>

#include <cstring>

#include "portcls/port_wave_pci.h"
#include "portcls_fixture.h"
#include "registry/machine_registry.h"
#include "test_wave_miniport.h"

namespace sim::test {
namespace {

class PortServicesTest : public PortClsMachineTest {
public:
    void SetUp() override
    {
        PortClsMachineTest::SetUp();
        ASSERT_EQ(m_startStatus, STATUS_SUCCESS);
        PVOID port = nullptr;
        ASSERT_EQ(Subdevices().Find(kTestWaveName)->QueryInterface(IID_IPortWavePci, &port), STATUS_SUCCESS);
        m_port = static_cast<PortWavePci*>(static_cast<IPortWavePci*>(port));
    }
    void TearDown() override
    {
        static_cast<IPortWavePci*>(m_port)->Release();
        PortClsMachineTest::TearDown();
    }
    TestWaveMiniport& Miniport() { return *static_cast<TestWaveMiniport*>(m_port->MiniportWavePci()); }

    PortWavePci* m_port = nullptr;
};

TEST_F(PortServicesTest, MasterDmaChannelRecordsWhatTheMiniportAskedFor)
{
    const std::vector<MasterDmaChannelRequest> requests = m_port->DmaChannelRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].scatterGather);
    EXPECT_TRUE(requests[0].dma32BitAddresses);
    EXPECT_FALSE(requests[0].dma64BitAddresses);
    EXPECT_EQ(requests[0].width, Width32Bits);
    EXPECT_EQ(requests[0].maximumLength, 0x1FFFEu);

    m_ctx.Faults().FailNth("portcls.NewMasterDmaChannel", 1);
    PDMACHANNEL channel = reinterpret_cast<PDMACHANNEL>(1);
    EXPECT_EQ(m_port->NewMasterDmaChannel(&channel, nullptr, NonPagedPool, nullptr, TRUE, TRUE, FALSE, FALSE,
                                          Width32Bits, MaximumDmaSpeed, 0x1FFFE, 0),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(channel, nullptr);
}

TEST_F(PortServicesTest, NotifyServicesTheGroupMembers)
{
    PSERVICEGROUP group = nullptr;
    ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(group->AddMember(static_cast<IServiceSink*>(m_port)), STATUS_SUCCESS);
    EXPECT_EQ(group->AddMember(static_cast<IServiceSink*>(m_port)), STATUS_INVALID_PARAMETER);
    const ULONG before = Miniport().Services();
    m_port->Notify(group);
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);   // an interrupt's DPC notifies
    m_port->Notify(group);
    KeLowerIrql(irql);
    EXPECT_EQ(Miniport().Services(), before + 2);
    EXPECT_EQ(m_port->NotifyCount(), 2u);
    group->RemoveMember(static_cast<IServiceSink*>(m_port));
    group->Release();
}

TEST_F(PortServicesTest, DelayedServiceComesOnceAfterItsDelayAndCanBeCancelled)
{
    PSERVICEGROUP group = nullptr;
    ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(group->AddMember(static_cast<IServiceSink*>(m_port)), STATUS_SUCCESS);
    group->SupportDelayedService();
    const ULONG before = m_port->ServiceCount();
    group->RequestDelayedService(ULONGLONG(-Milliseconds(10).ticks));
    Sleep(Milliseconds(5));
    EXPECT_EQ(m_port->ServiceCount(), before);
    Sleep(Milliseconds(10));
    EXPECT_EQ(m_port->ServiceCount(), before + 1);
    group->RequestDelayedService(ULONGLONG(-Milliseconds(10).ticks));
    group->CancelDelayedService();
    Sleep(Milliseconds(20));
    EXPECT_EQ(m_port->ServiceCount(), before + 1);
    group->RemoveMember(static_cast<IServiceSink*>(m_port));
    group->Release();
}

TEST_F(PortServicesTest, MixedContentRightsAreTheUnionOfItsParts)
{
    m_portcls.Drm().SetRights(7, { .CopyProtect = TRUE, .Reserved = 0, .DigitalOutputDisable = FALSE });
    m_portcls.Drm().SetRights(9, { .CopyProtect = FALSE, .Reserved = 0, .DigitalOutputDisable = TRUE });
    PDRMPORT2 drm = nullptr;
    ASSERT_EQ(m_port->QueryInterface(IID_IDrmPort2, reinterpret_cast<PVOID*>(&drm)), STATUS_SUCCESS);

    struct Case {
        std::vector<ULONG> parts;
        BOOL copyProtect;
        BOOL digitalOutputDisable;
    };
    for (const Case& c : { Case { { 0 }, FALSE, FALSE }, Case { { 0, 7 }, TRUE, FALSE }, Case { { 7, 9 }, TRUE, TRUE } }) {
        std::vector<ULONG> parts = c.parts;
        ULONG mixed = 0;
        ASSERT_EQ(drm->CreateContentMixed(parts.data(), ULONG(parts.size()), &mixed), STATUS_SUCCESS);
        DRMRIGHTS rights {};
        ASSERT_EQ(drm->GetContentRights(mixed, &rights), STATUS_SUCCESS);
        EXPECT_EQ(rights.CopyProtect, c.copyProtect);
        EXPECT_EQ(rights.DigitalOutputDisable, c.digitalOutputDisable);
        EXPECT_EQ(drm->DestroyContent(mixed), STATUS_SUCCESS);
        EXPECT_EQ(drm->GetContentRights(mixed, &rights), STATUS_INVALID_PARAMETER);   // gone
    }
    ULONG unknown[] = { 12345 };
    ULONG mixed = 0;
    EXPECT_EQ(drm->CreateContentMixed(unknown, 1, &mixed), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(drm->DestroyContent(7), STATUS_INVALID_PARAMETER);   // only mixes are destroyed

    PVOID handlers[] = { reinterpret_cast<PVOID>(0x1000), reinterpret_cast<PVOID>(0x2000) };
    EXPECT_EQ(drm->AddContentHandlers(7, handlers, 2), STATUS_SUCCESS);
    ASSERT_EQ(m_portcls.Drm().Handlers().size(), 1u);
    EXPECT_EQ(m_portcls.Drm().Handlers()[0].handlers.size(), 2u);
    EXPECT_EQ(m_portcls.Drm().LiveMixes(), 0u);
    drm->Release();
}

TEST_F(PortServicesTest, DriverRegistryKeyKeepsTypesAndExactSizes)
{
    PREGISTRYKEY key = nullptr;
    ASSERT_EQ(PcNewRegistryKey(&key, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, m_fdo, nullptr, nullptr, 0, nullptr),
              STATUS_SUCCESS);
    UNICODE_STRING subName = RTL_CONSTANT_STRING(u"GlobalSettings");
    PREGISTRYKEY sub = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(key->NewSubKey(&sub, nullptr, KEY_ALL_ACCESS, &subName, REG_OPTION_NON_VOLATILE, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

    UNICODE_STRING valueName = RTL_CONSTANT_STRING(u"Chan000");
    LONG value = -10 * 65536;
    ASSERT_EQ(sub->SetValueKey(&valueName, REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
    ULONG needed = 0;
    EXPECT_EQ(sub->QueryValueKey(&valueName, KeyValuePartialInformation, nullptr, 0, &needed), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof value);
    std::vector<BYTE> buffer(needed);
    ASSERT_EQ(sub->QueryValueKey(&valueName, KeyValuePartialInformation, buffer.data(), needed, &needed), STATUS_SUCCESS);
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
    EXPECT_EQ(info->Type, REG_DWORD);
    EXPECT_EQ(info->DataLength, sizeof value);
    EXPECT_EQ(std::memcmp(info->Data, &value, sizeof value), 0);

    EXPECT_EQ(sub->DeleteKey(), STATUS_SUCCESS);
    sub->Release();
    key->Release();
    EXPECT_EQ(m_ctx.Service<MachineRegistry>().Store().OpenKeyCount(), 0u);   // every handle went with its object
}

}  // namespace
}  // namespace sim::test
