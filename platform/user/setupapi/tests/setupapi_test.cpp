// SetupAPI's device view over a hand-built Plug and Play tree: which devices and interfaces a set holds, and
// the record-size and size-query rules of the calls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/wide_string.h"
#include "kernel/io_manager.h"
#include "kernel/kernel_machine.h"
#include "sim/context.h"
#include "sim/testing.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"
#include "user/setupapi/setupapi.h"

namespace {

constexpr GUID kMedia = sim::GuidFromString("{4d36e96c-e325-11ce-bfc1-08002be10318}");
constexpr GUID kSystem = sim::GuidFromString("{4d36e97d-e325-11ce-bfc1-08002be10318}");
constexpr GUID kAudio = sim::GuidFromString("{6994ad04-93ef-11d0-a3cc-00a0c9223196}");
constexpr GUID kTopology = sim::GuidFromString("{dda54a40-1e4c-11d1-a050-405705c10000}");

struct Tree {
    Tree()
    {
        sim::StartKernel(ctx);
        sim::DeviceNode controller { .instanceId = u"PCI\\CC_0403\\0", .classGuid = kSystem,
                                     .state = sim::DeviceNodeState::Started };
        ULONG pci = io.AddNode(controller, 1);
        sim::DeviceNode function { .instanceId = u"HDAUDIO\\FUNC_01&VEN_1111&DEV_2222\\1&0&0&0001", .classGuid = kMedia,
                                   .state = sim::DeviceNodeState::Started };
        audioNode = io.AddNode(function, pci);
        sim::DeviceNode gone { .instanceId = u"HDAUDIO\\FUNC_01&VEN_1111&DEV_3333\\1&0&0&0002", .classGuid = kMedia,
                               .state = sim::DeviceNodeState::Removed };
        io.AddNode(gone, pci);
        PDEVICE_OBJECT pdo = io.CreatePhysicalDevice(audioNode);
        for (auto [guid, reference, enable] : { std::tuple { kAudio, u"Wave", true }, std::tuple { kAudio, u"Off", false },
                                                std::tuple { kTopology, u"Topo", true } }) {
            std::u16string link;
            EXPECT_EQ(io.RegisterInterface(pdo, guid, reference, &link), STATUS_SUCCESS);
            if (enable) {
                EXPECT_EQ(io.SetInterfaceState(link, true), STATUS_SUCCESS);
            }
        }
    }

    sim::Context ctx;
    sim::AttachThread test { ctx };
    sim::IoManager& io = ctx.Service<sim::IoManager>();
    sim::ProcessTable& processes = ctx.Service<sim::ProcessTable>();
    ULONG audioNode = 0;
};

std::vector<std::u16string> Paths(HDEVINFO set, const GUID& guid)
{
    std::vector<std::u16string> paths;
    SP_DEVICE_INTERFACE_DATA data { .cbSize = sizeof data };
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data); ++i) {
        BYTE storage[512];
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof storage, nullptr, nullptr));
        EXPECT_EQ(data.Flags, SPINT_ACTIVE);
        paths.emplace_back(detail->DevicePath);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    return paths;
}

size_t DeviceCount(HDEVINFO set)
{
    SP_DEVINFO_DATA data { .cbSize = sizeof data };
    size_t count = 0;
    while (SetupDiEnumDeviceInfo(set, DWORD(count), &data)) {
        ++count;
    }
    return count;
}

TEST(SetupApi, SetsHoldExactlyTheEnabledInterfacesAndTheDevicesAsked)
{
    Tree t;
    sim::ProcessScope scope(t.processes.Create({}));
    const std::u16string prefix = u"\\\\?\\HDAUDIO#FUNC_01&VEN_1111&DEV_2222#1&0&0&0001#";

    HDEVINFO audio = SetupDiGetClassDevsW(&kAudio, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(audio, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Paths(audio, kAudio), (std::vector<std::u16string> { prefix + u"{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\Wave" }));
    EXPECT_TRUE(Paths(audio, kTopology).empty());
    EXPECT_EQ(DeviceCount(audio), 1u);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(audio));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(audio));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    HDEVINFO all = SetupDiGetClassDevsW(nullptr, u"hdaudio", nullptr, DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
    EXPECT_EQ(Paths(all, kTopology).size(), 1u);
    SetupDiDestroyDeviceInfoList(all);
    HDEVINFO pciInterfaces = SetupDiGetClassDevsW(nullptr, u"PCI", nullptr, DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
    EXPECT_TRUE(Paths(pciInterfaces, kAudio).empty());
    SetupDiDestroyDeviceInfoList(pciInterfaces);

    struct DeviceCase {
        const GUID* guid;
        DWORD flags;
        size_t count;
    };
    const DeviceCase devices[] = {
        { &kMedia, DIGCF_PRESENT, 1 },          // the removed function is not present
        { &kMedia, 0, 2 },
        { nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, 2 },
        { &kSystem, DIGCF_PRESENT, 1 },
    };
    for (const DeviceCase& c : devices) {
        HDEVINFO set = SetupDiGetClassDevsW(c.guid, nullptr, nullptr, c.flags);
        EXPECT_EQ(DeviceCount(set), c.count) << c.flags;
        SetupDiDestroyDeviceInfoList(set);
    }
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SetupApi, DetailFollowsTheSizeQueryProtocolAndTheCallersRecordSizes)
{
    struct Case {
        bool is32Bit;
        DWORD cbSize;
        bool accepted;
    };
    const Case cases[] = {
        { false, 8, true },
        { false, 6, false },    // the 32-bit size from a 64-bit caller
        { true, 6, true },
        { true, 8, true },      // our programs' records have the x64 layout
        { true, 118, false },   // the whole buffer's size is not the record's
        { false, 0, false },
    };
    for (const Case& c : cases) {
        Tree t;
        sim::ProcessScope scope(t.processes.Create({ .is32Bit = c.is32Bit }));
        HDEVINFO set = SetupDiGetClassDevsW(&kAudio, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data { .cbSize = sizeof data };
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kAudio, 0, &data));
        DWORD needed = 0;
        SP_DEVINFO_DATA device { .cbSize = sizeof device };
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, &device));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        const std::u16string path =
            u"\\\\?\\HDAUDIO#FUNC_01&VEN_1111&DEV_2222#1&0&0&0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\Wave";
        EXPECT_EQ(needed, 4 + (path.size() + 1) * 2);
        EXPECT_EQ(device.DevInst, t.audioNode);
        EXPECT_EQ(device.ClassGuid, kMedia);
        std::vector<BYTE> storage(needed + 16, 0xEE);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
        detail->cbSize = c.cbSize;
        EXPECT_EQ(bool(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)), c.accepted)
            << c.is32Bit << " " << c.cbSize;
        if (c.accepted) {
            EXPECT_EQ(std::u16string_view(detail->DevicePath), path);
            detail->cbSize = c.cbSize;
            EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed - 2, &needed, nullptr));
            EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
        }
        SetupDiDestroyDeviceInfoList(set);
    }
}

}  // namespace
