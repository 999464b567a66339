// The window manager with the kernel and a process beneath it: device interfaces a driver enables reach
// registered windows, and a process's waits serve the messages other threads send it.
#include "window_fixture.h"

#include "base/unicode_string.h"
#include "kernel/io_interface.h"
#include "kernel/io_manager.h"
#include "kernel/io_rtl_string.h"
#include "kernel/kernel_machine.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"

namespace {

constexpr GUID kRenderClass = { 0x65E8773E, 0x8F56, 0x11D0, { 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96 } };

class KernelWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        sim::StartKernel(ctx);
        WindowTest::SetUp();
    }
    sim::Process& process = ctx.Service<sim::ProcessTable>().Create({ .imageName = u"panel.exe" });
    sim::ProcessScope scope { process };         // before SetUp registers the window class for the process
};

TEST_F(KernelWindowTest, EnablingAnInterfaceBroadcastsItsArrivalToTheWindowsOfItsClass)
{
    HWND hwnd = TopLevel(WS_OVERLAPPEDWINDOW);
    std::vector<std::pair<WPARAM, std::u16string>> seen;
    rec.handler = [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_DEVICECHANGE && (w == DBT_DEVICEARRIVAL || w == DBT_DEVICEREMOVECOMPLETE)) {
            const auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(l);
            EXPECT_EQ(di->dbcc_classguid, kRenderClass);
            seen.emplace_back(w, std::u16string(di->dbcc_name));
            return TRUE;
        }
        return std::nullopt;
    };
    DEV_BROADCAST_DEVICEINTERFACE_W filter {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kRenderClass;
    ASSERT_NE(RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);

    // A test driver's started device: a node with its physical device, and a render interface on it.
    auto& io = ctx.Service<sim::IoManager>();
    sim::DeviceNode node;
    node.instanceId = u"HDAUDIO\\FUNC_01&VEN_1111&DEV_2222\\1&0&0&0001";
    node.state = sim::DeviceNodeState::Started;
    const ULONG id = io.AddNode(node, 1);
    PDEVICE_OBJECT pdo = io.CreatePhysicalDevice(id);
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, u"Speaker");
    UNICODE_STRING link {};
    ASSERT_EQ(IoRegisterDeviceInterface(pdo, &kRenderClass, &reference, &link), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
    RtlFreeUnicodeString(&link);
    ui.Pump();
    const std::u16string path = u"\\\\?\\HDAUDIO#FUNC_01&VEN_1111&DEV_2222#1&0&0&0001#{65e8773e-8f56-11d0-a3b9-00a0c9223196}\\Speaker";
    EXPECT_EQ(seen, (std::vector<std::pair<WPARAM, std::u16string>> { { DBT_DEVICEARRIVAL, path },
                                                                       { DBT_DEVICEREMOVECOMPLETE, path } }));
    io.DeletePhysicalDevice(id);
}

// An interface enabled while its device starts is announced once the start has completed, so a window
// that hears of it can open it.
TEST_F(KernelWindowTest, AnInterfaceEnabledDuringItsDevicesStartArrivesAfterTheStart)
{
    HWND hwnd = TopLevel(WS_OVERLAPPEDWINDOW);
    int arrivals = 0;
    rec.handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        arrivals += m == WM_DEVICECHANGE && w == DBT_DEVICEARRIVAL;
        return std::nullopt;
    };
    DEV_BROADCAST_DEVICEINTERFACE_W filter {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kRenderClass;
    ASSERT_NE(RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    auto& io = ctx.Service<sim::IoManager>();
    sim::DeviceNode node;
    node.instanceId = u"HDAUDIO\\FUNC_01&VEN_1111&DEV_2222\\1&0&0&0002";
    node.state = sim::DeviceNodeState::DriverLoaded;
    const ULONG id = io.AddNode(node, 1);
    PDEVICE_OBJECT pdo = io.CreatePhysicalDevice(id);
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, u"Speaker");
    UNICODE_STRING link {};
    ASSERT_EQ(IoRegisterDeviceInterface(pdo, &kRenderClass, &reference, &link), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    ui.Pump();
    EXPECT_EQ(arrivals, 0);
    io.UpdateNode(id, [](sim::DeviceNode& n) { n.state = sim::DeviceNodeState::Started; });
    ui.Pump();
    EXPECT_EQ(arrivals, 1);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
    RtlFreeUnicodeString(&link);
    io.DeletePhysicalDevice(id);
}

constexpr UINT kDouble = WM_APP + 1;

TEST_F(KernelWindowTest, SendsAreServedInsideAMessageWaitButNotInsideAPlainWait)
{
    HWND hwnd = TopLevel(WS_OVERLAPPEDWINDOW);
    rec.handler = [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == kDouble) {
            return LRESULT(w * 2);
        }
        return std::nullopt;
    };
    HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<LRESULT> result { 0 };
    process.CreateThread([&] {
        result = SendMessageW(hwnd, kDouble, 21, 0);
        SetEvent(answered);
        return DWORD(0);
    }, false, "worker");
    // The worker's send is served while this thread waits for the event it sets afterwards.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &answered, FALSE, INFINITE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(result.load(), 42);

    // A message arriving ends a wait that asks for it.
    PostMessageW(hwnd, WM_APP + 2, 0, 0);
    ResetEvent(answered);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &answered, FALSE, 1000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    ui.Pump();
    const DWORD before = Now();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &answered, FALSE, 250, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_EQ(Now() - before, 250u);

    // WaitForSingleObject serves nothing: the worker's send and this wait block each other, and the
    // verifier reports it instead of the suite hanging.
    process.CreateThread([&] {
        SendMessageW(hwnd, kDouble, 1, 0);
        SetEvent(answered);
        return DWORD(0);
    }, false, "worker2");
    EXPECT_VIOLATION(ctx, sim::Rule::Deadlock, WaitForSingleObject(answered, INFINITE));
}

}  // namespace

namespace {

TEST_F(KernelWindowTest, AnEndingProcessTakesItsThreadsOutOfTheirMessageLoops)
{
    std::atomic<HWND> hwnd { nullptr };
    std::atomic<bool> returned { false };
    sim::Process& other = ctx.Service<sim::ProcessTable>().Create({ .imageName = u"effects.exe" });
    ASSERT_TRUE(other.Start([&] {
        RegisterRecordingClass(u"Effects");
        hwnd = CreateWindowExW(0, u"Effects", u"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            DispatchMessageW(&m);
        }
        returned = true;                         // never: the loop is left by the process ending
        return DWORD(0);
    }));
    ASSERT_TRUE(WaitUntil([&] { return hwnd.load() != nullptr; }));
    EXPECT_TRUE(IsWindow(hwnd));
    other.End(3);
    EXPECT_TRUE(other.WaitForExit(sim::Seconds(1)));
    EXPECT_EQ(other.ExitCode(), 3u);
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hwnd); }));
}

}  // namespace
