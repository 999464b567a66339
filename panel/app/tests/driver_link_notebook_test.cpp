// The driver link from a 32-bit panel process on a booted kind-1 notebook with QHDA64: how it finds the
// driver, what every request of its table gets on each of the two interfaces, and a reopen after the
// driver was disabled and enabled. Each request is one DeviceIoControl in the I/O manager's log.
#include <gtest/gtest.h>

#include "app/driver_link.h"
#include "interface_class_open.h"
#include "kernel/io_device_node.h"
#include "kernel/io_manager.h"
#include "private_interfaces.h"
#include "testing/kind1_machine.h"
#include "user/core/process_table.h"

namespace {

using orv::DriverLink;
using namespace qhda;

struct PanelOnNotebook {
    PanelOnNotebook() : process(notebook.machine.Processes().Create({ .imageName = u"OrvPanel.exe" })) {}
    std::optional<sim::RegistryValue> Oem(std::u16string_view name)
    {
        return notebook.machine.Registry().GetValue(atest::KeyPath(u"Settings\\OEM"), name);
    }
    std::u16string InstanceId() { return notebook.machine.Io().Node(notebook.machine.FunctionNode())->instanceId; }

    k1test::Kind1Machine notebook { k1test::Setup() };
    sim::Process& process;
};

// The device-control requests with `code` that the panel's process sent, from the I/O manager's log.
size_t ControlsSent(sim::IoManager& io, const sim::Process& process, ULONG code)
{
    size_t n = 0;
    for (const sim::IoRequest& r : io.Requests()) {
        n += r.major == IRP_MJ_DEVICE_CONTROL && r.ioControlCode == code && r.processId == process.Id();
    }
    return n;
}

uint32_t ServedOn(ULONG code)
{
    for (const ProtocolCode& c : kProtocolCodes) {
        if (c.code == code) {
            return c.on;
        }
    }
    return 0;
}

TEST(DriverLinkOnNotebook, OpensTheDriverAndSetsTheProfileThroughTheOrvenzaInterface)
{
    PanelOnNotebook m;
    ASSERT_TRUE(m.notebook.booted);
    ASSERT_TRUE(m.process.Is32Bit());
    sim::ProcessScope scope(m.process);
    DriverLink link;
    ASSERT_TRUE(link.OpenDevice());
    EXPECT_EQ(link.PanelDevicePath, u"PELORIN");
    EXPECT_EQ(link.OpenedInterfaceClass, QtraOrvenzaInterfaceGuid);
    EXPECT_EQ(link.InterfaceDeviceIds, m.InstanceId());

    link.EqProfileWord = 0x23;
    EXPECT_TRUE(link.SendRequest(IOCTL_ECHOMERE_SET_EQ_PROFILE));
    EXPECT_EQ(m.Oem(u"OVEQProfile"), (sim::RegistryValue { u"OVEQProfile", 3, { 0x23, 0, 0, 0 } }));

    // Disabled and enabled again: the reopen finds the same class, where the profile and the 4-byte
    // registration are served.
    EXPECT_TRUE(link.CloseDevice());
    EXPECT_EQ(m.notebook.machine.StopFunctionDriver(), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(link.SendRequest(IOCTL_ECHOMERE_GET_EQ_PROFILE));
    EXPECT_EQ(m.notebook.machine.StartFunctionDriver(), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(link.ReopenDevice());
    EXPECT_EQ(link.OpenedInterfaceClass, QtraOrvenzaInterfaceGuid);
    EXPECT_EQ(link.InterfaceDeviceIds, m.InstanceId() + m.InstanceId());
    link.EqProfileWord = 0;
    EXPECT_TRUE(link.SendRequest(IOCTL_ECHOMERE_GET_EQ_PROFILE));
    EXPECT_EQ(link.EqProfileWord, 0x23u);
    ASSERT_NE(link.EventHandle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(link.SendRequest(IOCTL_ECHOMERE_REGISTER_SOUND_EVENT));
}

TEST(DriverLinkOnNotebook, EveryRowIsAnsweredByTheInterfacesThatServeIt)
{
    PanelOnNotebook m;
    ASSERT_TRUE(m.notebook.booted);
    sim::ProcessScope scope(m.process);
    for (const GUID* cls : { &QtraOrvenzaInterfaceGuid, &QtraPelorinInterfaceGuid }) {
        const bool orvenza = cls == &QtraOrvenzaInterfaceGuid;
        SCOPED_TRACE(orvenza ? "Orvenza" : "Pelorin");
        DriverLink link;
        InterfaceOpenResult opened = OpenInterfaceClass(*cls, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(opened.handle, INVALID_HANDLE_VALUE);
        link.DeviceHandle = opened.handle;
        link.EventHandle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        for (const orv::RequestRow& row : DriverLink::Requests()) {
            const uint32_t on = ServedOn(row.code);
            link.HasErrorCode = false;
            link.LastErrorCode = 0;
            const size_t before = ControlsSent(m.notebook.machine.Io(), m.process, row.code);
            const bool ok = link.SendRequest(row.code);
            EXPECT_EQ(ControlsSent(m.notebook.machine.Io(), m.process, row.code), before + 1) << std::hex << row.code;
            // The 4-byte registration is the Orvenza form; the Pelorin interface wants the 8-byte one.
            const bool served = (on & (orvenza ? kOnO : kOnP)) != 0 &&
                                !(row.code == IOCTL_ECHOMERE_REGISTER_SOUND_EVENT && !orvenza);
            EXPECT_EQ(ok, served) << std::hex << row.code;
            if (!served) {
                EXPECT_TRUE(link.HasLastError()) << std::hex << row.code;
                EXPECT_EQ(link.LastErrorCode, DWORD(ERROR_INVALID_PARAMETER)) << std::hex << row.code;
            }
        }
    }
}

}  // namespace
