// The scripted driver answers a program's requests as its script says, for program tests without the driver.
#include <cstring>

#include "loopback_machine.h"
#include "machine/testing/scripted_driver.h"

namespace {

constexpr GUID kPanelInterface = sim::GuidFromString("{0e5a2c4b-7d13-4f6a-8b21-93c4d5e6f708}");
constexpr ULONG kGetState = CTL_CODE(0x8A01, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kPoke = CTL_CODE(0x8A01, 0x901, METHOD_NEITHER, FILE_ANY_ACCESS);

TEST(ScriptedDriver, AnswersEachCodeAsScriptedAndRecordsTheRequests)
{
    sim::MachineConfig config;
    config.function.service = sim::kScriptedService;
    sim::Machine machine(config);
    machine.Catalog().AddDriver(sim::kScriptedModule, sim::ScriptedDriverEntry);
    sim::DriverScript& script = machine.Ctx().Service<sim::DriverScript>();
    script.AddInterface(kPanelInterface, u"Panel");
    script.AddLink(u"\\DosDevices\\SCRIPTED");
    script.SetReply(kGetState, { .status = STATUS_SUCCESS, .data = { 9, 8, 7, 6 } });
    script.SetReply(kPoke, { .status = STATUS_BUFFER_OVERFLOW, .data = { 1, 2 } });
    std::string error;
    ASSERT_TRUE(machine.Boot(&error)) << error;
    sim::ProcessScope scope(machine.Processes().Create({}));

    HDEVINFO set = SetupDiGetClassDevsW(&kPanelInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data { .cbSize = sizeof data };
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kPanelInterface, 0, &data));
    SetupDiDestroyDeviceInfoList(set);

    HANDLE device = CreateFileW(u"\\\\.\\SCRIPTED", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    BYTE in[3] = { 0xA, 0xB, 0xC };
    BYTE out[8] = {};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(device, kGetState, in, 3, out, 8, &returned, nullptr));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(out[3], 6);
    EXPECT_FALSE(DeviceIoControl(device, kPoke, in, 1, out, 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(returned, 1u);
    EXPECT_FALSE(DeviceIoControl(device, kGetState + 4, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(device);

    std::vector<sim::ScriptedRequest> requests = script.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].input, (std::vector<BYTE> { 0xA, 0xB, 0xC }));
    EXPECT_EQ(requests[0].outputLength, 8u);
    EXPECT_EQ(requests[1].code, kPoke);
    EXPECT_EQ(requests[1].input, (std::vector<BYTE> { 0xA }));
}

}  // namespace
