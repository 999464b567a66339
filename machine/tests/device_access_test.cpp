// A program reaching the loopback driver: SetupAPI finds the interfaces, CreateFileW/DeviceIoControl/
// CloseHandle reach the driver with the right file name, and the buffer rules and driver faults behave as on
// Windows.
#include <cstring>

#include "loopback_machine.h"

namespace {

using Events = std::vector<std::string>;

struct DeviceAccess : testing::Test {
    mtest::LoopbackMachine m;
    sim::Process& process = m.machine.Processes().Create({ .imageName = u"tester.exe" });
    sim::ProcessScope scope { process };

    HANDLE Open(const std::u16string& path)
    {
        return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
};

std::u16string Recase(std::u16string text, bool upper)
{
    for (char16_t& c : text) {
        c = upper ? sim::UpcaseChar(c) : sim::DowncaseChar(c);
    }
    return text;
}

TEST_F(DeviceAccess, ProgramFindsOpensTalksToAndClosesTheDriverWithTheRightFileName)
{
    std::vector<std::u16string> paths = mtest::FindLoopbackPaths();
    ASSERT_EQ(paths.size(), 2u);
    const std::u16string wave = paths[0];
    ASSERT_TRUE(wave.ends_with(u"#{6c1b2f0e-4a8d-4e57-9a43-2d8e5b7c9f10}\\Wave")) << sim::ToUtf8(wave);
    const std::u16string base = wave.substr(0, wave.size() - 5);
    struct Case {
        std::u16string path;
        const char* fileName;
    };
    const Case cases[] = {
        { wave, "\\Wave" },
        { Recase(wave, true), "\\WAVE" },       // names resolve without case; the driver sees what was asked for
        { Recase(base, false) + u"\\wave", "\\wave" },
        { paths[1], "\\Topology" },
        { u"\\\\.\\LOOPBACK", "" },
        { u"\\\\.\\loopback\\Extra\\Part", "\\Extra\\Part" },
    };
    for (const Case& c : cases) {
        m.Log().Clear();
        HANDLE file = Open(c.path);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << sim::ToUtf8(c.path) << " error " << GetLastError();
        BYTE in[4] = { 1, 2, 3, 4 };
        BYTE out[4] = {};
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(file, sim::IOCTL_LOOPBACK_ECHO, in, 4, out, 4, &returned, nullptr));
        EXPECT_EQ(returned, 4u);
        EXPECT_EQ(std::memcmp(in, out, 4), 0);
        EXPECT_TRUE(CloseHandle(file));
        const std::string name = c.fileName;
        char control[96];
        std::snprintf(control, sizeof control, "device-control 0x%08X %s in 4 out 4", sim::IOCTL_LOOPBACK_ECHO,
                      name.c_str());
        EXPECT_EQ(m.Log().Events(), (Events { "create " + name, control, "cleanup " + name, "close " + name }))
            << sim::ToUtf8(c.path);
    }
    // The request log holds what the I/O manager sent, as it completed.
    std::vector<sim::IoRequest> log = m.machine.Io().Requests();
    ASSERT_GE(log.size(), 4u);
    const sim::IoRequest& control = log[log.size() - 3];
    EXPECT_EQ(control.major, IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(control.ioControlCode, sim::IOCTL_LOOPBACK_ECHO);
    EXPECT_EQ(control.fileName, u"\\Extra\\Part");
    EXPECT_EQ(control.device, u"\\Device\\Loopback");
    EXPECT_EQ(control.information, 4u);
    EXPECT_EQ(control.priorityBoost, IO_SOUND_INCREMENT);
    EXPECT_EQ(control.requestorMode, UserMode);
    EXPECT_EQ(control.processId, process.Id());
    EXPECT_EQ(log.back().major, IRP_MJ_CLOSE);
    EXPECT_EQ(m.machine.Io().OpenFileCount(), 0u);
}

TEST_F(DeviceAccess, NamesNoDriverCreatedDoNotOpen)
{
    const std::u16string missing[] = { u"\\\\.\\TARVELLO", u"\\\\.\\LOOPBACKX", u"\\\\?\\hdaudio#nothing#{00000000-0000-0000-0000-000000000000}\\Wave" };
    for (const std::u16string& path : missing) {
        EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE) << sim::ToUtf8(path);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << sim::ToUtf8(path);
    }
    EXPECT_EQ(Open(u"C:\\not\\a\\device"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.Log().Events().size(), 3u);  // nothing reached the driver after boot
}

TEST_F(DeviceAccess, BufferedRequestCopiesInOneSystemBufferAndOnlyWhatTheDriverReturned)
{
    struct Case {
        DWORD in;
        DWORD out;
        BOOL ok;
        DWORD error;
        DWORD returned;
    };
    const Case cases[] = {
        { 8, 16, TRUE, ERROR_SUCCESS, 8 },       // long output: bytes past Information stay as they were
        { 8, 8, TRUE, ERROR_SUCCESS, 8 },
        { 8, 3, FALSE, ERROR_MORE_DATA, 3 },     // short output: the warning still copies what fits
        { 0, 0, TRUE, ERROR_SUCCESS, 0 },
    };
    HANDLE file = Open(mtest::FindLoopbackPaths().at(0));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        BYTE in[16];
        BYTE out[24];
        for (int i = 0; i < 16; ++i) {
            in[i] = BYTE(0x10 + i);
        }
        std::memset(out, 0xEE, sizeof out);
        DWORD returned = 12345;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(DeviceIoControl(file, sim::IOCTL_LOOPBACK_ECHO, in, c.in, out, c.out, &returned, nullptr), c.ok);
        EXPECT_EQ(GetLastError(), c.error) << c.in << "/" << c.out;
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(std::memcmp(out, in, c.returned), 0);
        for (DWORD i = c.returned; i < sizeof out; ++i) {
            ASSERT_EQ(out[i], 0xEE) << "byte " << i << " of " << c.in << "/" << c.out;
        }
    }
    CloseHandle(file);
}

TEST_F(DeviceAccess, FailureStatusesMapToTheirWin32Errors)
{
    struct Case {
        NTSTATUS status;
        DWORD error;
    };
    const Case cases[] = {
        { STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER },
        { STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER },
        { STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE },
        { STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED },
        { STATUS_INVALID_BUFFER_SIZE, ERROR_INVALID_USER_BUFFER },
        { STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION },
    };
    HANDLE file = Open(u"\\\\.\\LOOPBACK");
    for (const Case& c : cases) {
        DWORD returned = 99;
        EXPECT_FALSE(DeviceIoControl(file, sim::IOCTL_LOOPBACK_FAIL, const_cast<NTSTATUS*>(&c.status), 4, nullptr, 0,
                                     &returned, nullptr));
        EXPECT_EQ(GetLastError(), c.error) << std::hex << c.status;
        EXPECT_EQ(returned, 0u);
    }
    EXPECT_FALSE(DeviceIoControl(file, 0x00220000, nullptr, 0, nullptr, 0, nullptr, nullptr));  // a code it does not know
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(file);
    EXPECT_FALSE(DeviceIoControl(file, sim::IOCTL_LOOPBACK_ECHO, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceAccess, NeitherMethodHandsTheCallersBuffersToTheDriver)
{
    HANDLE file = Open(u"\\\\.\\LOOPBACK");
    ULONG in = 41;
    ULONG out = 0;
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(file, sim::IOCTL_LOOPBACK_NEITHER, &in, 4, &out, 4, &returned, nullptr));
    EXPECT_EQ(out, 42u);
    EXPECT_EQ(returned, 4u);
    CloseHandle(file);
}

TEST_F(DeviceAccess, PendingRequestCompletedByADpcReturnsWhenItCompletes)
{
    HANDLE file = Open(u"\\\\.\\LOOPBACK");
    BYTE in[2] = { 7, 9 };
    BYTE out[2] = {};
    DWORD returned = 0;
    const DWORD before = GetTickCount();
    EXPECT_TRUE(DeviceIoControl(file, sim::IOCTL_LOOPBACK_PENDING, in, 2, out, 2, &returned, nullptr));
    EXPECT_EQ(GetTickCount() - before, 5u);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(out[1], 9);
    CloseHandle(file);
}

TEST_F(DeviceAccess, InformationAboveTheOutputLengthIsADriverFault)
{
    HANDLE file = Open(u"\\\\.\\LOOPBACK");
    BYTE out[8];
    std::memset(out, 0xEE, sizeof out);
    DWORD returned = 0;
    EXPECT_VIOLATION(m.Ctx(), sim::Rule::IoInformationOverflow,
                     DeviceIoControl(file, sim::IOCTL_LOOPBACK_OVERREPORT, nullptr, 0, out, 4, &returned, nullptr));
    EXPECT_EQ(returned, 4u);       // capped: nothing past the caller's buffer is written
    EXPECT_EQ(out[4], 0xEE);
    EXPECT_NE(sim::LastViolation(m.Ctx(), sim::Rule::IoInformationOverflow).message.find("Information 8"),
              std::string::npos);
}

TEST_F(DeviceAccess, SecondCompletionIsCaught)
{
    HANDLE file = Open(u"\\\\.\\LOOPBACK");
    DWORD returned = 0;
    EXPECT_VIOLATION(m.Ctx(), sim::Rule::IrpMisuse,
                     DeviceIoControl(file, sim::IOCTL_LOOPBACK_COMPLETE_TWICE, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_NE(sim::LastViolation(m.Ctx(), sim::Rule::IrpMisuse).message.find("already completed"), std::string::npos);
}

TEST_F(DeviceAccess, InterfacesAreListedOnlyWhileEnabled)
{
    std::vector<sim::DeviceInterface> interfaces = m.machine.Io().Interfaces();
    ASSERT_EQ(interfaces.size(), 2u);
    UNICODE_STRING wave;
    RtlInitUnicodeString(&wave, interfaces[0].linkName.c_str());
    UNICODE_STRING topology;
    RtlInitUnicodeString(&topology, interfaces[1].linkName.c_str());
    const std::u16string wavePath = mtest::FindLoopbackPaths().at(0);

    EXPECT_EQ(IoSetDeviceInterfaceState(&wave, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(mtest::FindLoopbackPaths(), std::vector<std::u16string> { wavePath.substr(0, wavePath.size() - 4) + u"Topology" });
    EXPECT_EQ(IoSetDeviceInterfaceState(&topology, FALSE), STATUS_SUCCESS);
    EXPECT_TRUE(mtest::FindLoopbackPaths().empty());
    EXPECT_EQ(Open(wavePath), INVALID_HANDLE_VALUE);  // no enabled interface of the class: no link
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(IoSetDeviceInterfaceState(&wave, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&wave, TRUE), STATUS_OBJECT_NAME_EXISTS);
    EXPECT_EQ(mtest::FindLoopbackPaths(), std::vector<std::u16string> { wavePath });
    HANDLE file = Open(wavePath);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);

    m.machine.RemoveFunction();
    EXPECT_TRUE(mtest::FindLoopbackPaths().empty());
}

// A user-mode event handle travels to the driver in 4 bytes; the driver signals it from a timer DPC and the
// process's other thread, waiting on it, wakes at that moment of virtual time.
TEST(UserEventHandle, SignalledByTheDriverWakesTheWaitingThread)
{
    mtest::LoopbackMachine m;
    sim::Process& panel = m.machine.Processes().Create({ .imageName = u"panel.exe" });
    struct Shared {
        HANDLE event = nullptr;
        DWORD waitResult = 0;
        DWORD wokeAt = 0;
        BOOL requestOk = FALSE;
        DWORD badHandleError = 0;
    } shared;
    panel.Start([&shared]() -> DWORD {
        shared.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE waiter = CreateThread(
            nullptr, 0,
            [](LPVOID context) -> DWORD {
                auto* s = static_cast<Shared*>(context);
                s->waitResult = WaitForSingleObject(s->event, 10'000);
                s->wokeAt = GetTickCount();
                return 0;
            },
            &shared, 0, nullptr);
        HANDLE device = CreateFileW(u"\\\\.\\LOOPBACK", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ULONG request[2] = { ULONG(reinterpret_cast<ULONG_PTR>(shared.event)), 50 };
        DWORD returned = 0;
        shared.requestOk = DeviceIoControl(device, sim::IOCTL_LOOPBACK_SIGNAL, request, sizeof request, nullptr, 0,
                                           &returned, nullptr);
        ULONG bogus[2] = { 0x7FF0, 0 };
        if (!DeviceIoControl(device, sim::IOCTL_LOOPBACK_SIGNAL, bogus, sizeof bogus, nullptr, 0, &returned, nullptr)) {
            shared.badHandleError = GetLastError();
        }
        WaitForSingleObject(waiter, INFINITE);
        CloseHandle(waiter);
        CloseHandle(device);
        CloseHandle(shared.event);
        return 3;
    });
    ASSERT_TRUE(panel.WaitForExit(sim::Seconds(60)));
    EXPECT_EQ(panel.ExitCode(), 3u);
    EXPECT_TRUE(shared.requestOk);
    EXPECT_EQ(shared.waitResult, WAIT_OBJECT_0);
    EXPECT_EQ(shared.wokeAt, 50u);
    EXPECT_EQ(shared.badHandleError, ERROR_INVALID_HANDLE);
    EXPECT_EQ(panel.Handles().Count(), 0u);
}

}  // namespace
